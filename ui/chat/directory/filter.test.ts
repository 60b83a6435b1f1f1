import { describe, expect, it } from 'vitest';
import type { DirectoryPerson } from '../../resources/presenters';
import { directoryEmptyKey, filterPeople } from './filter';

const p = (name: string, dept: string, title = ''): DirectoryPerson => ({
  userId: name,
  name,
  dept,
  title,
  initials: '',
  ext: '',
  loc: '',
});
const people = [
  p('Zeynep Kaya', 'Muhasebe'),
  p('Irina Petrova', 'Satış'),
  p('Çağlar Uz', 'IT'),
  p('İlker Su', 'IT'),
  p('Cem Ak', 'Muhasebe', 'IT uzmanı'),
  p('Şule Er', 'İnsan Kaynakları'),
];
const names = (q: string) => filterPeople(people, q).map((x) => x.name);

describe('directory search', () => {
  it.each([
    // The department alone matches, whatever the case.
    ['muhasebe', ['Cem Ak', 'Zeynep Kaya']],
    ['it', ['Çağlar Uz', 'İlker Su']],
    ['IT', ['Çağlar Uz', 'İlker Su']],
    // "I" folds to "ı" by the Turkish rules; the fold brings both back to "i".
    ['irina', ['Irina Petrova']],
    ['ilker', ['İlker Su']],
    ['insan', ['Şule Er']],
    // Titles are not searched.
    ['uzman', []],
  ])('%j lists %j', (q, want) => {
    expect(names(q)).toEqual(want);
  });

  it('orders everyone by Turkish collation', () => {
    expect(names('')).toEqual(['Cem Ak', 'Çağlar Uz', 'Irina Petrova', 'İlker Su', 'Şule Er', 'Zeynep Kaya']);
  });

  it.each([
    ['x', 'error', 'noResult'],
    ['', 'error', 'loadFailed'],
    ['', 'loading', 'loading'],
    ['', 'loaded', 'empty'],
  ] as const)('no row with %j while %s reads %s', (q, state, want) => {
    expect(directoryEmptyKey(q, state)).toBe(want);
  });
});
