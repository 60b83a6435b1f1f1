// Builds the emoji catalog of the composer's picker from the pinned emoji and CLDR data packages.
// Output: ui/generated/emoji-data.json (not committed), imported by ui/resources/emoji/catalog.ts.
import { readFileSync, writeFileSync, mkdirSync, renameSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const root = join(dirname(fileURLToPath(import.meta.url)), '..');

export const SOURCE = 'emojibase-data@17.0.0 + cldr-annotations(-derived)-full@48.2.0';
export const OUTPUT = join(root, 'ui', 'generated', 'emoji-data.json');
export const NAME_MAX = 50;
export const WORDS_MAX = 270;
// The colour font the client draws emoji with on Linux is Debian's fonts-noto-color-emoji (the
// package's dependency, installed by ./x), 2.042 in Debian 12, which covers Emoji 15.1. Newer emoji
// would draw as empty boxes or as a flag with a question mark, so the picker leaves them out.
export const FONT_EMOJI_VERSION = 15.1;

// Tab order and Turkish labels; the emoji data's own "component" group (skin tones, hair) is left out.
export const GROUPS = [
  ['smileys-emotion', 'Yüzler ve duygular'],
  ['people-body', 'İnsanlar'],
  ['animals-nature', 'Hayvanlar ve doğa'],
  ['food-drink', 'Yiyecek ve içecek'],
  ['travel-places', 'Seyahat ve yerler'],
  ['activities', 'Etkinlikler'],
  ['objects', 'Nesneler'],
  ['symbols', 'Semboller'],
  ['flags', 'Bayraklar'],
];

const PINNED = {
  'emojibase-data': '17.0.0',
  'cldr-annotations-full': '48.2.0',
  'cldr-annotations-derived-full': '48.2.0',
};

function readJson(spec) {
  return JSON.parse(readFileSync(require.resolve(spec), 'utf8'));
}

function checkVersions() {
  for (const [pkg, want] of Object.entries(PINNED)) {
    const got = readJson(`${pkg}/package.json`).version;
    if (got !== want) throw new Error(`${pkg} is ${got}, the catalog is built from ${want}`);
  }
}

const lowerTr = (s) => s.toLocaleLowerCase('tr-TR');

// CLDR keys its annotations without the emoji variation selector.
function annotationFor(tables, emoji) {
  const bare = emoji.replace(/\uFE0F/g, '');
  for (const table of tables) {
    const hit = table[emoji] ?? table[bare];
    if (hit) return hit;
  }
  return undefined;
}

export function buildCatalog() {
  checkVersions();
  const data = readJson('emojibase-data/en/data.json');
  const messages = readJson('emojibase-data/en/messages.json');
  const tables = [
    readJson('cldr-annotations-full/annotations/tr/annotations.json').annotations.annotations,
    readJson('cldr-annotations-derived-full/annotationsDerived/tr/annotations.json').annotationsDerived
      .annotations,
  ];
  const groupIndex = new Map(messages.groups.map((g) => [g.key, g.order]));
  const byGroup = new Map(GROUPS.map(([id]) => [groupIndex.get(id), []]));
  if ([...byGroup.keys()].some((k) => k === undefined)) throw new Error('emoji data lacks a catalog group');

  const entries = data
    .filter((e) => byGroup.has(e.group) && typeof e.order === 'number' && e.version <= FONT_EMOJI_VERSION)
    .sort((a, b) => a.order - b.order);
  const seen = new Set();
  for (const e of entries) {
    if (seen.has(e.emoji)) throw new Error(`emoji ${e.hexcode} occurs twice`);
    seen.add(e.emoji);
    const tr = annotationFor(tables, e.emoji);
    const n = tr?.tts?.[0];
    if (!n) throw new Error(`no Turkish name for ${e.hexcode} (${e.label})`);
    if (n.length > NAME_MAX) throw new Error(`Turkish name of ${e.hexcode} is longer than ${NAME_MAX}`);
    const phrases = [...(tr.default ?? []), n, e.label, ...(e.tags ?? [])].map(lowerTr);
    const k = [...new Set(phrases)].join(' ').replace(/\s+/g, ' ').trim();
    if (k.length > WORDS_MAX) throw new Error(`search words of ${e.hexcode} are longer than ${WORDS_MAX}`);
    byGroup.get(e.group).push({ e: e.emoji, n, k });
  }
  const groups = GROUPS.map(([id, label]) => ({ id, label, emojis: byGroup.get(groupIndex.get(id)) }));
  const count = groups.reduce((sum, g) => sum + g.emojis.length, 0);
  return { meta: { v: 1, source: SOURCE, locale: 'tr+en', count }, groups };
}

export function writeCatalog(path = OUTPUT) {
  const catalog = buildCatalog();
  mkdirSync(dirname(path), { recursive: true });
  const tmp = `${path}.tmp`;
  writeFileSync(tmp, JSON.stringify(catalog));
  renameSync(tmp, path);
  return catalog;
}

export default writeCatalog;

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const catalog = writeCatalog();
  console.log(`emoji catalog: ${catalog.meta.count} entries -> ${OUTPUT}`);
}
