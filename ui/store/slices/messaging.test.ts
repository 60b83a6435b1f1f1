import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MessageView } from '../../resources/presenters';

vi.mock('../../resources/i18n', () => import('../../resources/presenters/testI18n'));

const { createHarness } = await import('../../testing/storeHarness');
const { NotConnectedError } = await import('../../realtime/protocol');
const { deps } = await import('../deps');
const { moduleState } = await import('../module');
const { msgdbOpen } = await import('../msgdb');
const { onMessageAck } = await import('./realtime');
const { canDeleteForEveryone, deleteErrorText, resetTypingSignal } = await import('./messaging');

// The stand-in engine writes a text as its key and values: "Siz: …" in the real tables.
const minePreview = (text: string) => `chat:preview.mine${JSON.stringify({ onizleme: text })}`;

type H = ReturnType<typeof createHarness>;
let h: H;
const state = () => h.store.getState();
const msgsOf = (id: string) => state().msgs[id] ?? [];
const chatOf = (id: string) => state().chats.find((c) => c.id === id)!;

// The socket core as the store sees it: queued sends and emits with scripted acknowledgements.
let sent: Record<string, unknown>[];
let pendingAtSend: boolean[];
let emitted: { event: string; payload: Record<string, unknown> }[];
let acks: Record<string, (payload: Record<string, unknown>) => unknown>;
let queueFails: boolean;

const NOW = new Date('2026-03-01T10:00:00Z').getTime();
const mine = (seq: number, over: Partial<MessageView> = {}): MessageView => ({
  id: `own${seq}`,
  seq,
  senderId: 'u-me',
  in: false,
  time: '',
  sentAt: new Date(NOW - 60_000).toISOString(),
  state: 'sent',
  text: `own ${seq}`,
  ...over,
});

beforeEach(async () => {
  vi.useFakeTimers({ now: NOW });
  resetTypingSignal();
  h = createHarness();
  h.fake.seed('c1', 3);
  h.fake.seed('c2', 2);
  h.fake.seed('c3', 2);
  h.store.setState({ me: { userId: 'u-me', name: 'Ada Lovel' }, authed: true, conn: 'connected' });
  await state().refreshConversations();
  await msgdbOpen('u-me', 'acme', 'acme.velmora.test');
  sent = [];
  pendingAtSend = [];
  emitted = [];
  acks = {};
  queueFails = false;
  deps.realtime.socketSendMessage = async (input) => {
    sent.push({ ...input });
    pendingAtSend.push(moduleState.pendingAcks.has(input.clientMessageId ?? ''));
    if (queueFails) throw new Error('realtime kapalı');
    return {};
  };
  deps.realtime.socketEmit = async (event, payload) => {
    emitted.push({ event, payload: payload as Record<string, unknown> });
    const script = acks[event];
    return script ? script(payload as Record<string, unknown>) : { ok: true };
  };
  deps.realtime.emitMessageDelete = async (convId, messageId) => {
    const ack = (await deps.realtime.socketEmit('msg:delete', { convId, messageId })) as never;
    return ack;
  };
});
afterEach(() => vi.useRealTimers());

const settle = () => vi.advanceTimersByTimeAsync(0);

describe('sendMessage', () => {
  it.each([
    ['connected', 'sending'],
    ['flash', 'sending'],
    ['reconnecting', 'queued'],
    ['offline', 'queued'],
  ] as const)('while %s the optimistic message is %s', async (conn, expected) => {
    h.store.setState({ sel: 'c1', conn });
    state().sendMessage('hello');
    await settle();
    const last = msgsOf('c1').at(-1)!;
    expect(last).toMatchObject({ text: 'hello', in: false, senderId: 'u-me', state: expected });
    expect(last.cmid).toBe(last.id);
  });

  it('queues the exact payload with the pending ack recorded first, and the ack brings seq and tick', async () => {
    h.store.setState({ sel: 'c1', conn: 'reconnecting' });
    state().sendMessage('merhaba');
    await settle();
    const view = msgsOf('c1').at(-1)!;
    expect(sent).toEqual([
      { conversationId: 'c1', body: 'merhaba', type: 'text', clientMessageId: view.cmid },
    ]);
    expect(pendingAtSend).toEqual([true]);
    expect(chatOf('c1').last).toBe(minePreview('merhaba'));
    onMessageAck(
      { clientMessageId: view.cmid, serverMessageId: 's-9', serverSeq: 4 },
      h.store.setState,
      state,
    );
    const acked = msgsOf('c1').find((m) => m.cmid === view.cmid)!;
    expect(acked).toMatchObject({ id: 's-9', seq: 4, state: 'sent' });
    expect(chatOf('c1')).toMatchObject({ lastSeq: 4, myLastReadSeq: 4 });
  });

  it('a reply clears replyTo at once, carries its id and mentions, and fails when the queue refuses', async () => {
    h.store.setState({ sel: 'c1', replyTo: { msgId: 'c1-m2', name: 'Peer', text: 'message 2' } });
    queueFails = true;
    state().sendMessage('yes @Can', [{ userId: 'u-can', offset: 4, length: 4 }]);
    expect(state().replyTo).toBeNull();
    await settle();
    const view = msgsOf('c1').at(-1)!;
    expect(view.reply).toEqual({ id: 'c1-m2', name: 'Peer', text: 'message 2' });
    expect(view.state).toBe('failed');
    expect(sent[0]).toMatchObject({
      replyTo: 'c1-m2',
      mentions: [{ userId: 'u-can', offset: 4, length: 4 }],
    });
  });

  it('retries with the same client id and without reply or mentions', async () => {
    h.store.setState({ sel: 'c1', replyTo: { msgId: 'c1-m2', name: 'Peer', text: 'x' } });
    queueFails = true;
    state().sendMessage('again', [{ userId: 'u-can' }]);
    await settle();
    const failed = msgsOf('c1').at(-1)!;
    queueFails = false;
    state().retryMessage(failed.id);
    expect(msgsOf('c1').at(-1)!.state).toBe('sending');
    await settle();
    expect(sent[1]).toEqual({
      conversationId: 'c1',
      body: 'again',
      type: 'text',
      clientMessageId: failed.cmid,
    });
    expect(msgsOf('c1').at(-1)!.state).toBe('sending');
  });

  it('does nothing without an open conversation', () => {
    state().sendMessage('lost?');
    expect(sent).toEqual([]);
    expect(state().msgs).toEqual({});
  });
});

describe('forwardTo', () => {
  it('sends an image to three conversations as three file messages with forwardOf', async () => {
    const image: MessageView = {
      id: 'img-1',
      seq: 3,
      senderId: 'u-can',
      in: true,
      who: 'Can Demir',
      time: '',
      img: { fileId: 'f1', color: '#123', label: 'photo.png' },
    };
    h.store.setState({
      msgs: { c1: [image] },
      dialog: 'forward',
      forwardPayload: { srcMsgId: 'img-1', label: '🖼 Görsel' },
    });
    state().forwardTo(['c1', 'c2', 'c3']);
    expect(state()).toMatchObject({ dialog: null, forwardPayload: null });
    await settle();
    for (const id of ['c1', 'c2', 'c3']) {
      const view = msgsOf(id).at(-1)!;
      expect(view).toMatchObject({
        img: image.img,
        forwardOf: 'img-1',
        forwardedFrom: 'Can Demir',
        in: false,
      });
      expect(chatOf(id).last).toBe(minePreview('🖼 Görsel'));
    }
    expect(sent.map((s) => [s.conversationId, s.type, s.forwardOf, s.body])).toEqual([
      ['c1', 'file', 'img-1', ''],
      ['c2', 'file', 'img-1', ''],
      ['c3', 'file', 'img-1', ''],
    ]);
    expect(new Set(sent.map((s) => s.clientMessageId)).size).toBe(3);
  });

  it('a forwarded text of my own names me as its first sender', async () => {
    h.store.setState({
      msgs: { c1: [mine(3)] },
      forwardPayload: { srcMsgId: 'own3', text: 'own 3', label: 'own 3' },
    });
    state().forwardTo(['c2']);
    await settle();
    expect(msgsOf('c2').at(-1)).toMatchObject({ text: 'own 3', forwardedFrom: 'Ada Lovel' });
    expect(sent[0]).toMatchObject({ type: 'text', body: 'own 3', forwardOf: 'own3' });
  });
});

describe('editMessage', () => {
  beforeEach(() => {
    h.store.setState({ msgs: { c1: [mine(2), mine(3, { mentions: [{ userId: 'u-can' }] })] } });
  });

  it('takes the server edit time; the last message updates the preview, an older one does not', async () => {
    acks['msg:edit'] = () => ({ ok: true, data: { editedAt: '2026-03-01T09:59:00.000Z' } });
    expect(await state().editMessage('c1', 'own3', 'fixed')).toBe(true);
    const edited = msgsOf('c1')[1];
    expect(edited).toMatchObject({ text: 'fixed', editedAt: '2026-03-01T09:59:00.000Z' });
    expect(edited.mentions).toBeUndefined();
    expect(emitted[0]).toEqual({
      event: 'msg:edit',
      payload: { convId: 'c1', messageId: 'own3', body: 'fixed' },
    });
    expect(chatOf('c1').last).toBe(minePreview('fixed'));
    const before = chatOf('c1').last;
    await state().editMessage('c1', 'own2', 'older');
    expect(chatOf('c1').last).toBe(before);
    await vi.waitFor(() => expect(h.db.rows.get('own2')?.body).toBe('older'));
  });

  it.each([
    ['a refusal', () => ({ ok: false, code: 'EDIT_WINDOW_EXPIRED' }), 'chat:editErr.windowExpired'],
    ['an unknown code', () => ({ ok: false, code: 'WHAT' }), 'chat:toast.editSendFailed'],
    [
      'no connection',
      () => {
        throw new NotConnectedError('msg:edit');
      },
      'chat:toast.editSendFailedOffline',
    ],
    [
      'another throw',
      () => {
        throw new Error('boom');
      },
      'chat:toast.editSendFailed',
    ],
  ])('%s returns false, shows its text and keeps the message', async (_name, ack, text) => {
    acks['msg:edit'] = ack;
    expect(await state().editMessage('c1', 'own3', 'nope')).toBe(false);
    expect(state().toast).toBe(text);
    expect(msgsOf('c1')[1].text).toBe('own 3');
  });
});

describe('reactToMessage', () => {
  beforeEach(() => {
    h.store.setState({ msgs: { c1: [mine(3, { reactions: [{ emoji: '👍', count: 1, mine: false }] })] } });
  });
  const reactions = () => msgsOf('c1')[0].reactions;

  it('reacting twice with one emoji adds and then removes my reaction', async () => {
    await state().reactToMessage('c1', 'own3', '👍');
    expect(reactions()).toEqual([{ emoji: '👍', count: 2, mine: true }]);
    await state().reactToMessage('c1', 'own3', '👍');
    expect(reactions()).toEqual([{ emoji: '👍', count: 1, mine: false }]);
    expect(emitted.map((e) => e.payload.op)).toEqual(['add', 'remove']);
    expect(emitted[0].payload).toEqual({ convId: 'c1', messageId: 'own3', emoji: '👍', op: 'add' });
  });

  it.each([
    ['NOT_REACTABLE', () => ({ ok: false, code: 'NOT_REACTABLE' }), 'chat:reactErr.notReactable'],
    [
      'no connection',
      () => {
        throw new NotConnectedError('msg:react');
      },
      'chat:toast.reactSendFailedOffline',
    ],
    [
      'a failed emit',
      () => {
        throw new Error('x');
      },
      'chat:toast.reactSendFailed',
    ],
  ])('%s restores the reactions and shows its text', async (_name, ack, text) => {
    acks['msg:react'] = ack;
    await state().reactToMessage('c1', 'own3', '🎉');
    expect(reactions()).toEqual([{ emoji: '👍', count: 1, mine: false }]);
    expect(state().toast).toBe(text);
  });

  it('sends nothing for a message without seq or one deleted', async () => {
    h.store.setState({ msgs: { c1: [mine(3, { seq: undefined }), mine(4, { deletedAt: 'x' })] } });
    await state().reactToMessage('c1', 'own3', '👍');
    await state().reactToMessage('c1', 'own4', '👍');
    expect(emitted).toEqual([]);
  });
});

describe('deletion', () => {
  it.each([
    ['a recent own message', mine(3), true],
    ['sent 121 minutes ago', mine(3, { sentAt: new Date(NOW - 121 * 60_000).toISOString() }), false],
    ['sent 119 minutes ago', mine(3, { sentAt: new Date(NOW - 119 * 60_000).toISOString() }), true],
    ['incoming', mine(3, { in: true }), false],
    ['unsent', mine(3, { seq: undefined }), false],
    ['already deleted', mine(3, { deletedAt: '2026-03-01T09:00:00Z' }), false],
    ['a system line', mine(3, { system: { kind: 'member_added' } as never }), false],
    ['with an unparsable time', mine(3, { sentAt: 'yesterday' }), false],
  ])('canDeleteForEveryone: %s', (_name, view, expected) => {
    expect(canDeleteForEveryone(view, NOW)).toBe(expected);
  });

  it.each([
    ['DELETE_WINDOW_EXPIRED', 'errors:delete.windowExpired'],
    ['NOT_OWN_MESSAGE', 'errors:delete.notOwn'],
    ['ALREADY_DELETED', 'errors:delete.alreadyDeleted'],
    ['MESSAGE_NOT_FOUND', 'errors:delete.notFound'],
    ['NOT_CONNECTED', 'errors:delete.offline'],
    ['TIMEOUT', 'errors:delete.offline'],
    ['FAILED', 'errors:delete.generic'],
    ['toString', 'errors:delete.generic'],
  ])('deleteErrorText(%s)', (code, key) => {
    expect(deleteErrorText(code)).toBe(key);
  });

  it('deletes my last message for everyone with the server time, previews it and caches it', async () => {
    h.store.setState({ msgs: { c1: [mine(3, { mentions: [{ userId: 'u-can' }], reactions: [] })] } });
    acks['msg:delete'] = () => ({ ok: true, data: { deletedAt: '2026-03-01T09:58:00.000Z' } });
    await state().deleteForEveryone('c1', 'own3');
    const view = msgsOf('c1')[0];
    expect(view.deletedAt).toBe('2026-03-01T09:58:00.000Z');
    expect([view.text, view.mentions, view.reactions]).toEqual([undefined, undefined, undefined]);
    expect(chatOf('c1').last).toBe(minePreview('chat:msg.deleted'));
    await vi.waitFor(() => expect(h.db.rows.get('own3')).toMatchObject({ deleted: true, body: '' }));
  });

  it('a closed window shows its text and leaves the message', async () => {
    h.store.setState({ msgs: { c1: [mine(3)] } });
    acks['msg:delete'] = () => ({ ok: false, code: 'DELETE_WINDOW_EXPIRED' });
    await state().deleteForEveryone('c1', 'own3');
    expect(state().toast).toBe('errors:delete.windowExpired');
    expect(msgsOf('c1')[0]).toEqual(mine(3));
  });

  it('deleting for me records the id and drops it from the open conversation', () => {
    h.store.setState({ sel: 'c1', msgs: { c1: [mine(2), mine(3)] } });
    state().deleteMessage('own2');
    expect(msgsOf('c1').map((m) => m.id)).toEqual(['own3']);
    expect(JSON.parse(localStorage.getItem('velmora.deletedMsgs')!)).toContain('own2');
  });
});

describe('drafts and typing', () => {
  it('stores a draft untrimmed, removes a blank one, and writes the whole map', () => {
    state().setDraft('c1', '  half a thought ');
    state().setDraft('c2', 'other');
    expect(state().drafts).toEqual({ c1: '  half a thought ', c2: 'other' });
    state().setDraft('c1', '   ');
    expect(state().drafts).toEqual({ c2: 'other' });
    expect(JSON.parse(localStorage.getItem('velmora.drafts')!)).toEqual({ c2: 'other' });
  });

  it('starts typing once, stops 4 s after the last keystroke, and stops on send', async () => {
    h.store.setState({ sel: 'c1' });
    const typing = () => emitted.filter((e) => e.event.startsWith('typing:')).map((e) => e.event);
    state().notifyTyping();
    await vi.advanceTimersByTimeAsync(3000);
    state().notifyTyping();
    await vi.advanceTimersByTimeAsync(3999);
    expect(typing()).toEqual(['typing:start']);
    await vi.advanceTimersByTimeAsync(1);
    expect(typing()).toEqual(['typing:start', 'typing:stop']);
    state().notifyTyping();
    state().sendMessage('done');
    await vi.advanceTimersByTimeAsync(5000);
    expect(typing()).toEqual(['typing:start', 'typing:stop', 'typing:start', 'typing:stop']);
    expect(emitted.at(-1)!.payload).toEqual({ convId: 'c1' });
  });
});
