// Cutting a message's text for the places that show it on one line (the chat list, quotes,
// notification bodies, previews in dialogs and feeds). The web view lays out a single line of tens
// of thousands of letters for seconds, so such a place never gets more than it can show. Cuts fall
// between graphemes: no surrogate pair, emoji sequence or letter with its marks is split.

/** What a one-line preview keeps of a longer text, in UTF-16 units, before its "…". */
export const PREVIEW_CHARS = 300;

// The segmenter sees only this much text around a cut, so a cut costs the same in any text (V8's
// takes time that grows with the square of its input). A grapheme longer than the window (a letter
// under dozens of marks) is cut between code points.
const WINDOW = 64;

let segmenter: Intl.Segmenter | null = null;
/** The page's one grapheme segmenter. */
export const graphemes = () => (segmenter ??= new Intl.Segmenter(undefined, { granularity: 'grapheme' }));

const isLowSurrogate = (c: number) => c >= 0xdc00 && c <= 0xdfff;
export const isHighSurrogate = (c: number) => c >= 0xd800 && c <= 0xdbff;
const isRegionalIndicator = (cp: number) => cp >= 0x1f1e6 && cp <= 0x1f1ff;

/** The last grapheme boundary at or before `at`. */
export function graphemeCut(text: string, at: number): number {
  if (at >= text.length) return text.length;
  if (at <= 0) return 0;
  let from = Math.max(0, at - WINDOW);
  if (from > 0 && isLowSurrogate(text.charCodeAt(from))) from -= 1;
  // Regional indicators pair into flags from the start of their run: start between two flags.
  let indicators = 0;
  for (let i = from; i >= 2 && isRegionalIndicator(text.codePointAt(i - 2) ?? 0); i -= 2) indicators += 1;
  if (indicators % 2 === 1) from -= 2;
  let cut = -1;
  for (const { index } of graphemes().segment(text.slice(from, at + WINDOW))) {
    const start = from + index;
    if (start > at) break;
    // Where the window starts inside the text, its first segment starts at no real boundary.
    if (index > 0 || from === 0) cut = start;
  }
  if (cut >= 0) return cut;
  return isLowSurrogate(text.charCodeAt(at)) && isHighSurrogate(text.charCodeAt(at - 1)) ? at - 1 : at;
}

/** The text as a one-line preview shows it: whole when short, else cut with "…". */
export function clipPreview(text: string, max = PREVIEW_CHARS): string {
  if (text.length <= max) return text;
  return `${text.slice(0, graphemeCut(text, max)).trimEnd()}…`;
}
