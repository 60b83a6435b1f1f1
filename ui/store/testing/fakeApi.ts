// A workspace in memory behind the store's REST methods: conversations with their flags,
// paged messages, change logs, and switches to fail or hold a method.
import { ApiError } from '../../net/api';
import type { ConversationRecord, ServerMessage } from '../../resources/presenters';
import { pageOf, serverMessages } from './serverMessages';

export interface FakeApi {
  convs: ConversationRecord[];
  messages: Record<string, ServerMessage[]>;
  changes: Record<string, { items: ServerMessage[]; lastUpdateSeq: number }[]>;
  calls: { method: string; args: unknown[] }[];
  me: {
    user: Record<string, unknown>;
    tenant: Record<string, unknown>;
    settings: Record<string, unknown>;
    kvkk: Record<string, unknown>;
  };
  /** The next calls of a method reject with this error (an ApiError, or any other throw). */
  fail(method: string, error?: unknown, times?: number): void;
  hold(method: string): { release(): void };
  seed(convId: string, count: number, over?: Partial<ConversationRecord>): void;
  api: Record<string, (...args: never[]) => Promise<unknown>>;
  callsOf(method: string): unknown[][];
}

export const offline = () => new ApiError(0, 'NETWORK', 'offline');

export function createFakeApi(myUserId = 'u-me'): FakeApi {
  const failures = new Map<string, unknown[]>();
  const holds = new Map<string, Promise<void>[]>();
  const fake: FakeApi = {
    convs: [],
    messages: {},
    changes: {},
    calls: [],
    me: {
      user: { id: myUserId, name: 'Me Myself', email: 'me@acme.test', statusMessage: '' },
      tenant: { slug: 'acme', name: 'Acme', policies: {} },
      settings: {},
      kvkk: { currentVersion: '2026-01', acceptedVersion: '2026-01', texts: [] },
    },
    fail(method, error = offline(), times = 1) {
      const list = failures.get(method) ?? failures.set(method, []).get(method)!;
      for (let i = 0; i < times; i++) list.push(error);
    },
    hold(method) {
      let release!: () => void;
      const p = new Promise<void>((r) => (release = r));
      (holds.get(method) ?? holds.set(method, []).get(method)!).push(p);
      return { release };
    },
    seed(convId, count, over = {}) {
      fake.messages[convId] = serverMessages(convId, count);
      fake.convs.push({
        id: convId,
        type: 'direct',
        peer: { userId: `peer-${convId}`, name: `Peer ${convId}` },
        unreadCount: 0,
        lastSeq: count,
        myLastReadSeq: count,
        lastActivityAt: new Date(Date.UTC(2026, 0, 1, 0, count)).toISOString(),
        lastMessage: { senderId: `peer-${convId}`, type: 'text', preview: `message ${count}` },
        ...over,
      });
    },
    callsOf: (method) => fake.calls.filter((c) => c.method === method).map((c) => c.args),
    api: {},
  };
  const conv = (id: string) => {
    const c = fake.convs.find((x) => x.id === id);
    if (!c) throw new ApiError(404, 'NOT_FOUND', 'no such conversation');
    return c;
  };
  const methods: Record<string, (...args: never[]) => unknown> = {
    me: () => structuredClone(fake.me),
    logout: () => undefined,
    conversations: () => ({ items: structuredClone(fake.convs), nextCursor: null }),
    messages: (id: string, q: { beforeSeq?: number; afterSeq?: number; limit?: number } = {}) =>
      structuredClone(pageOf(fake.messages[id] ?? [], q)),
    patchConversation: (id: string, patch: Record<string, unknown>) => {
      const c = conv(id) as unknown as Record<string, unknown>;
      Object.assign(c, patch);
      return structuredClone(c);
    },
    deleteConversation: (id: string) => {
      conv(id);
      return undefined;
    },
    conversationChanges: (id: string, after: number) => {
      const pages = fake.changes[id] ?? [];
      return pages.find((p) => p.lastUpdateSeq > after) ?? { items: [], lastUpdateSeq: after };
    },
    stampDeviceVersion: () => undefined,
    conversation: (id: string) => structuredClone(conv(id)),
    sync: () => ({ removedConversationIds: [], syncCursor: 1 }),
  };
  for (const [name, run] of Object.entries(methods)) {
    fake.api[name] = async (...args: never[]) => {
      fake.calls.push({ method: name, args });
      const held = holds.get(name)?.shift();
      if (held) await held;
      const failure = failures.get(name)?.shift();
      if (failure !== undefined) throw failure;
      return run(...args);
    };
  }
  return fake;
}
