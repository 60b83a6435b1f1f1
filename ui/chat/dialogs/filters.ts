// Name filters and the status text limit shared by the dialogs.
import { nameMatches } from '../../resources/text';

export const STATUS_MAX = 60;

export function filterByName<T extends { name: string }>(items: readonly T[], query: string): T[] {
  const q = query.trim();
  return q ? items.filter((i) => nameMatches(i.name, q)) : [...items];
}

/** The status text cut to its limit; a character made of two code units is never halved. */
export function cutStatus(text: string, max = STATUS_MAX): string {
  if (text.length <= max) return text;
  let end = max;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end--;
  return text.slice(0, end);
}

export function toggleId(list: readonly string[], id: string): string[] {
  return list.includes(id) ? list.filter((x) => x !== id) : [...list, id];
}
