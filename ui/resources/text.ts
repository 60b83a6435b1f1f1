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
