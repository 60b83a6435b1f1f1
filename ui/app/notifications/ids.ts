// Notification identifiers: a click on a delivered notification is routed back from its id.
export const MSG_NOTIF_PREFIX = 'velmora:msg:';
export const CALL_NOTIF_PREFIX = 'velmora:call:';
export const TASK_NOTIF_PREFIX = 'velmora:task:';

export function msgNotifId(convId: string, seq: number): string {
  return `${MSG_NOTIF_PREFIX}${convId}:${String(seq)}`;
}

export function callNotifId(kind: 'ring' | 'missed', callId: string): string {
  return `${CALL_NOTIF_PREFIX}${kind}:${callId}`;
}

export function taskNotifId(convId: string, taskId: string): string {
  return `${TASK_NOTIF_PREFIX}${convId}:${taskId}`;
}

/** {convId, seq} of a message notification id; conversation ids may themselves hold ":". */
export function parseMsgNotifId(id: unknown): { convId: string; seq: number } | undefined {
  if (typeof id !== 'string' || !id.startsWith(MSG_NOTIF_PREFIX)) return undefined;
  const rest = id.slice(MSG_NOTIF_PREFIX.length);
  const cut = rest.lastIndexOf(':');
  if (cut <= 0) return undefined;
  const tail = rest.slice(cut + 1);
  if (tail.trim() === '') return undefined;
  const seq = Number(tail);
  if (!Number.isInteger(seq) || seq <= 0) return undefined;
  return { convId: rest.slice(0, cut), seq };
}

interface Entry {
  id: string;
  seq: number;
}

/** The message notifications this page put on screen (or found there at start-up). */
export class NotificationRegistry {
  private readonly byConv = new Map<string, Entry[]>();

  record(convId: string, seq: number): void {
    const list = this.byConv.get(convId) ?? [];
    if (list.some((e) => e.seq === seq)) return;
    list.push({ id: msgNotifId(convId, seq), seq });
    this.byConv.set(convId, list);
  }

  takeUpTo(convId: string, seq: number): string[] {
    return this.take(convId, (e) => e.seq <= seq);
  }

  takeSeq(convId: string, seq: number): string[] {
    return this.take(convId, (e) => e.seq === seq);
  }

  seed(ids: readonly string[]): void {
    for (const id of ids) {
      const parsed = parseMsgNotifId(id);
      if (parsed) this.record(parsed.convId, parsed.seq);
    }
  }

  clear(): void {
    this.byConv.clear();
  }

  private take(convId: string, match: (e: Entry) => boolean): string[] {
    const list = this.byConv.get(convId);
    if (!list) return [];
    const taken = list.filter(match);
    const left = list.filter((e) => !match(e));
    if (left.length === 0) this.byConv.delete(convId);
    else this.byConv.set(convId, left);
    return taken.map((e) => e.id);
  }
}

export const notificationRegistry = new NotificationRegistry();
