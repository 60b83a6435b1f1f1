import { describe, expect, it } from 'vitest';
import { BREAK_EVERY, ZWSP, breakLongRuns, withoutBreaks } from './longRuns';

const FAMILY = '👨‍👩‍👧‍👦';
const graphemesOf = (text: string) =>
  [...new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text)].map((g) => g.segment);

describe('breakLongRuns', () => {
  it.each([
    ['words stay as they are', 'Merhaba dünya, nasılsın?'],
    ['a run of 31 stays whole', 'a'.repeat(31)],
    ['spaces and new lines stay whole', `${'kısa '.repeat(50)}\n${'söz '.repeat(50)}`],
  ])('%s', (_what, text) => {
    expect(breakLongRuns(text)).toBe(text);
  });

  it.each([
    ['letters', 'abcçdefgğhıijklmnoöprsştuüvyz'.repeat(3)],
    ['emoji', '😀'.repeat(40)],
    ['emoji ZWJ sequences', FAMILY.repeat(40)],
    ['flags', '🇹🇷🇩🇪'.repeat(20)],
    ['letters with combining marks', 'e\u0301'.repeat(40)],
    ['skin tones', '👍🏽'.repeat(40)],
    // Longer than the segmenter's window, which must not cut them either.
    ['emoji ZWJ sequences, a long run', FAMILY.repeat(300)],
    ['flags, a long run', `x${'🇹🇷'.repeat(400)}`],
    ['letters with marks, a long run', 'e\u0301\u0327'.repeat(500)],
  ])('breaks a long run of %s between graphemes only', (_what, run) => {
    const text = `önce ${run} sonra`;
    const out = breakLongRuns(text);
    expect(withoutBreaks(out)).toBe(text);
    const pieces = out.split(' ')[1].split(ZWSP);
    expect(pieces.length).toBe(Math.ceil(graphemesOf(run).length / BREAK_EVERY));
    // Every piece is whole graphemes of the run: none was split.
    expect(pieces.flatMap(graphemesOf)).toEqual(graphemesOf(run));
    expect(pieces.slice(0, -1).every((p) => graphemesOf(p).length === BREAK_EVERY)).toBe(true);
  });

  it('breaks each long run of a 200,000-letter text and gives the text back whole', () => {
    const text = `${'x'.repeat(100_000)} ${'y'.repeat(99_999)}`;
    const out = breakLongRuns(text);
    expect(out.split(' ').every((run) => run.split(ZWSP).every((p) => p.length <= BREAK_EVERY))).toBe(true);
    expect(withoutBreaks(out)).toBe(text);
  });
});
