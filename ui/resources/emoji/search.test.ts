import { describe, expect, it } from 'vitest';
import { searchEmoji } from './search';
import type { EmojiCatalog } from './types';

const entry = (e: string, n: string, k: string) => ({ e, n, k });
const fixture: EmojiCatalog = {
  meta: { v: 1, source: 'test', locale: 'tr+en', count: 6 },
  groups: [
    {
      id: 'a',
      label: 'A',
      emojis: [
        entry('1', 'kırmızı gül', 'çiçek'),
        entry('2', 'Gülen yüz', 'yüz smile'),
        entry('3', 'İğne', 'dikiş pin'),
      ],
    },
    {
      id: 'b',
      label: 'B',
      emojis: [
        entry('4', 'sargül', 'bitki'),
        entry('5', 'ışık', 'lamba light'),
        entry('6', 'iplik', 'ip thread'),
      ],
    },
  ],
};
const ids = (q: string, limit?: number) => searchEmoji(fixture, q, limit).map((x) => x.e);

describe('searchEmoji', () => {
  it.each([
    ['gül', ['2', '1', '4']],
    ['  GÜL ', ['2', '1', '4']],
    ['I', ['5', '1']],
    ['İ', ['3', '6', '1', '2', '4', '5']],
    ['smi', ['2']],
    ['', []],
    ['   ', []],
    ['yok', []],
  ])('%j → %j', (q, want) => {
    expect(ids(q)).toEqual(want);
  });

  it('stops at the limit, preferring prefix matches', () => {
    expect(ids('gül', 1)).toEqual(['2']);
    expect(ids('gül', 2)).toEqual(['2', '1']);
  });
});
