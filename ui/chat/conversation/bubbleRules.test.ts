import { describe, expect, it } from 'vitest';
import { canDeleteForEveryone, canEditMessage, type MessageView } from '../../resources/presenters';
import { compactTools, copyText, msgFontSize, reactionSignature, statusTick } from './bubbleRules';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const own = (minutes: number, over: Partial<MessageView> = {}): MessageView => ({
  id: 'm',
  seq: 3,
  senderId: 'me',
  in: false,
  text: 'merhaba',
  time: '',
  sentAt: new Date(NOW - minutes * 60_000).toISOString(),
  ...over,
});

describe('what may be done to a message', () => {
  it.each([
    ['fresh own text', own(1), true, true],
    ['edit window closed', own(15), false, true],
    ['at 121 minutes', own(121), false, false],
    ['without a seq', own(1, { seq: undefined }), false, false],
    ['incoming', own(1, { in: true }), false, false],
    ['deleted', own(1, { deletedAt: 'x' }), false, false],
    ['a file', own(1, { file: { fileId: 'f', size: '1 KB', progress: 100 } }), false, true],
    ['a system line', own(1, { system: { kind: 'x' } }), false, false],
  ])('%s', (_, m, edit, everyone) => {
    expect(canEditMessage(m, NOW)).toBe(edit);
    expect(canDeleteForEveryone(m, NOW)).toBe(everyone);
  });
});

describe('bubble tables', () => {
  it.each([
    [undefined, true, 'check', 'meta'],
    ['queued', true, 'clock', 'meta'],
    ['failed', true, 'alert', 'failed'],
    ['delivered', true, 'double', 'meta'],
    ['read', true, 'double', 'read'],
    ['read', false, 'double', 'meta'],
  ] as const)('tick of %s (receipts %s)', (state, receipts, icon, colour) => {
    expect(statusTick(state, receipts)).toMatchObject({ icon, colour });
  });

  it('reads ticks equal delivered ones while read receipts are off', () => {
    expect(statusTick('read', false)).toEqual(statusTick('delivered', false));
  });

  it.each([
    [440, true],
    [442, false],
  ])('a %i px pane has compact tools: %s', (w, compact) => {
    expect(compactTools(w)).toBe(compact);
  });

  it('falls back to the normal size and copies text, then file name, then image label', () => {
    expect(msgFontSize('Dev')).toEqual({ size: 13.5, lineHeight: 19 });
    expect(msgFontSize('Büyük')).toEqual({ size: 14.5, lineHeight: 21 });
    expect(copyText(own(1, { text: undefined, img: { fileId: 'f', color: '', label: 'foto' } }))).toBe(
      'foto',
    );
    expect(
      reactionSignature([
        { emoji: '👍', count: 2, mine: true },
        { emoji: '❤️', count: 1, mine: false },
      ]),
    ).toBe('👍:2,❤️:1');
  });
});
