// What may still be done to a sent message, by its age and kind.
import type { MessageView } from './types';

const MINUTE = 60_000;
export const EDIT_WINDOW_MS = 15 * MINUTE;
export const DELETE_FOR_EVERYONE_MS = 120 * MINUTE;

function ageMs(m: MessageView, now: number): number {
  const sent = m.sentAt ? Date.parse(m.sentAt) : NaN;
  return Number.isFinite(sent) ? now - sent : Infinity;
}

const hasSeq = (m: MessageView) => typeof m.seq === 'number';

export function canEditMessage(m: MessageView, now: number = Date.now()): boolean {
  if (m.in || !m.text || m.system || m.file || m.img || m.deletedAt || !hasSeq(m)) return false;
  return ageMs(m, now) < EDIT_WINDOW_MS;
}

export function canDeleteForEveryone(m: MessageView, now: number = Date.now()): boolean {
  if (m.in || !hasSeq(m) || m.deletedAt || m.system) return false;
  return ageMs(m, now) < DELETE_FOR_EVERYONE_MS;
}
