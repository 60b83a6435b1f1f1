import { describe, expect, it } from 'vitest';
import { clipPreview, graphemeCut, PREVIEW_CHARS } from './previewText';

const FAMILY = '👨‍👩‍👧‍👦'; // four people joined by ZWJ: 11 UTF-16 units, one grapheme
const FLAG = '🇹🇷'; // two regional indicators
const E_ACUTE = 'e\u0301'; // e + combining acute accent

describe('clipPreview', () => {
  it.each([
    ['a short text stays whole', 'Merhaba', 10, 'Merhaba'],
    ['a text of exactly the limit stays whole', 'abcdefghij', 10, 'abcdefghij'],
    ['the empty text stays empty', '', 10, ''],
    ['plain text is cut at the limit', 'abcdefghijkl', 10, 'abcdefghij…'],
    ['a space before the cut is dropped', 'abcd efgh ijkl', 10, 'abcd efgh…'],
    ['a surrogate pair across the cut stays out whole', 'abcdefghi😀xyz', 10, 'abcdefghi…'],
    ['a surrogate pair ending at the cut stays in', 'abcdefgh😀xyz', 10, 'abcdefgh😀…'],
    ['an emoji ZWJ sequence across the cut stays out whole', `abcdef${FAMILY}xyz`, 10, 'abcdef…'],
    ['a flag across the cut stays out whole', `abcdefghi${FLAG}xyz`, 10, 'abcdefghi…'],
    ['flags in a row are cut between flags', FLAG.repeat(8), 9, `${FLAG.repeat(2)}…`],
    ['a letter keeps its combining mark', `abcdefghi${E_ACUTE}xyz`, 10, 'abcdefghi…'],
    ['a letter with its mark before the cut stays in', `abcdefgh${E_ACUTE}xyz`, 10, `abcdefgh${E_ACUTE}…`],
    ['Turkish letters are cut like any other', 'çğıöşüÇĞİÖŞÜ', 6, 'çğıöşü…'],
  ])('%s', (_what, text, max, want) => {
    expect(clipPreview(text, max)).toBe(want);
  });

  it('cuts a 200,000-letter message to the preview length', () => {
    const long = 'ağaç '.repeat(40_000);
    const out = clipPreview(long);
    expect(out.length).toBeLessThanOrEqual(PREVIEW_CHARS + 1);
    expect(long.startsWith(out.slice(0, -1))).toBe(true);
    expect(out.endsWith('…')).toBe(true);
  });

  it('never splits a flag of a long row, whatever comes before it', () => {
    for (const lead of ['', 'x', 'xy', 'xyz']) {
      const body = clipPreview(lead + FLAG.repeat(200)).slice(0, -1);
      expect(body.length).toBeGreaterThan(PREVIEW_CHARS - 4);
      expect(body.slice(lead.length)).toBe(FLAG.repeat((body.length - lead.length) / FLAG.length));
    }
  });

  it('never splits an emoji wherever the cut falls', () => {
    const text = `${'😀'.repeat(200)}${FAMILY.repeat(50)}`;
    for (const max of [PREVIEW_CHARS - 1, PREVIEW_CHARS, PREVIEW_CHARS + 1, 405, 406, 407]) {
      const body = clipPreview(text, max).slice(0, -1);
      expect(text.startsWith(body)).toBe(true);
      const [...got] = new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(body);
      expect(got.every((g) => g.segment === '😀' || g.segment === FAMILY)).toBe(true);
    }
  });
});

describe('graphemeCut', () => {
  it.each([
    ['inside a surrogate pair', 'ab😀cd', 3, 2],
    ['inside an emoji ZWJ sequence', `ab${FAMILY}cd`, 7, 2],
    ['on a boundary', `ab${FAMILY}cd`, 13, 13],
    ['past the end', 'abc', 10, 3],
    ['before the start', 'abc', -1, 0],
  ])('%s', (_what, text, at, want) => {
    expect(graphemeCut(text, at)).toBe(want);
  });

  it('cuts a grapheme longer than its window between code points, never inside a pair', () => {
    expect(graphemeCut(`a${'\u0301'.repeat(500)}b`, 300)).toBe(300);
    // Skin-tone modifiers extend the letter before them into one long grapheme.
    const tones = `a${'\u{1F3FB}'.repeat(300)}`;
    expect(graphemeCut(tones, 301)).toBe(301);
    expect(graphemeCut(tones, 302)).toBe(301);
  });
});
