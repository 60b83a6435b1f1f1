// The built page as the native build embeds it: names, the style sheet's order, fonts and tones.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { DIST, ROOT } from './harness.mjs';

const assets = fs.readdirSync(path.join(DIST, 'assets')).sort();
const read = (name) => fs.readFileSync(path.join(DIST, 'assets', name));
const only = (re) => {
  const found = assets.filter((f) => re.test(f));
  assert.equal(found.length, 1, `${re}: ${found.join(', ')}`);
  return found[0];
};

const SUBSETS = {
  'cyrillic-ext': 'U+0460-052F, U+1C80-1C8A, U+20B4, U+2DE0-2DFF, U+A640-A69F, U+FE2E-FE2F',
  cyrillic: 'U+0301, U+0400-045F, U+0490-0491, U+04B0-04B1, U+2116',
  'greek-ext': 'U+1F00-1FFF',
  greek: 'U+0370-0377, U+037A-037F, U+0384-038A, U+038C, U+038E-03A1, U+03A3-03FF',
  vietnamese:
    'U+0102-0103, U+0110-0111, U+0128-0129, U+0168-0169, U+01A0-01A1, U+01AF-01B0, U+0300-0301, U+0303-0304, U+0308-0309, U+0323, U+0329, U+1EA0-1EF9, U+20AB',
  'latin-ext':
    'U+0100-02BA, U+02BD-02C5, U+02C7-02CC, U+02CE-02D7, U+02DD-02FF, U+0304, U+0308, U+0329, U+1D00-1DBF, U+1E00-1E9F, U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, U+A720-A7FF',
  latin:
    'U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+0304, U+0308, U+0329, U+2000-206F, U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD',
};

// "U+4??" and "U+0400-04FF" name the same range; compare as numbers.
function ranges(text) {
  return text.split(',').map((part) => {
    const m = /^U\+([0-9A-F?]+)(?:-([0-9A-F]+))?$/i.exec(part.trim());
    assert.ok(m, `unicode range ${part}`);
    const lo = parseInt(m[1].replace(/\?/g, '0'), 16);
    const hi = parseInt(m[2] ?? m[1].replace(/\?/g, 'F'), 16);
    return [lo, hi];
  });
}

// The entry, the lazily loaded modules and the screen of every window label; code two or more
// of them share sits in chunks named "shared".
const CHUNKS = [
  'index',
  'app',
  'updater',
  'emoji-catalog',
  'shared',
  'main',
  'login',
  'settings',
  'call-video',
  'call-compact',
  'call-toast',
  'locale-tr',
  'locale-en',
  'locale-fr',
  'locale-ru',
  'locale-tr-login',
  'locale-en-login',
  'locale-fr-login',
  'locale-ru-login',
];

describe('built page', () => {
  it('names every asset <name>-<8-character hash>.<extension>', () => {
    for (const f of assets) assert.match(f, /^[a-z0-9-]+-[A-Za-z0-9_-]{8}\.(js|css|woff2|woff|wav)$/, f);
    const scripts = assets.filter((f) => f.endsWith('.js')).map((f) => f.replace(/-[\w-]{8}\.js$/, ''));
    assert.ok(scripts.includes('index') && scripts.includes('app'), scripts.join());
    for (const s of scripts) assert.ok(CHUNKS.includes(s), `unexpected chunk ${s}`);
  });

  it('gives every window a chunk of its own; the login and call windows load neither the store nor the conversation views', () => {
    const staticImports = (file) =>
      [
        ...read(file)
          .toString('utf8')
          .matchAll(/(?:import|from)\s*"\.\/([\w-]+\.js)"/g),
      ].map((m) => m[1]);
    const loads = (file, seen = new Set()) => {
      if (!seen.has(file)) {
        seen.add(file);
        for (const dep of staticImports(file)) loads(dep, seen);
      }
      return seen;
    };
    const entry = only(/^index-.*\.js$/);
    const scriptsOf = (label) => [...loads(only(new RegExp(`^${label}-[\\w-]{8}\\.js$`)), loads(entry))];
    // A key only the main store writes, and an attribute of the list library only the conversation views use.
    const markers = ['velmora.hiddenMigrationDone', 'data-virtuoso-scroller'];
    const holds = (files, marker) => files.some((f) => read(f).includes(marker));
    for (const marker of markers) assert.ok(holds(scriptsOf('main'), marker), `main window lacks ${marker}`);
    for (const label of ['login', 'call-video', 'call-compact', 'call-toast', 'settings']) {
      const files = scriptsOf(label);
      assert.ok(!files.some((f) => f.startsWith('main-')), `${label}: ${files.join(', ')}`);
      for (const marker of markers) assert.ok(!holds(files, marker), `${label} loads ${marker}`);
    }
  });

  it('keeps each language in a chunk of its own, none in the entry or a screen, every script in ASCII', () => {
    // A text of each language's tables that no other language has, as a script escapes it.
    const escaped = (text) =>
      [...text]
        .map((c) => (c.charCodeAt(0) > 127 ? `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}` : c))
        .join('');
    const markers = {
      tr: "Velmora'da yeni mesaj",
      en: 'New message in Velmora',
      fr: 'Nouveau message dans Velmora',
      ru: 'Новое сообщение в Velmora',
    };
    const loginMarkers = {
      tr: 'Çalışma alanınıza bağlanın',
      en: 'Connect to your workspace',
      fr: 'Connectez-vous à votre espace de travail',
      ru: 'Подключитесь к рабочему пространству',
    };
    for (const f of assets.filter((a) => a.endsWith('.js'))) {
      const text = read(f).toString('latin1');
      assert.ok(
        [...text].every((c) => c.charCodeAt(0) < 128),
        `${f} is not ASCII`,
      );
      // The sign-in window's part of a language is a chunk of its own, which the language's imports.
      const loginPart = /^locale-[a-z]{2}-login-/.test(f);
      for (const [lng, marker] of Object.entries(markers)) {
        const holds = text.toLowerCase().includes(escaped(marker).toLowerCase());
        assert.equal(holds, f.startsWith(`locale-${lng}-`) && !loginPart, `${f} and the ${lng} texts`);
      }
      for (const [lng, marker] of Object.entries(loginMarkers)) {
        const holds = text.toLowerCase().includes(escaped(marker).toLowerCase());
        assert.equal(holds, f.startsWith(`locale-${lng}-login-`), `${f} and the ${lng} sign-in texts`);
      }
    }
  });

  it('has the page with the entry preloaded and the style sheet in its head, an empty root and the script that starts the page', () => {
    const html = fs.readFileSync(path.join(DIST, 'index.html'), 'utf8');
    const script = only(/^index-.*\.js$/);
    const css = only(/^index-.*\.css$/);
    assert.match(html, /^<!doctype html>\s*<html lang="tr">/i);
    assert.match(html, /<meta charset="UTF-8" \/>/);
    assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1.0" \/>/);
    assert.match(html, /<title>velmora<\/title>/);
    const head = html.slice(html.indexOf('<head>'), html.indexOf('</head>'));
    // The head preloads the entry; the inline script after the empty root draws the sign-in
    // window's kept first frame and starts the entry.
    const s = head.indexOf(`<link rel="modulepreload" crossorigin href="/assets/${script}">`);
    const l = head.indexOf(`<link rel="stylesheet" crossorigin href="/assets/${css}">`);
    assert.ok(s > 0 && l > s, head);
    assert.doesNotMatch(head, /<script/);
    const body = /<body>\s*<div id="root"><\/div>\s*<script>(.+)<\/script>\s*<\/body>/s.exec(html);
    assert.ok(body, html.slice(html.indexOf('<body>')));
    assert.match(body[1], /velmora\.loginFrame/);
    assert.ok(body[1].endsWith(`(window,\`/assets/${script}\`)})();`), body[1].slice(-80));
    assert.doesNotMatch(body[1], /\bimport\b|\bexport\b/);
    assert.doesNotMatch(html, /Content-Security-Policy/i);
  });

  it('preloads the faces the sign-in form draws in, the very files the style sheet names', () => {
    const html = fs.readFileSync(path.join(DIST, 'index.html'), 'utf8');
    const css = read(only(/^index-.*\.css$/)).toString('utf8');
    const head = html.slice(html.indexOf('<head>'), html.indexOf('</head>'));
    // Each <link> tag of the head with its attributes, however the markup wraps them.
    const preloads = [...head.matchAll(/<link\s([^>]*)>/g)]
      .map((m) =>
        Object.fromEntries([...m[1].matchAll(/([\w-]+)(?:="([^"]*)")?/g)].map((a) => [a[1], a[2] ?? ''])),
      )
      .filter((a) => a.rel === 'preload')
      .map((a) => {
        assert.deepEqual([a.as, a.type, 'crossorigin' in a], ['font', 'font/woff2', true], JSON.stringify(a));
        return /^\/assets\/([^/]+)$/.exec(a.href)?.[1] ?? a.href;
      });
    assert.deepEqual(
      preloads.map((f) => f.replace(/-[\w-]{8}\.woff2$/, '')),
      ['inter-latin-400-normal', 'inter-latin-500-normal', 'inter-latin-600-normal'],
    );
    // A copy under another name would be fetched a second time when the style sheet asks for it.
    for (const file of preloads) assert.ok(css.includes(`url(/assets/${file})`), file);
    assert.ok(
      head.indexOf('rel="preload"') < head.indexOf('rel="modulepreload"'),
      'the fonts are asked for before the script',
    );
  });

  it('inlines no asset into scripts or the style sheet', () => {
    for (const f of assets.filter((a) => /\.(js|css)$/.test(a)))
      // An inlined asset carries its bytes; a bare prefix a script checks addresses against does not.
      assert.doesNotMatch(
        read(f).toString('utf8'),
        /data:(font|audio|image|application)\/[\w.+-]+(;[\w=-]+)*,[A-Za-z0-9+/%]{16}/,
        f,
      );
  });

  it('declares the 21 Inter faces in weight then subset order, WOFF2 first, with their ranges', () => {
    const css = read(only(/^index-.*\.css$/)).toString('utf8');
    const faces = [...css.matchAll(/@font-face\s*\{([^}]*)\}/g)].map((m) => m[1]);
    assert.equal(faces.length, 21);
    const firstOther = css.replace(/@font-face\s*\{[^}]*\}/g, '');
    assert.ok(css.indexOf(firstOther.slice(0, 20)) > css.lastIndexOf('@font-face'), 'faces come first');
    let i = 0;
    for (const weight of [400, 500, 600]) {
      for (const [subset, range] of Object.entries(SUBSETS)) {
        const face = faces[i++];
        const prop = (name) => new RegExp(`${name}:\\s*([^;]+)`).exec(face)?.[1].trim();
        assert.match(prop('font-family'), /^['"]?Inter['"]?$/);
        assert.equal(prop('font-style'), 'normal');
        assert.equal(prop('font-display'), 'swap');
        assert.equal(prop('font-weight'), String(weight));
        const srcs = [...prop('src').matchAll(/url\(\/assets\/([^)]+)\)\s*format\(["'](\w+)["']\)/g)].map(
          (m) => [m[1], m[2]],
        );
        assert.equal(srcs.length, 2, face);
        assert.match(srcs[0][0], new RegExp(`^inter-${subset}-${weight}-normal-[\\w-]{8}\\.woff2$`));
        assert.equal(srcs[0][1], 'woff2');
        assert.match(srcs[1][0], new RegExp(`^inter-${subset}-${weight}-normal-[\\w-]{8}\\.woff$`));
        assert.equal(srcs[1][1], 'woff');
        for (const [file] of srcs) assert.ok(assets.includes(file), file);
        assert.deepEqual(ranges(prop('unicode-range')), ranges(range), `${subset} ${weight}`);
      }
    }
    assert.equal(assets.filter((f) => /^inter-.*\.(woff2|woff)$/.test(f)).length, 42);
  });

  it('keeps the sections of the style sheet in their order', () => {
    const css = read(only(/^index-.*\.css$/)).toString('utf8');
    const markers = [
      /@font-face/,
      /html,body,#root\{/,
      /body\{[^}]*font-family:\s*['"]?Inter['"]?,\s*-apple-system,\s*['"]?SF Pro Text['"]?,\s*['"]?Segoe UI['"]?,\s*sans-serif/,
      /input,textarea\{/,
      /:focus-visible\{/,
      /::-webkit-scrollbar\{/,
      /\.row:hover\{/,
      /\.winCtl\{/,
      /\.dlgRow:hover,\.navItem:hover\{/,
      /\.appHidden /,
      /@keyframes spin\{/,
      /\.bubbleFlash\{/,
      /\.mtCard:hover\{/,
    ];
    let at = -1;
    for (const re of markers) {
      const m = re.exec(css.slice(at + 1));
      assert.ok(m, `${re} after position ${at}`);
      at = at + 1 + m.index;
    }
  });

  it('embeds the three call tones as generated', () => {
    for (const [kind, size] of [
      ['ringtone', 76_844],
      ['ringback', 96_044],
      ['busy', 32_044],
    ]) {
      const bytes = read(only(new RegExp(`^${kind}-[\\w-]{8}\\.wav$`)));
      assert.equal(bytes.length, size);
      assert.ok(bytes.equals(fs.readFileSync(path.join(ROOT, 'ui/generated/tones', `${kind}.wav`))), kind);
    }
  });
});
