// Who is typing where: each "typing" report holds for 6 s unless renewed or withdrawn.
import type { GetState, SetState } from '../types';

export const TYPING_EXPIRY_MS = 6000;

const typingExpiryTimers = new Map<string, ReturnType<typeof setTimeout>>();
const asRecord = (v: unknown): Record<string, unknown> =>
  v && typeof v === 'object' ? (v as Record<string, unknown>) : {};

export function cancelTypingTimersOf(convId: string): void {
  const prefix = `${convId}:`;
  for (const [key, timer] of [...typingExpiryTimers]) {
    if (!key.startsWith(prefix)) continue;
    clearTimeout(timer);
    typingExpiryTimers.delete(key);
  }
}

export function resetTypingTimers(): void {
  for (const t of typingExpiryTimers.values()) clearTimeout(t);
  typingExpiryTimers.clear();
}

export function onTyping(raw: unknown, set: SetState, get: GetState): void {
  const p = asRecord(raw);
  const convId = typeof p.convId === 'string' ? p.convId : '';
  const userId = typeof p.userId === 'string' ? p.userId : '';
  if (!convId || !userId || userId === get().me?.userId) return;
  const key = `${convId}:${userId}`;
  const prev = typingExpiryTimers.get(key);
  if (prev) clearTimeout(prev);
  typingExpiryTimers.delete(key);
  const typing = p.isTyping === true;
  if (typing) {
    typingExpiryTimers.set(
      key,
      setTimeout(() => {
        typingExpiryTimers.delete(key);
        setTyping(convId, userId, false, set);
      }, TYPING_EXPIRY_MS),
    );
  }
  setTyping(convId, userId, typing, set);
}

function setTyping(convId: string, userId: string, on: boolean, set: SetState): void {
  set((s) => {
    const list = s.typing[convId] ?? [];
    const present = list.includes(userId);
    if (on === present) return {};
    const next = on ? [...list, userId] : list.filter((u) => u !== userId);
    return { typing: { ...s.typing, [convId]: next } };
  });
}
