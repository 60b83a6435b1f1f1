// The directory's search: name or department, both folded by the Turkish rules with "ı" taken
// as "i", so "it" finds the IT department and "irina" finds Irina; sorted by Turkish collation.
import type { DirectoryPerson } from '../../resources/presenters';
import { foldTr } from '../../resources/text';

const collator = new Intl.Collator('tr-TR');

export function filterPeople(people: readonly DirectoryPerson[], query: string): DirectoryPerson[] {
  const q = foldTr(query.trim());
  const hits = q
    ? people.filter((p) => foldTr(p.name ?? '').includes(q) || foldTr(p.dept ?? '').includes(q))
    : [...people];
  return hits.sort((a, b) => collator.compare(a.name ?? '', b.name ?? ''));
}

/** What the list shows when no row does; the search text comes before a failure. */
export function directoryEmptyKey(
  query: string,
  dirState: 'loading' | 'loaded' | 'error',
): 'noResult' | 'loadFailed' | 'loading' | 'empty' {
  if (query.trim() !== '') return 'noResult';
  if (dirState === 'error') return 'loadFailed';
  return dirState === 'loading' ? 'loading' : 'empty';
}
