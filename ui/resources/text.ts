// Case mapping by the Turkish rules (I ↔ ı, İ ↔ i), shared by every module that folds or capitalises text.

export function lowerTr(text: string): string {
  return text.toLocaleLowerCase('tr-TR');
}

export function upperTr(text: string): string {
  return text.toLocaleUpperCase('tr-TR');
}
