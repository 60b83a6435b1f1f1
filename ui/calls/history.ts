// Call-history rules of the main window: the "seen" mark behind the missed-call badge, the
// missed-call count, and the label of the status-bar call item.
import { formatClock } from '../resources/presenters';
import { translate } from '../resources/i18n';
import type { CallEntry } from '../resources/presenters';
import { isMediaCall } from './rules';

export const CALLS_SEEN_KEY = 'velmora.callsSeenAt';

export function loadCallsSeenAt(): number {
  try {
    const n = Number(localStorage.getItem(CALLS_SEEN_KEY));
    return Number.isFinite(n) && n > 0 ? n : 0;
  } catch {
    return 0;
  }
}

export function saveCallsSeenAt(ms: number): void {
  try {
    localStorage.setItem(CALLS_SEEN_KEY, String(ms));
  } catch {
    // the badge simply counts again after a restart
  }
}

export function isMissedCallEntry(entry: Pick<CallEntry, 'dir' | 'outcome'>): boolean {
  return entry.dir === 'missed' || (entry.dir === 'out' && entry.outcome === 'no_answer');
}

let memo: { history: readonly unknown[]; seenAt: unknown; count: number } | null = null;

export function missedCallCount(history: readonly unknown[], seenAt: unknown): number {
  if (memo && memo.history === history && memo.seenAt === seenAt) return memo.count;
  const seen = typeof seenAt === 'number' && Number.isFinite(seenAt) ? seenAt : 0;
  let count = 0;
  for (const item of history) {
    const e = item as CallEntry;
    if (isMissedCallEntry(e) && e.startedAtMs > seen) count += 1;
  }
  memo = { history, seenAt, count };
  return count;
}

export interface TrayCall {
  phase: string;
  pstn?: unknown;
  screenSharing?: unknown;
  hidden?: unknown;
  link?: unknown;
  connectedAt?: unknown;
}

export function trayCallLabel(call: TrayCall | null | undefined, now: number = Date.now()): string | null {
  if (!call) return null;
  const live = call.phase === 'active' || call.phase === 'connecting';
  if (live && call.screenSharing === true) return translate('common:tray.screenSharing');
  if (isMediaCall(call) && call.hidden === true) {
    if (call.link === 'reconnecting') return translate('common:tray.reconnecting');
    const back = translate('common:tray.callReturn');
    if (typeof call.connectedAt === 'number') {
      return `${back} · ${formatClock(Math.max(0, Math.floor((now - call.connectedAt) / 1000)))}`;
    }
    return back;
  }
  return null;
}
