import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../resources/i18n', () => import('../../resources/presenters/testI18n'));

const { createHarness } = await import('../../testing/storeHarness');
const { deps } = await import('../deps');
const { msgdbOpen, msgdbUpsertRecords } = await import('../msgdb');
const { toMessageRecord } = await import('../model/records');
const { deletedMsgs } = await import('../localKeys');

type H = ReturnType<typeof createHarness>;
let h: H;
const state = () => h.store.getState();
const seqsOf = (convId: string) => (state().msgs[convId] ?? []).map((m) => m.seq);
const span = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);

beforeEach(async () => {
  vi.useFakeTimers();
  h = createHarness();
  h.fake.seed('c1', 120);
  h.store.setState({ me: { userId: 'u-me' }, authed: true });
  await state().refreshConversations();
  await msgdbOpen('u-me', 'acme', 'acme.velmora.test');
});
afterEach(() => vi.useRealTimers());

describe('paging', () => {
  it('loads 71–120, then 21–70, then 1–20 with history done, then sends nothing', async () => {
    await state().loadMessages('c1');
    expect(seqsOf('c1')).toEqual(span(71, 120));
    await state().loadOlderMessages('c1');
    expect(seqsOf('c1')).toEqual(span(21, 120));
    expect(state().historyDone.c1).toBeUndefined();
    await state().loadOlderMessages('c1');
    expect(seqsOf('c1')).toEqual(span(1, 120));
    expect(state().historyDone.c1).toBe(true);
    const sent = h.fake.callsOf('messages').length;
    await state().loadOlderMessages('c1');
    expect(h.fake.callsOf('messages')).toHaveLength(sent);
    expect(h.fake.callsOf('messages').map((a) => (a[1] as { beforeSeq?: number }).beforeSeq)).toEqual([
      undefined,
      71,
      21,
    ]);
  });

  it('shows the cached page first and replaces it with the server page', async () => {
    await msgdbUpsertRecords(h.fake.messages.c1.slice(40, 60).map(toMessageRecord));
    const held = h.fake.hold('messages');
    const loading = state().loadMessages('c1');
    await vi.advanceTimersByTimeAsync(0);
    expect(seqsOf('c1')).toEqual(span(41, 60));
    held.release();
    await loading;
    // 41–60 reach no further than 60, so the fresh page 71–120 stands alone.
    expect(seqsOf('c1')).toEqual(span(71, 120));
    await vi.advanceTimersByTimeAsync(0);
    // The page is written, and the gap up to the cached messages is filled behind it.
    expect(h.db.seqsOf('c1')).toEqual(span(21, 120));
  });

  it('leaves out messages deleted for me and lets a failed first page be tried again', async () => {
    deletedMsgs.add('c1-m120');
    h.fake.fail('messages');
    await state().loadMessages('c1');
    expect(state().loadedConvs.c1).toBeUndefined();
    await state().loadMessages('c1');
    expect(seqsOf('c1')).toEqual(span(71, 119));
  });

  it('a failed older page shows a toast and can be tried again', async () => {
    await state().loadMessages('c1');
    h.fake.fail('messages');
    await state().loadOlderMessages('c1');
    expect([state().toast, state().loadingOlder.c1]).toEqual(['errors:olderMessagesLoadFailed', undefined]);
    await state().loadOlderMessages('c1');
    expect(seqsOf('c1')[0]).toBe(21);
  });

  it('with historyFromSeq 30 history is done once 31 is loaded', async () => {
    h.store.setState({ chats: state().chats.map((c) => ({ ...c, historyFromSeq: 30 })) });
    h.store.setState({
      msgs: {
        c1: h.fake.messages.c1
          .slice(30)
          .map((m) => ({ id: m.id, seq: m.seq, in: true, senderId: 'x', time: '' })),
      },
    });
    await state().loadOlderMessages('c1');
    expect(state().historyDone.c1).toBe(true);
    expect(h.fake.callsOf('messages')).toHaveLength(0);
  });
});

describe('jumps', () => {
  it('takes the cached range first, then older pages', async () => {
    await msgdbUpsertRecords(h.fake.messages.c1.slice(10, 70).map(toMessageRecord));
    const jumping = state().jumpToSearchHit({ convId: 'c1', msgId: 'c1-m40', seq: 40 });
    await vi.advanceTimersByTimeAsync(1000);
    await jumping;
    expect(state().jump).toMatchObject({ convId: 'c1', msgId: 'c1-m40', query: '' });
    expect(h.fake.callsOf('messages')).toHaveLength(1);
    expect(seqsOf('c1')[0]).toBe(20);
  });

  it('gives up after 12 older pages with a toast and no jump', async () => {
    h.fake.seed('big', 1000);
    await state().refreshConversations();
    const jumping = state().jumpToSearchHit({ convId: 'big', msgId: 'big-m1', seq: 1 });
    await vi.advanceTimersByTimeAsync(1000);
    await jumping;
    expect(h.fake.callsOf('messages').filter((a) => a[0] === 'big')).toHaveLength(13);
    expect([state().jump, state().toast]).toEqual([null, 'errors:messageUnreachable']);
  });

  const minute = (i: number) => new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString();
  it.each([
    // A voice message far back in the history: older pages come until it is loaded.
    ['an older voice message', 'f30', minute(29), 'c1-m30', [undefined, 71]],
    // Shared after everything loaded, so no older page can carry it: open at the end.
    ['a file whose message is gone', 'gone', minute(100), null, [undefined]],
  ])('going to the chat of %s', async (_name, fileId, sharedAt, target, pages) => {
    Object.assign(h.fake.messages.c1[29], {
      type: 'file',
      file: { fileId: 'f30', name: 'Sesli mesaj.m4a', mime: 'audio/mp4', sizeBytes: 900, voice: true },
    });
    const going = state().jumpToFileMessage({ convId: 'c1', fileId, sharedAt });
    await vi.advanceTimersByTimeAsync(1000);
    await going;
    expect(state().sel).toBe('c1');
    expect(state().jump?.msgId ?? null).toBe(target);
    const asked = h.fake.callsOf('messages').filter((a) => a[0] === 'c1');
    expect(asked.map((a) => (a[1] as { beforeSeq?: number }).beforeSeq)).toEqual(pages);
  });

  it('a notification for a message deleted for everyone opens the conversation without a jump', async () => {
    h.fake.messages.c1[99].deletedAt = '2026-01-02T00:00:00Z';
    await state().loadMessages('c1');
    await vi.advanceTimersByTimeAsync(0);
    await state().openChatAtSeq('c1', 100);
    expect([state().sel, state().jump]).toEqual(['c1', null]);
  });
});

describe('changes catch-up', () => {
  it('stores only the cursor at the first sighting, then replays the changes after it', async () => {
    const cursors = new Map<string, number>();
    deps.realtime.getUpdateCursor = async (id) => cursors.get(id) ?? null;
    deps.realtime.setUpdateCursor = async (id, value) => void cursors.set(id, value);
    const updates: unknown[] = [];
    deps.pipelines.applyMessageUpdate = (rec) => void updates.push(rec.id);
    h.fake.convs[0].lastUpdateSeq = 7;
    await state().refreshConversations();
    await vi.advanceTimersByTimeAsync(0);
    expect([cursors.get('c1'), h.fake.callsOf('conversationChanges')]).toEqual([7, []]);
    h.fake.convs[0].lastUpdateSeq = 9;
    h.fake.changes.c1 = [{ items: [{ ...h.fake.messages.c1[4], text: 'edited' }], lastUpdateSeq: 9 }];
    await state().refreshConversations();
    await vi.advanceTimersByTimeAsync(0);
    expect([cursors.get('c1'), updates]).toEqual([9, ['c1-m5']]);
  });
});

describe('an answer that outlives its owner', () => {
  it('Ada’s page, delayed until Ada signed out and Can signed in, leaves no row in Can’s cache', async () => {
    const held = h.fake.hold('messages');
    const loading = state().loadMessages('c1');
    await vi.advanceTimersByTimeAsync(0);
    await state().logout();
    h.signIn('u-can');
    await state().bootstrap();
    await vi.advanceTimersByTimeAsync(0);
    held.release();
    await loading;
    await vi.advanceTimersByTimeAsync(0);
    expect(h.db.owner).toBe('acme.velmora.test|acme:u-can');
    expect(h.db.rows.size).toBe(0);
    expect(state().msgs.c1).toBeUndefined();
  });
});
