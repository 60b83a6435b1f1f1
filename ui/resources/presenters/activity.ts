// Rows of the activity feed: order, upsert, read marks and their headline texts.
import { translate } from '../i18n';
import type { ActivityRow } from './types';

export function firstWord(name: string | null | undefined): string {
  return (name ?? '').trim().split(/\s+/)[0] ?? '';
}

export function compareActivityRows(a: ActivityRow, b: ActivityRow): number {
  if (a.eventAt !== b.eventAt) return a.eventAt < b.eventAt ? 1 : -1;
  if (a.id === b.id) return 0;
  return a.id < b.id ? -1 : 1;
}

export function upsertActivityRow(
  rows: readonly ActivityRow[],
  row: ActivityRow,
  namesOf: (ids: string[]) => string[],
): ActivityRow[] {
  const incoming = { ...row, actorNames: namesOf((row.actorIds ?? []).slice(0, 2)) };
  return [...rows.filter((r) => r.id !== row.id), incoming].sort(compareActivityRows);
}

export function removeActivityRow<R extends readonly ActivityRow[]>(rows: R, id: string): R | ActivityRow[] {
  return rows.some((r) => r.id === id) ? rows.filter((r) => r.id !== id) : rows;
}

export function markRowsRead<R extends readonly ActivityRow[]>(
  rows: R,
  ids: readonly string[] | null | undefined,
  readAt: string,
): R | ActivityRow[] {
  const wanted = ids ? new Set(ids) : null;
  let changed = false;
  const next = rows.map((r) => {
    if (r.readAt || (wanted && !wanted.has(r.id))) return r;
    changed = true;
    return { ...r, readAt };
  });
  return changed ? next : rows;
}

export function countUnreadRows(rows: readonly ActivityRow[], ids: readonly string[]): number {
  const wanted = new Set(ids);
  return rows.filter((r) => wanted.has(r.id) && !r.readAt).length;
}

export function activityActors(row: ActivityRow): string {
  const names = row.actorNames ?? [];
  const first = (names[0] ?? '').trim() || translate('chat:activity.unknownMember');
  const others = (row.actorCount ?? 0) - 1;
  if (others <= 0) return first;
  const second = (names[1] ?? '').trim();
  if (others === 1 && second)
    return translate('chat:activity.actorPair', { ad1: firstWord(first), ad2: firstWord(second) });
  return translate('chat:activity.actorMore', { ad: firstWord(first), count: others });
}

const VERB_KEYS: Record<string, string> = {
  reaction: 'reaction',
  mention: 'mention',
  member_added: 'memberAdded',
  admin_granted: 'adminGranted',
};

export function activityVerb(verb: string): string {
  return translate(`chat:activity.verb.${VERB_KEYS[verb] ?? 'generic'}`);
}

export function activityHeadline(row: ActivityRow): string {
  return `${activityActors(row)} ${activityVerb(row.verb)}`;
}
