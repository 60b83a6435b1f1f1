// Rules about a workspace's legal documents: kinds and their order, what blocks an acceptance,
// which consents are sent, which kinds a signed-in user still has to accept, and the markup of
// their texts.
import { translate } from '../resources/i18n';

export type LegalRequirement = 'acknowledge' | 'accept' | 'optional_consent';

export interface LegalDoc {
  kind: string;
  /** 0 or less: no text of this kind is in force. */
  version: number;
  title?: string;
  content: string;
  requirement: string;
  source?: string;
}

export interface LegalStatusText {
  kind: string;
  requirement: string;
  currentVersion: number;
  accepted: boolean;
}

export interface LegalStatus {
  currentVersion: number;
  acceptedVersion: number | null;
  texts: LegalStatusText[];
}

export type LegalChecks = Record<string, boolean>;

export interface ConsentRecord {
  kind: string;
  version: number;
  source?: string;
}

export const LEGAL_KIND_ORDER = ['aydinlatma', 'kullanim_kosullari', 'acik_riza'] as const;
export const DISCLOSURE_KIND = 'aydinlatma';

export function isMandatory(requirement: string): boolean {
  return requirement === 'acknowledge' || requirement === 'accept';
}

export function legalDocTitle(kind: string): string {
  return translate(`auth:legal.docTitle.${kind}`);
}

function rank(kind: string): number {
  const i = (LEGAL_KIND_ORDER as readonly string[]).indexOf(kind);
  return i < 0 ? LEGAL_KIND_ORDER.length : i;
}

// Array.prototype.sort is stable, so unknown kinds keep their relative order after the known ones.
export function sortLegalDocs<T extends { kind: string }>(docs: readonly T[]): T[] {
  return [...docs].sort((a, b) => rank(a.kind) - rank(b.kind));
}

export function allLegalAccepted(docs: readonly LegalDoc[], checks: LegalChecks): boolean {
  return docs.every((d) => d.version <= 0 || !isMandatory(d.requirement) || checks[d.kind] === true);
}

// The disclosure notice travels as the completion's own version, never as a consent.
export function buildConsents(docs: readonly LegalDoc[], checks: LegalChecks): ConsentRecord[] {
  return docs
    .filter((d) => checks[d.kind] === true && d.kind !== DISCLOSURE_KIND && d.version > 0)
    .map((d) => ({
      kind: d.kind,
      version: d.version,
      ...(d.source !== undefined ? { source: d.source } : {}),
    }));
}

export function pendingLegalKinds(texts: readonly LegalStatusText[] | null | undefined): string[] {
  if (!Array.isArray(texts)) return [];
  return texts
    .filter((t) => isMandatory(t.requirement) && t.currentVersion > 0 && !t.accepted)
    .map((t) => t.kind);
}

/** The status after accepting one kind: only the disclosure notice moves the top-level versions. */
export function statusAfterAccept(status: LegalStatus | null, version: number, kind: string): LegalStatus {
  const old = status ?? { currentVersion: 0, acceptedVersion: null, texts: [] };
  const texts = (old.texts ?? []).map((t) =>
    t.kind === kind ? { ...t, accepted: true, currentVersion: version } : t,
  );
  const disclosure = kind === DISCLOSURE_KIND;
  return {
    currentVersion: disclosure ? version : old.currentVersion,
    acceptedVersion: disclosure ? version : old.acceptedVersion,
    texts,
  };
}

function toNumber(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : NaN;
  return Number.isFinite(n) ? n : 0;
}

/** Documents as the server lists them; a record without a kind is dropped. */
export function toLegalDocs(list: unknown): LegalDoc[] {
  if (!Array.isArray(list)) return [];
  const out: LegalDoc[] = [];
  for (const item of list) {
    if (!item || typeof item !== 'object') continue;
    const r = item as Record<string, unknown>;
    if (typeof r.kind !== 'string' || !r.kind) continue;
    out.push({
      kind: r.kind,
      version: toNumber(r.version),
      ...(typeof r.title === 'string' ? { title: r.title } : {}),
      content: typeof r.content === 'string' ? r.content : '',
      requirement: typeof r.requirement === 'string' ? r.requirement : '',
      ...(typeof r.source === 'string' ? { source: r.source } : {}),
    });
  }
  return out;
}

/** The legal status of a sign-in reply, `me` or the cached profile, or null when it holds none. */
export function toLegalStatus(value: unknown): LegalStatus | null {
  if (!value || typeof value !== 'object') return null;
  const r = value as Record<string, unknown>;
  const texts = Array.isArray(r.texts)
    ? r.texts
        .filter((t): t is Record<string, unknown> => !!t && typeof t === 'object')
        .map((t) => ({
          kind: String(t.kind ?? ''),
          requirement: String(t.requirement ?? ''),
          currentVersion: toNumber(t.currentVersion),
          accepted: t.accepted === true,
        }))
    : [];
  const accepted = r.acceptedVersion;
  return {
    currentVersion: toNumber(r.currentVersion),
    acceptedVersion: accepted === null || accepted === undefined ? null : toNumber(accepted),
    texts,
  };
}

export interface MarkupSpan {
  text: string;
  bold: boolean;
}

export type MarkupBlock =
  | { type: 'divider' }
  | { type: 'heading'; level: 1 | 2 | 3; spans: MarkupSpan[] }
  | { type: 'bullet'; spans: MarkupSpan[] }
  | { type: 'paragraph'; spans: MarkupSpan[] };

export function parseSpans(text: string): MarkupSpan[] {
  const spans: MarkupSpan[] = [];
  const bold = /\*\*([^*]+?)\*\*/g;
  let at = 0;
  for (let m = bold.exec(text); m; m = bold.exec(text)) {
    if (m.index > at) spans.push({ text: text.slice(at, m.index), bold: false });
    spans.push({ text: m[1], bold: true });
    at = m.index + m[0].length;
  }
  if (at < text.length || spans.length === 0) spans.push({ text: text.slice(at), bold: false });
  return spans;
}

export function parseLegalMarkup(content: string): MarkupBlock[] {
  const blocks: MarkupBlock[] = [];
  for (const raw of content.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line) continue;
    if (/^-{3,}$/.test(line)) {
      blocks.push({ type: 'divider' });
      continue;
    }
    const heading = /^(#{1,3})\s+(.*)$/.exec(line);
    if (heading) {
      blocks.push({ type: 'heading', level: heading[1].length as 1 | 2 | 3, spans: parseSpans(heading[2]) });
      continue;
    }
    const bullet = /^[-*]\s+(.*)$/.exec(line);
    if (bullet) {
      blocks.push({ type: 'bullet', spans: parseSpans(bullet[1]) });
      continue;
    }
    blocks.push({ type: 'paragraph', spans: parseSpans(line) });
  }
  return blocks;
}
