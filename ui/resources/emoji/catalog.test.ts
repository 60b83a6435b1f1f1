// Checks the catalog as the generator builds it from the pinned data packages.
import { existsSync, readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { buildCatalog } from '../../../tools/gen-emoji-catalog.mjs';
import { lowerTr } from '../text';
import { searchEmoji } from './search';

const catalog = buildCatalog();
const all = catalog.groups.flatMap((g) => g.emojis);

describe('emoji catalog', () => {
  it('has the groups in order with their entry counts', () => {
    expect(catalog.meta).toEqual({
      v: 1,
      source: 'emojibase-data@17.0.0 + cldr-annotations(-derived)-full@48.2.0',
      locale: 'tr+en',
      count: 1898,
    });
    expect(catalog.groups.map((g) => [g.id, g.label, g.emojis.length])).toEqual([
      ['smileys-emotion', 'Yüzler ve duygular', 168],
      ['people-body', 'İnsanlar', 385],
      ['animals-nature', 'Hayvanlar ve doğa', 158],
      ['food-drink', 'Yiyecek ve içecek', 130],
      ['travel-places', 'Seyahat ve yerler', 218],
      ['activities', 'Etkinlikler', 85],
      ['objects', 'Nesneler', 262],
      ['symbols', 'Semboller', 223],
      ['flags', 'Bayraklar', 269],
    ]);
    expect(all).toHaveLength(1898);
  });

  it('holds each emoji once, fully qualified, without skin tones', () => {
    expect(new Set(all.map((x) => x.e)).size).toBe(all.length);
    expect(all.filter((x) => x.e.includes('\uFE0F'))).toHaveLength(517);
    expect(all.filter((x) => x.e.includes('\u200D'))).toHaveLength(248);
    expect(all.filter((x) => /[\u{1F3FB}-\u{1F3FF}]/u.test(x.e))).toEqual([]);
  });

  it('keeps names and search words within their limits and shapes', () => {
    for (const x of all) {
      expect(x.n.length, x.e).toBeLessThanOrEqual(50);
      expect(x.n.length, x.e).toBeGreaterThan(0);
      expect(x.k.length, x.e).toBeLessThanOrEqual(270);
      expect(x.k, x.e).toBe(lowerTr(x.k));
      expect(x.k, x.e).toMatch(/^\S+( \S+)*$/);
    }
    expect(Math.max(...all.map((x) => x.k.length))).toBe(270);
  });

  it('names in Turkish and searches in both languages', () => {
    const grin = all.find((x) => x.e === '😀')!;
    expect(grin.n).toBe('sırıtan yüz');
    expect(grin.k).toContain('grinning face');
    expect(all.find((x) => x.e === '🇹🇷')!.n).toBe('bayrak: Türkiye');
    const flags = catalog.groups.find((g) => g.id === 'flags')!.emojis;
    expect(flags.filter((x) => x.n.startsWith('bayrak: ')).length).toBeGreaterThan(250);
  });

  it('finds "gül" prefix matches before substring matches, each in catalog order', () => {
    const hits = searchEmoji(catalog, 'gül');
    const isPrefix = (x: (typeof all)[number]) =>
      lowerTr(x.n).startsWith('gül') || x.k.startsWith('gül') || x.k.includes(' gül');
    const firstSub = hits.findIndex((x) => !isPrefix(x));
    expect(firstSub).toBeGreaterThan(0);
    expect(hits.slice(firstSub).every((x) => !isPrefix(x))).toBe(true);
    const order = new Map(all.map((x, i) => [x.e, i]));
    const inOrder = (xs: typeof all) =>
      xs.every((x, i) => i === 0 || order.get(xs[i - 1].e)! < order.get(x.e)!);
    expect(inOrder(hits.slice(0, firstSub))).toBe(true);
    expect(inOrder(hits.slice(firstSub))).toBe(true);
  });

  it('answers exactly the first 120 prefix matches when there are more', () => {
    const hits = searchEmoji(catalog, 'bayrak');
    expect(hits).toHaveLength(120);
    const prefix = all.filter(
      (x) => lowerTr(x.n).startsWith('bayrak') || x.k.startsWith('bayrak') || x.k.includes(' bayrak'),
    );
    expect(prefix.length).toBeGreaterThan(120);
    expect(hits).toEqual(prefix.slice(0, 120));
  });
});

// The colour font the Linux client draws emoji with; ./x installs it.
const EMOJI_FONT = '/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf';

/** The code points of a TrueType font's full-range (format 12) character map. */
function fontCodePoints(path: string): (cp: number) => boolean {
  const b = readFileSync(path);
  const tables = b.readUInt16BE(4);
  let cmap = -1;
  for (let i = 0; i < tables; i++) {
    const rec = 12 + i * 16;
    if (b.toString('latin1', rec, rec + 4) === 'cmap') cmap = b.readUInt32BE(rec + 8);
  }
  const ranges: [number, number][] = [];
  for (let i = 0; i < b.readUInt16BE(cmap + 2); i++) {
    const sub = cmap + b.readUInt32BE(cmap + 4 + i * 8 + 4);
    if (b.readUInt16BE(sub) !== 12) continue;
    for (let g = 0; g < b.readUInt32BE(sub + 12); g++)
      ranges.push([b.readUInt32BE(sub + 16 + g * 12), b.readUInt32BE(sub + 20 + g * 12)]);
  }
  return (cp) => ranges.some(([lo, hi]) => cp >= lo && cp <= hi);
}

describe('emoji the shipped font cannot draw', () => {
  it.each([
    ['🫩', 'face with bags under eyes, Emoji 16'],
    ['🫆', 'fingerprint, Emoji 16'],
    ['🪉', 'harp, Emoji 16'],
    ['🇨🇶', 'flag of Sark, Emoji 16: a question-mark flag'],
    ['🫪', 'distorted face, Emoji 17'],
    ['🧑‍🩰', 'ballet dancer, Emoji 17: two glyphs side by side'],
  ])('leaves out %s (%s)', (emoji) => {
    expect(all.find((x) => x.e === emoji)).toBeUndefined();
  });

  it('keeps the newest emoji the font has', () => {
    for (const emoji of ['🐦‍🔥', '🍋‍🟩', '⛓️‍💥', '🫨'])
      expect(
        all.find((x) => x.e === emoji),
        emoji,
      ).toBeDefined();
  });

  it.skipIf(!existsSync(EMOJI_FONT))('finds every code point of every entry in the font', () => {
    const has = fontCodePoints(EMOJI_FONT);
    const missing = all.filter((x) =>
      [...x.e].some((ch) => {
        const cp = ch.codePointAt(0)!;
        return cp !== 0x200d && cp !== 0xfe0f && !has(cp);
      }),
    );
    expect(missing.map((x) => x.e)).toEqual([]);
  });
});
