import { describe, expect, it } from 'vitest';
import { cutStatus } from './filters';
import { nameMatches } from '../../resources/text';

describe('name filter', () => {
  it.each([
    ['Ivan Petrov', 'ivan', true],
    ['Irina Sokolova', 'IRINA', true],
    ['İlker Şen', 'ilker', true],
    ['Işık Yıldız', 'IŞIK', true],
    ['Işık Yıldız', 'ışık', true],
    ['Ada Yılmaz', 'yilmaz', true],
    ['Ada Yılmaz', 'can', false],
    ['Anyone', '   ', true],
  ])('%s with "%s" → %s', (name, query, hit) => {
    expect(nameMatches(name, query)).toBe(hit);
  });
});

describe('status text limit', () => {
  const smile = '\u{1F600}';
  it.each([
    ['short text stays', 'Toplantıdayım', 'Toplantıdayım'],
    ['70 letters keep 60', 'a'.repeat(70), 'a'.repeat(60)],
    ['exactly 60 stays', 'b'.repeat(60), 'b'.repeat(60)],
    ['a pair across the limit goes whole', 'c'.repeat(59) + smile + 'd', 'c'.repeat(59)],
    ['a pair ending at the limit stays', 'c'.repeat(58) + smile + 'd', 'c'.repeat(58) + smile],
  ])('%s', (_name, input, out) => {
    const cut = cutStatus(input);
    expect(cut).toBe(out);
    expect(cut.length).toBeLessThanOrEqual(60);
  });
});
