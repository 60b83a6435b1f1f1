import { describe, expect, it, vi } from 'vitest';
import type { MessageRecord, MessageView, ServerMessage } from '../../resources/presenters';

vi.mock('../../resources/i18n', () => import('../../resources/presenters/testI18n'));

const {
  applyReactionCue,
  mergeMessageView,
  newReactionEmoji,
  othersReactionCount,
  patchMessage,
  previewOf,
  reactionCueText,
  recordToView,
  viewToRecord,
} = await import('./messageView');
const { toMessageRecord } = await import('./records');

const ME = 'u-me';
const base: MessageRecord = {
  id: 'm1',
  convId: 'c1',
  seq: 4,
  senderId: 'u-ada',
  type: 'text',
  body: 'Merhaba',
  createdAt: '2026-03-01T10:00:00.000Z',
  extraData: { senderName: 'Ada Yılmaz' },
};
const view = (over: Partial<MessageView> = {}): MessageView => ({
  id: 'm1',
  seq: 4,
  in: true,
  senderId: 'u-ada',
  time: '10:00',
  sentAt: '2026-03-01T10:00:00.000Z',
  ...over,
});

describe('records from the server', () => {
  it('moves the sender, file, reply and mentions into extraData and leaves nulls out', () => {
    const msg: ServerMessage = {
      id: 'm9',
      conversationId: 'c1',
      seq: 9,
      senderId: 'u-ada',
      senderName: 'Ada',
      type: 'file',
      text: 'see',
      file: { fileId: 'f1', name: 'a.pdf', sizeBytes: 10, mime: 'application/pdf' },
      replyTo: { messageId: 'm2', senderName: 'Can', preview: 'hi' },
      sentAt: '2026-03-01T10:00:00.000Z',
      editedAt: null,
      deletedAt: null,
      forwardOf: null,
      mentions: [{ userId: 'u-me', offset: 0, length: 3 }],
    };
    expect(toMessageRecord(msg)).toEqual({
      id: 'm9',
      convId: 'c1',
      seq: 9,
      senderId: 'u-ada',
      type: 'file',
      body: 'see',
      replyTo: 'm2',
      fileRef: 'f1',
      createdAt: '2026-03-01T10:00:00.000Z',
      extraData: {
        senderName: 'Ada',
        file: { fileId: 'f1', name: 'a.pdf', sizeBytes: 10, mime: 'application/pdf' },
        replyPreview: { messageId: 'm2', senderName: 'Can', preview: 'hi' },
        mentions: [{ userId: 'u-me', offset: 0, length: 3 }],
      },
    });
  });
});

describe('recordToView', () => {
  it.each([
    [
      'a file record with an image MIME type becomes img',
      { type: 'file', extraData: { file: { fileId: 'f', name: 'p.png', mime: 'image/png' } } },
      'img',
    ],
    ['an image record becomes img', { type: 'image', extraData: { file: { fileId: 'f' } } }, 'img'],
    [
      'a document stays a file',
      { type: 'file', extraData: { file: { fileId: 'f', name: 'a.pdf', mime: 'application/pdf' } } },
      'file',
    ],
  ])('%s', (_, over, kind) => {
    const v = recordToView({ ...base, ...over } as MessageRecord, ME);
    expect(v.img ? 'img' : v.file ? 'file' : 'none').toBe(kind);
  });

  it('gives no text for an empty body and the state "sent" only for my messages', () => {
    expect(recordToView({ ...base, body: '' }, ME).text).toBeUndefined();
    expect(recordToView(base, ME).state).toBeUndefined();
    expect(recordToView({ ...base, senderId: ME }, ME)).toMatchObject({ in: false, state: 'sent' });
  });
});

describe('viewToRecord', () => {
  const me = { userId: ME, name: 'Me Myself' };
  it('stores a picture without a label as a file named "Görsel" of type image/*, without reactions', () => {
    const r = viewToRecord(
      'c1',
      view({ img: { fileId: 'f1', color: '#fff' }, reactions: [{ emoji: '👍', count: 1, mine: false }] }),
      me,
    );
    expect(r.type).toBe('file');
    expect(r.extraData?.file).toEqual({ fileId: 'f1', name: 'Görsel', sizeBytes: 0, mime: 'image/*' });
    expect(r).not.toHaveProperty('reactions');
  });

  it('round-trips my text reply through the record form', () => {
    const mine = view({
      in: false,
      senderId: ME,
      text: 'ok',
      reply: { id: 'm0', name: 'Ada', text: 'soru' },
      cmid: 'cm1',
      state: 'sent',
    });
    const r = viewToRecord('c1', mine, me);
    expect(r).toMatchObject({
      seq: 4,
      senderId: ME,
      body: 'ok',
      editedAt: null,
      deletedAt: null,
      forwardOf: null,
    });
    expect(r.extraData?.replyPreview).toEqual({
      messageId: 'm0',
      senderName: 'Ada',
      preview: 'soru',
      type: 'text',
    });
    expect(recordToView(r, ME)).toEqual({ ...mine, who: 'Me Myself' });
  });
});

describe('merging and patching', () => {
  const mentioned = view({ text: '@Can hi', mentions: [{ userId: 'u-can' }] });
  it.each([
    ['an edit with new text and no mentions drops them', { text: 'hi' }, undefined],
    ['an update without text keeps them', { editedAt: '2026-03-02T00:00:00Z' }, [{ userId: 'u-can' }]],
    [
      'an edit with mentions takes them',
      { text: '@Ece', mentions: [{ userId: 'u-ece' }] },
      [{ userId: 'u-ece' }],
    ],
  ])('%s', (_, partial, mentions) => {
    expect(mergeMessageView(mentioned, partial).mentions).toEqual(mentions);
  });

  it('patches one message on copies and leaves the other lists alone', () => {
    const msgs = { c1: [view(), view({ id: 'm2' })], c2: [view({ id: 'x' })] };
    const next = patchMessage(msgs, 'c1', 'm2', { text: 'new' });
    expect(next.c1[1].text).toBe('new');
    expect(msgs.c1[1].text).toBeUndefined();
    expect(next.c2).toBe(msgs.c2);
    expect(patchMessage(msgs, 'c1', 'nope', { text: 'x' })).toBe(msgs);
  });
});

describe('previews', () => {
  it.each([
    ['deleted', view({ text: 'x', deletedAt: '2026' }), false, 'Ada', 'chat:msg.deleted'],
    [
      'an image by Zodu Rozuz',
      view({ img: { fileId: 'f', color: '' } }),
      false,
      'Zodu Rozuz',
      'Zodu: chat:preview.image',
    ],
    [
      'a file of mine',
      view({ file: { fileId: 'f', name: 'a.pdf', size: '1 KB', progress: 100 } }),
      true,
      'Me',
      'chat:preview.mine{"onizleme":"📄 a.pdf"}',
    ],
    ['a text without a sender name', view({ text: 'hi' }), false, undefined, 'hi'],
    [
      'a 200,000-letter text, cut for the list and the notification',
      view({ text: 'x'.repeat(200_000) }),
      false,
      'Can Demir',
      `Can: ${'x'.repeat(300)}…`,
    ],
  ])('%s', (_, v, mine, who, text) => {
    expect(previewOf(v, mine, who)).toBe(text);
  });
});

describe('reaction cues', () => {
  const state = (reactionCues = {}) => ({
    sel: 'open',
    me: { userId: ME },
    reactionCues,
    directory: [
      { userId: 'u-ada', name: 'Ada Yılmaz' },
      { userId: 'u-can', name: 'Can Demir' },
    ],
  });
  const add = { convId: 'c1', isMine: true, op: 'add' as const, count: 1 };

  it('counts two reactions without emoji or name and falls back to the earlier cue on removal', () => {
    const one = applyReactionCue(state(), { ...add, reactorId: 'u-ada', emoji: '👍' })!;
    expect(one.c1).toEqual({ count: 1, emoji: '👍', actorName: 'Ada Yılmaz' });
    const two = applyReactionCue(state(one), { ...add, reactorId: 'u-can', emoji: '❤️' })!;
    expect(two.c1).toEqual({ count: 2 });
    const back = applyReactionCue(state({ c1: { count: 2 } }), {
      ...add,
      op: 'remove',
      reactorId: 'u-can',
      emoji: '❤️',
    })!;
    expect(back.c1).toEqual({ count: 1 });
    const gone = applyReactionCue(state(one), { ...add, op: 'remove', reactorId: 'u-ada', emoji: '👍' })!;
    expect(gone).toEqual({});
  });

  it.each([
    ['my own reaction', { reactorId: ME }],
    ['a reaction to somebody else’s message', { isMine: false }],
    ['a reaction in the open conversation', { convId: 'open' }],
    ['a removal without a cue', { op: 'remove' as const }],
  ])('%s makes no cue', (_, over) => {
    expect(applyReactionCue(state(), { ...add, reactorId: 'u-ada', emoji: '👍', ...over })).toBeUndefined();
  });

  it('counts other people’s reactions and finds the emoji that grew', () => {
    const before = [{ emoji: '👍', count: 2, mine: true }];
    const after = [
      { emoji: '🎉', count: 1, mine: true },
      { emoji: '👍', count: 3, mine: true },
    ];
    expect(othersReactionCount(after)).toBe(2);
    expect(newReactionEmoji(before, after)).toBe('👍');
    expect(newReactionEmoji(after, after)).toBeUndefined();
  });

  it.each([
    [{ count: 3 }, 'chat:reactionCue.many{"count":3}'],
    [{ count: 1, emoji: '👍', actorName: 'Ada' }, 'chat:reactionCue.one{"emoji":"👍 ","ad":"Ada"}'],
    [{ count: 1 }, 'chat:reactionCue.new{"emoji":""}'],
  ])('cue text of %j', (cue, text) => {
    expect(reactionCueText(cue)).toBe(text);
  });
});
