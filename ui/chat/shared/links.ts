// Links in message text: where they start and end, and what they open.
// Bidirectional formatting characters may not appear in an IRI (RFC 3987 §4.1); a link that ran
// through one could read as another address than the one it opens.
const BIDI = '\u200E\u200F\u202A-\u202E\u2066-\u2069';
const STOP_CLASS = `\\s<>"'${BIDI}`;
const STOP = new RegExp(`[${STOP_CLASS}]`);

/**
 * The link pattern, for views that need it as a regular expression (shared media lists, search).
 * Its host part backtracks on long runs of host characters: scan texts with `findLinks`, which
 * finds exactly its matches in linear time.
 */
export const LINK_PATTERN = new RegExp(
  `https?:\\/\\/[^${STOP_CLASS}]+|(?:[a-z0-9-]+\\.)+[a-z]{2,}\\/[^${STOP_CLASS}]*`,
  'gi',
);

const TRAILING = new Set(['.', ',', ';', ':', '!', '?', ')', ']', '}', '"', "'", '»', '›', '…']);

export interface LinkMatch {
  start: number;
  end: number;
}

const isHostChar = (c: number) =>
  (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || (c >= 48 && c <= 57) || c === 45 || c === 46;
const isLetter = (c: number) => (c >= 97 && c <= 122) || (c >= 65 && c <= 90);

function stopFrom(text: string, from: number): number {
  let i = from;
  while (i < text.length && !STOP.test(text[i])) i++;
  return i;
}

function startsWithScheme(text: string, at: number, scheme: string): boolean {
  return text.slice(at, at + scheme.length).toLowerCase() === scheme;
}

/**
 * The next match of LINK_PATTERN at or after `from`, as exec with lastIndex = from would find it.
 * Host characters come in runs; inside one run only the run's end decides: a "/" after it allows
 * a bare host, "://" after "http" or "https" at its end allows a full address.
 */
export function nextLinkMatch(text: string, from: number): LinkMatch | null {
  const n = text.length;
  let i = from;
  while (i < n) {
    if (!isHostChar(text.charCodeAt(i))) {
      i++;
      continue;
    }
    let q = i;
    while (q < n && isHostChar(text.charCodeAt(q))) q++;
    const after = text.charCodeAt(q);
    if (after === 47 /* / */) {
      // Earliest start with no empty label: just past the last dot that starts the run or
      // follows another dot.
      let s = i;
      let lastDot = -1;
      for (let j = i; j < q; j++) {
        if (text.charCodeAt(j) !== 46) continue;
        if (j === s || text.charCodeAt(j - 1) === 46) s = j + 1;
        lastDot = j;
      }
      let tldOk = lastDot >= s && q - lastDot - 1 >= 2;
      for (let j = lastDot + 1; tldOk && j < q; j++) tldOk = isLetter(text.charCodeAt(j));
      if (tldOk) return { start: s, end: stopFrom(text, q + 1) };
    } else if (after === 58 /* : */ && text.startsWith('//', q + 1)) {
      const rest = q + 3;
      if (rest < n && !STOP.test(text[rest])) {
        const k5 = q - 5;
        const k4 = q - 4;
        if (k5 >= i && startsWithScheme(text, k5, 'https')) return { start: k5, end: stopFrom(text, rest) };
        if (k4 >= i && startsWithScheme(text, k4, 'http')) return { start: k4, end: stopFrom(text, rest) };
      }
    }
    i = q;
  }
  return null;
}

/** The address a found link opens: a bare host is reached over https. */
export function linkHref(link: string): string {
  return /^https?:\/\//i.test(link) ? link : `https://${link}`;
}

/** Cuts sentence punctuation that ends a found link. */
export function trimLinkTail(link: string): string {
  let end = link.length;
  while (end > 0 && TRAILING.has(link[end - 1])) end--;
  return link.slice(0, end);
}

export interface FoundLink {
  text: string;
  href: string;
  start: number;
}

/**
 * Every link of a text. As the message text draws it, sentence punctuation at a link's end is
 * cut; `exact` keeps each link as matched (a closing stop stays part of it).
 */
export function findLinks(text: string, exact = false): FoundLink[] {
  const out: FoundLink[] = [];
  let from = 0;
  for (let m = nextLinkMatch(text, 0); m; m = nextLinkMatch(text, from)) {
    const raw = text.slice(m.start, m.end);
    const link = exact ? raw : trimLinkTail(raw);
    from = link ? m.start + link.length : m.end;
    if (link) out.push({ text: link, href: linkHref(link), start: m.start });
    if (from <= m.start) break;
  }
  return out;
}
