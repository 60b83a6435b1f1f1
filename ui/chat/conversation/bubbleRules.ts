// The message bubble's fixed tables and small decisions.
import type { MessageState, MessageView, ReactionEntry } from '../../resources/presenters';

export const MSG_FONT_SIZES: Readonly<Record<string, { size: number; lineHeight: number }>> = Object.freeze({
  Küçük: { size: 12.5, lineHeight: 18 },
  Normal: { size: 13.5, lineHeight: 19 },
  Büyük: { size: 14.5, lineHeight: 21 },
});

export function msgFontSize(value: unknown): { size: number; lineHeight: number } {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(MSG_FONT_SIZES, value)
    ? MSG_FONT_SIZES[value]
    : MSG_FONT_SIZES.Normal;
}

// A bubble sized to its text makes WebKitGTK measure the text more than once, beside the floated
// time too: 20,000 letters without a space took 1 s and 50,000 took 5 s, where a bubble of set
// width lays out 200,000 in 0.8 s. A text this long fills the widest bubble anyway, unless it is
// all short lines.
export const WIDE_TEXT_CHARS = 10_000;

/** Whether the bubble takes its widest size outright instead of its text's width. */
export function isWideText(text: string | undefined): boolean {
  return (text?.length ?? 0) > WIDE_TEXT_CHARS;
}

export const QUICK_REACTIONS = ['👍', '❤️', '😂', '😮', '😢', '🙏'] as const;

export type TickIcon = 'clock' | 'alert' | 'check' | 'double';
export interface Tick {
  icon: TickIcon;
  colour: 'meta' | 'failed' | 'read';
  stroke: 2 | 3;
}

export function statusTick(state: MessageState | undefined, readReceipts: boolean): Tick {
  const s = state ?? 'sent';
  if (s === 'sending' || s === 'queued') return { icon: 'clock', colour: 'meta', stroke: 2 };
  if (s === 'failed') return { icon: 'alert', colour: 'failed', stroke: 2 };
  if (s === 'sent') return { icon: 'check', colour: 'meta', stroke: 2 };
  if (s === 'read' && readReceipts) return { icon: 'double', colour: 'read', stroke: 3 };
  return { icon: 'double', colour: 'meta', stroke: 2 };
}

const OFFICE = new Set([
  'application/msword',
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  'application/vnd.ms-excel',
  'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  'application/vnd.ms-powerpoint',
  'application/vnd.openxmlformats-officedocument.presentationml.presentation',
]);

export function isOfficeMime(mime: string | null | undefined): boolean {
  return !!mime && OFFICE.has(mime);
}

export function copyText(m: MessageView): string {
  return m.text || m.file?.name || m.img?.label || '';
}

/** Names are fetched again only when the reactions changed. */
export function reactionSignature(reactions: readonly ReactionEntry[] | undefined): string {
  return (reactions ?? []).map((r) => `${r.emoji}:${String(r.count)}`).join(',');
}

/** Compact tools while the full bar of five buttons would not fit beside the bubble. */
export function compactTools(width: number): boolean {
  return (width - 44) * 0.38 - 6 < 145;
}
