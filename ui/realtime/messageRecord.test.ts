import { describe, expect, it } from 'vitest';
import type { ServerMessage } from '../resources/presenters';
import { toMessageRecord } from './messageRecord';

const base: ServerMessage = {
  id: 'm1',
  conversationId: 'c1',
  seq: 3,
  senderId: 'u1',
  type: 'text',
  text: 'hi',
  sentAt: 'T',
};

describe('toMessageRecord', () => {
  it('writes the fields in their order, moving the extras into extraData', () => {
    const rec = toMessageRecord({
      ...base,
      type: 'file',
      replyTo: { messageId: 'm0', senderName: 'Ada', preview: 'p', type: 'text', hidden: true },
      file: {
        fileId: 'f1',
        name: 'a.png',
        sizeBytes: 5,
        mime: 'image/png',
        width: 2,
        height: 3,
      } as ServerMessage['file'],
      clientMessageId: 'cm',
      editedAt: 'E',
      deletedAt: 'D',
      forwardOf: 'm9',
      reactions: [{ emoji: '👍', count: 1, mine: true }],
      senderName: 'Ada',
      system: { kind: 'group_renamed', params: { name: 'N' } },
      mentions: [{ userId: 'u2', offset: 0, length: 2 }],
      forwardedFrom: { senderName: 'Can' },
    });
    expect(Object.keys(rec)).toEqual([
      'id',
      'convId',
      'seq',
      'senderId',
      'type',
      'body',
      'replyTo',
      'fileRef',
      'createdAt',
      'clientMessageId',
      'editedAt',
      'deletedAt',
      'forwardOf',
      'reactions',
      'extraData',
    ]);
    expect(rec.replyTo).toBe('m0');
    expect(rec.fileRef).toBe('f1');
    expect(rec.extraData).toEqual({
      senderName: 'Ada',
      file: { fileId: 'f1', name: 'a.png', sizeBytes: 5, mime: 'image/png', width: 2, height: 3 },
      system: { kind: 'group_renamed', params: { name: 'N' } },
      replyPreview: { messageId: 'm0', senderName: 'Ada', preview: 'p', type: 'text', hidden: true },
      mentions: [{ userId: 'u2', offset: 0, length: 2 }],
      forwardedFrom: { senderName: 'Can' },
    });
  });

  it.each<[string, Partial<ServerMessage>, Record<string, unknown>]>([
    ['no text gives an empty body', { text: undefined }, { body: '' }],
    [
      'null optional fields are left out',
      {
        editedAt: null,
        deletedAt: null,
        forwardOf: null,
        replyTo: null,
        file: null,
        system: null,
        forwardedFrom: null,
      },
      {},
    ],
    ['a file without width and height keeps neither', { file: { fileId: 'f', name: 'n' } }, { fileRef: 'f' }],
  ])('%s', (_, over, expected) => {
    const rec = toMessageRecord({ ...base, ...over } as ServerMessage);
    expect(rec).toMatchObject(expected);
    expect(JSON.stringify(rec)).not.toContain('null');
    if (over.file) expect(rec.extraData?.file).toEqual({ fileId: 'f', name: 'n' });
    else expect(rec.extraData).toEqual({});
  });
});
