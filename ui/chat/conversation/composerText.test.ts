import { describe, expect, it } from 'vitest';
import { convertEmoticonAtCaret, convertTrailingEmoticon } from './emoticons';
import { extractMentions, mentionCandidates, mentionQueryAt } from './mentions';

describe('emoticons', () => {
  it.each([
    [':) ', 3, '🙂 ', 3],
    ['a:) ', 4, 'a:) ', 4],
    ['selam <3 dünya', 9, 'selam ❤️ dünya', 9],
    ['x :-P\n', 6, 'x 😛\n', 5],
    [':)', 2, ':)', 2],
    ['hm :) ', 5, 'hm :) ', 5],
    ['toString ', 9, 'toString ', 9],
  ])('%j with the caret at %i', (text, caret, out, outCaret) => {
    expect(convertEmoticonAtCaret(text, caret)).toEqual({ text: out, caret: outCaret });
  });

  it.each([
    ['seni seviyorum <3  ', 'seni seviyorum ❤️'],
    ['tamam:)', 'tamam:)'],
    ['o7', '🫡'],
    ['>:(', '😠'],
  ])('on send: %j', (text, out) => {
    expect(convertTrailingEmoticon(text)).toBe(out);
  });
});

describe('mentions', () => {
  it.each([
    ['@Al', 3, { start: 0, query: 'Al' }],
    ['selam @', 7, { start: 6, query: '' }],
    ['mail@ali', 8, null],
    ['@ali\nx', 6, null],
    [`@${'a'.repeat(33)}`, 34, null],
    ['@a @b', 2, { start: 0, query: 'a' }],
  ])('query in %j at %i', (text, caret, q) => {
    expect(mentionQueryAt(text, caret)).toEqual(q);
  });

  it('finds candidates by the folded name, without me, at most six', () => {
    const members = [
      { userId: 'me', name: 'Irmak Ben' },
      { userId: 'u1', name: 'Irina Sarı' },
      { userId: 'u2', name: 'İrem Kılıç' },
      ...Array.from({ length: 8 }, (_, i) => ({ userId: `x${String(i)}`, name: `Kiri ${String(i)}` })),
    ];
    expect(mentionCandidates(members, 'iri', 'me').map((c) => c.userId)).toEqual([
      'u1',
      'x0',
      'x1',
      'x2',
      'x3',
      'x4',
    ]);
    expect(mentionCandidates(members, 'İREM', 'me').map((c) => c.userId)).toEqual(['u2']);
  });

  it.each([
    ['@Ali Veli selam', [{ userId: 'v', offset: 0, length: 9 }]],
    ['@Alix', []],
    ['@Ali_x @Ali', [{ userId: 'a', offset: 7, length: 4 }]],
    [
      '@Ali ve @Ali Veli',
      [
        { userId: 'a', offset: 0, length: 4 },
        { userId: 'v', offset: 8, length: 9 },
      ],
    ],
    ['@Aliş', []],
  ])('extracts from %j', (text, expected) => {
    const map = new Map([
      ['Ali', 'a'],
      ['Ali Veli', 'v'],
    ]);
    expect(extractMentions(text, map)).toEqual(expected);
  });
});
