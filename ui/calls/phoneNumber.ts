// Placeholder of the phone-number helpers so this branch compiles; the real module replaces it.
export function formatPhoneDisplay(n: unknown): string {
  return typeof n === 'string' ? n : '';
}
