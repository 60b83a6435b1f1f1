import { describe, expect, it } from 'vitest';
import { LINK_PATTERN, nextLinkMatch } from './links';
import { splitMessageText, type TextSegment } from './splitMessageText';

const links = (text: string) => splitMessageText(text).filter((s) => s.kind === 'link');

describe('links in message text', () => {
  it.each([
    ['Bkz. https://acme.test/a.', [{ text: 'https://acme.test/a', href: 'https://acme.test/a' }]],
    ['acme.test/x', [{ text: 'acme.test/x', href: 'https://acme.test/x' }]],
    ['acme.test', []],
    [
      '(see HTTPS://Acme.test/q?x=1), ok',
      [{ text: 'HTTPS://Acme.test/q?x=1', href: 'HTTPS://Acme.test/q?x=1' }],
    ],
    ['«a.b.co/yol»…', [{ text: 'a.b.co/yol', href: 'https://a.b.co/yol' }]],
    ['x..acme.test/p', [{ text: 'acme.test/p', href: 'https://acme.test/p' }]],
    ['acme.t3st/p 1.2/3 a.b/', []],
    ['mail:https://x.test/"y"', [{ text: 'https://x.test/', href: 'https://x.test/' }]],
    ['two a.test/1 and http://b.test', [{ text: 'a.test/1' }, { text: 'http://b.test' }]],
  ])('%j', (text, expected) => {
    expect(links(text)).toMatchObject(expected);
  });

  it('ends a link before a bidirectional formatting character', () => {
    for (const c of ['\u200E', '\u200F', '\u202A', '\u202E', '\u2066', '\u2069']) {
      const segs = splitMessageText(`https://acme.test/abc${c}gpj.exe`);
      expect(segs[0]).toEqual({ kind: 'link', text: 'https://acme.test/abc', href: 'https://acme.test/abc' });
      expect(segs[1]).toEqual({ kind: 'text', text: `${c}gpj.exe` });
    }
  });

  it('keeps markup as text', () => {
    const text = '<img src=x onerror=alert(1)> <b>kalın</b>';
    expect(splitMessageText(text)).toEqual([{ kind: 'text', text }]);
  });

  // The linear scan must find exactly the regular expression's matches.
  const regexMatches = (text: string) => {
    const re = new RegExp(LINK_PATTERN.source, 'gi');
    const out: [number, number][] = [];
    for (let m = re.exec(text); m; m = re.exec(text)) out.push([m.index, m.index + m[0].length]);
    return out;
  };
  const scanMatches = (text: string) => {
    const out: [number, number][] = [];
    let from = 0;
    for (let m = nextLinkMatch(text, 0); m; m = nextLinkMatch(text, from)) {
      out.push([m.start, m.end]);
      from = m.end;
    }
    return out;
  };

  it.each([
    'a.b/c',
    '.a.b/c',
    'a..bc/d',
    '-.ab/',
    'a.b.c/',
    'ab.cd./x',
    'xhttps://a',
    'http://',
    'http:// x',
    'https://a\u202Eb',
    'ahttp://b.c/d e.fg/',
    'a.bc//',
    'HTTP://X',
    'ab.c1/x',
    'a-b.c-d.ef/ g',
    '..../',
  ])('matches as the pattern does: %j', (text) => {
    expect(scanMatches(text)).toEqual(regexMatches(text));
  });

  it('matches as the pattern does on random texts', () => {
    const alphabet = [
      'a',
      'b',
      'Z',
      '0',
      '-',
      '.',
      '/',
      ':',
      ' ',
      'h',
      't',
      'p',
      's',
      '"',
      '<',
      '\u202E',
      ')',
      'http',
      'https://',
    ];
    let seed = 7;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return seed % n;
    };
    for (let round = 0; round < 3000; round++) {
      let text = '';
      const len = rand(24);
      for (let i = 0; i < len; i++) text += alphabet[rand(alphabet.length)];
      expect(scanMatches(text), text).toEqual(regexMatches(text));
    }
  });
});

describe('mentions and marks', () => {
  const mention = (userId: string, offset: number, length: number) => ({ userId, offset, length });

  it.each<[string, Parameters<typeof splitMessageText>[1], TextSegment[]]>([
    [
      '@Ali Veli bak acme.test/x',
      { mentions: [mention('u1', 0, 9)] },
      [
        { kind: 'mention', text: '@Ali Veli', userId: 'u1' },
        { kind: 'text', text: ' bak ' },
        { kind: 'link', text: 'acme.test/x', href: 'https://acme.test/x' },
      ],
    ],
    [
      '@Ay @Bo',
      {
        mentions: [
          mention('u2', 4, 3),
          mention('u1', 0, 3),
          mention('u3', 1, 4),
          mention('u4', 5, 9),
          mention('u5', -1, 2),
        ],
      },
      [
        { kind: 'mention', text: '@Ay', userId: 'u1' },
        { kind: 'text', text: ' ' },
        { kind: 'mention', text: '@Bo', userId: 'u2' },
      ],
    ],
    [
      'Invoice ve invoice',
      { query: 'invoice' },
      [
        { kind: 'mark', text: 'Invoice' },
        { kind: 'text', text: ' ve ' },
        { kind: 'mark', text: 'invoice' },
      ],
    ],
    ['İSTANBUL', { query: 'istanbul' }, [{ kind: 'mark', text: 'İSTANBUL' }]],
    [
      'aaaa',
      { query: 'aa' },
      [
        { kind: 'mark', text: 'aa' },
        { kind: 'mark', text: 'aa' },
      ],
    ],
    [
      'kod acme.test/kod kod',
      { query: 'kod' },
      [
        { kind: 'mark', text: 'kod' },
        { kind: 'text', text: ' ' },
        { kind: 'link', text: 'acme.test/kod', href: 'https://acme.test/kod' },
        { kind: 'text', text: ' ' },
        { kind: 'mark', text: 'kod' },
      ],
    ],
    ['', { query: 'x' }, []],
  ])('%j with %j', (text, options, expected) => {
    expect(splitMessageText(text, options)).toEqual(expected);
  });

  it('leaves a piece unmarked when its folded form changes length', () => {
    // Turkish lower-casing drops the combining dot of "I\u0307": marks would land one place off.
    const text = 'KI\u0307M ki';
    expect(splitMessageText(text, { query: 'ki' })).toEqual([{ kind: 'text', text }]);
  });
});
