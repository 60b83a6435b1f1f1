// The rows of the message list: day chips, the unread divider, system lines and messages.
import { dayLabel, localDayStart, systemEventText, type MessageView } from '../../resources/presenters';

export type MessageItem =
  | { kind: 'day'; key: string; label: string }
  | { kind: 'unread'; key: string }
  | { kind: 'system'; key: string; text: string; taskId?: string; message: MessageView }
  | {
      kind: 'message';
      key: string;
      message: MessageView;
      firstOfCluster: boolean;
      lastOfCluster: boolean;
      gap: 3 | 10 | 12;
      replyImage?: string;
    };

type MessageRow = Extract<MessageItem, { kind: 'message' }>;

const TASK_KINDS = new Set([
  'task_created',
  'task_created_assigned',
  'task_assigned',
  'task_unassigned',
  'task_completed',
  'task_reopened',
]);

// The client id keeps an optimistic message on its row when the server id arrives.
export const messageKey = (m: MessageView) => m.cmid || m.id;

const sameCluster = (a: MessageView, b: MessageView) => a.in === b.in && (!a.in || a.senderId === b.senderId);

// Day labels are formatted once per day: formatting a date costs far more than the rest of a row.
function dayLabeller(): (iso: string | undefined) => string {
  const byDay = new Map<number, string>();
  return (iso) => {
    const ms = iso ? Date.parse(iso) : NaN;
    if (!Number.isFinite(ms)) return dayLabel(iso);
    const day = localDayStart(ms);
    let label = byDay.get(day);
    if (label === undefined) {
      label = dayLabel(iso);
      byDay.set(day, label);
    }
    return label;
  };
}

export function buildMessageItems(messages: readonly MessageView[], unreadMarkerSeq?: number): MessageItem[] {
  const images = new Map<string, string>();
  for (const m of messages) if (m.img) images.set(m.id, m.img.fileId);
  const items: MessageItem[] = [];
  let lastDay = '';
  let dividerPlaced = false;
  const dayOf = dayLabeller();
  for (const m of messages) {
    const key = messageKey(m);
    const day = dayOf(m.sentAt);
    if (day && day !== lastDay) {
      items.push({ kind: 'day', key: `d-${key}`, label: day });
      lastDay = day;
    }
    if (unreadMarkerSeq !== undefined && !dividerPlaced && m.in && (m.seq ?? 0) > unreadMarkerSeq) {
      items.push({ kind: 'unread', key: `u-${key}` });
      dividerPlaced = true;
    }
    if (m.system) {
      const item: MessageItem = {
        kind: 'system',
        key,
        text: systemEventText(m.system.kind, m.system.params),
        message: m,
      };
      const taskId = m.system.params?.taskId;
      if (TASK_KINDS.has(m.system.kind) && typeof taskId === 'string' && taskId) item.taskId = taskId;
      items.push(item);
      continue;
    }
    const row: MessageRow = {
      kind: 'message',
      key,
      message: m,
      firstOfCluster: true,
      lastOfCluster: true,
      gap: 12,
    };
    const image = m.reply && !m.reply.hidden ? images.get(m.reply.id) : undefined;
    if (image) row.replyImage = image;
    items.push(row);
  }
  for (let i = 0; i < items.length; i++) {
    const it = items[i];
    if (it.kind !== 'message') continue;
    const prev = items[i - 1];
    const next = items[i + 1];
    if (prev?.kind === 'message' && sameCluster(prev.message, it.message)) it.firstOfCluster = false;
    if (next?.kind === 'message' && sameCluster(it.message, next.message)) {
      it.lastOfCluster = false;
      it.gap = it.message.reactions?.length ? 10 : 3;
    }
  }
  return items;
}

function sameItem(a: MessageItem, b: MessageItem): boolean {
  const ka = Object.keys(a) as (keyof MessageItem)[];
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => a[k] === b[k]);
}

/**
 * The new items with every unchanged one replaced by its previous object, so memoised rows whose
 * inputs did not change are not drawn again.
 */
export function keepUnchangedItems(previous: readonly MessageItem[], next: MessageItem[]): MessageItem[] {
  if (previous.length === 0) return next;
  const byKey = new Map(previous.map((it) => [it.key, it]));
  return next.map((it) => {
    const old = byKey.get(it.key);
    return old && sameItem(old, it) ? old : it;
  });
}
