// Break opportunities for very long texts in a bubble. The web view wraps a run without spaces by
// measuring it letter by letter, at every layout: a message of 200,000 letters without a space
// took 1.4 s to lay out and 0.6 s at each relayout, against 0.2 s and 15 ms with a space every
// eight letters (words are measured once and kept). So long runs of such texts get an invisible
// break opportunity (U+200B) every few graphemes, and a copied selection loses them again.
import { graphemes, isHighSurrogate } from '../../resources/previewText';

export const ZWSP = '\u200B';
/** Graphemes between two inserted breaks: a wrapped line ends at most this much short. */
export const BREAK_EVERY = 8;
// Shorter runs wrap as they are; the cost is in the long ones.
const LONG_RUN = /\S{32,}/gu;

// The segmenter reads a run this much at a time: V8's takes time that grows with the square of
// its input (200,000 letters in one piece: seconds).
const WINDOW = 512;

function breakRun(run: string): string {
  const out: string[] = [];
  let n = 0;
  let at = 0;
  while (at < run.length) {
    let end = Math.min(run.length, at + WINDOW);
    // Never between the halves of a surrogate pair: the boundary before the window's last code
    // point must see that code point whole.
    if (end < run.length && isHighSurrogate(run.charCodeAt(end - 1))) end -= 1;
    let next = end;
    for (const { segment, index } of graphemes().segment(run.slice(at, end))) {
      // A grapheme that reaches the window's end may go on past it: read it again from there. A
      // window starts on a boundary, where segmenting starts afresh.
      if (end < run.length && index > 0 && index + segment.length === end - at) {
        next = at + index;
        break;
      }
      if (n > 0 && n % BREAK_EVERY === 0) out.push(ZWSP);
      out.push(segment);
      n += 1;
    }
    at = next;
  }
  return out.join('');
}

/** The text with a break opportunity every BREAK_EVERY graphemes of each long run of non-spaces. */
export function breakLongRuns(text: string): string {
  return text.replace(LONG_RUN, breakRun);
}

/** What a selection of such a text reads when copied. */
export function withoutBreaks(text: string): string {
  return text.replaceAll(ZWSP, '');
}
