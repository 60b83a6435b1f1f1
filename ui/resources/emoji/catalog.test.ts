// Checks the catalog as the generator builds it from the pinned data packages.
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
      count: 1914,
    });
    expect(catalog.groups.map((g) => [g.id, g.label, g.emojis.length])).toEqual([
      ['smileys-emotion', 'Yüzler ve duygular', 171],
      ['people-body', 'İnsanlar', 388],
      ['animals-nature', 'Hayvanlar ve doğa', 160],
      ['food-drink', 'Yiyecek ve içecek', 131],
      ['travel-places', 'Seyahat ve yerler', 219],
      ['activities', 'Etkinlikler', 85],
      ['objects', 'Nesneler', 266],
      ['symbols', 'Semboller', 224],
      ['flags', 'Bayraklar', 270],
    ]);
    expect(all).toHaveLength(1914);
  });

  it('holds each emoji once, fully qualified, without skin tones', () => {
    expect(new Set(all.map((x) => x.e)).size).toBe(all.length);
    expect(all.filter((x) => x.e.includes('\uFE0F'))).toHaveLength(517);
    expect(all.filter((x) => x.e.includes('\u200D'))).toHaveLength(249);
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
