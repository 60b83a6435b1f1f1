// Typed emoticons turned into emoji, while typing and on sending.
export const EMOTICONS: Readonly<Record<string, string>> = Object.freeze({
  ':)': '🙂',
  ':-)': '🙂',
  ':(': '🙁',
  ':-(': '🙁',
  ':D': '😃',
  ':-D': '😃',
  ';)': '😉',
  ';-)': '😉',
  ':P': '😛',
  ':-P': '😛',
  ':p': '😛',
  ':-p': '😛',
  ':O': '😮',
  ':-O': '😮',
  ':o': '😮',
  ':-o': '😮',
  ':|': '😐',
  ':-|': '😐',
  ':/': '😕',
  ':-/': '😕',
  ':*': '😘',
  ':-*': '😘',
  '<3': '❤️',
  '</3': '💔',
  ":'(": '😢',
  xD: '😆',
  XD: '😆',
  '8)': '😎',
  ':S': '😖',
  ':s': '😖',
  o7: '🫡',
  '>:(': '😠',
});

const isBlank = (c: string | undefined) => c !== undefined && /\s/.test(c);

const emojiFor = (run: string) =>
  Object.prototype.hasOwnProperty.call(EMOTICONS, run) ? EMOTICONS[run] : undefined;

function runStart(text: string, end: number): number {
  let s = end;
  while (s > 0 && !isBlank(text[s - 1])) s--;
  return s;
}

export function convertEmoticonAtCaret(text: string, caret: number): { text: string; caret: number } {
  if (caret < 1 || !isBlank(text[caret - 1])) return { text, caret };
  const end = caret - 1;
  const start = runStart(text, end);
  const emoji = emojiFor(text.slice(start, end));
  if (!emoji) return { text, caret };
  const next = text.slice(0, start) + emoji + text.slice(end);
  return { text: next, caret: start + emoji.length + 1 };
}

export function convertTrailingEmoticon(text: string): string {
  const trimmed = text.trim();
  const start = runStart(trimmed, trimmed.length);
  const emoji = emojiFor(trimmed.slice(start));
  return emoji ? trimmed.slice(0, start) + emoji : trimmed;
}
