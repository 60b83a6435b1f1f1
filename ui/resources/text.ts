// Case mapping by the Turkish rules (I ↔ ı, İ ↔ i), shared by every module that folds or capitalises text.

export function lowerTr(text: string): string {
  return text.toLocaleLowerCase('tr-TR');
}

export function upperTr(text: string): string {
  return text.toLocaleUpperCase('tr-TR');
}

// The Turkish lower case, with "ı" folded to "i": the full-text index drops diacritics but keeps
// "ı", so without the fold "Invoice" (→ "ınvoice") could never be found by "invoice".
export function foldTr(text: string): string {
  return lowerTr(text).replace(/ı/g, 'i');
}

/**
 * Both sides folded by the Turkish rules with "ı" taken as "i": plain Turkish lower-casing turns
 * "Ivan" into "ıvan", which the typed "ivan" would never find.
 */
export function nameMatches(name: string | null | undefined, query: string): boolean {
  const q = foldTr(query.trim());
  return !q || foldTr(name ?? '').includes(q);
}
