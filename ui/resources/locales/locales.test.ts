// Parity and exactness of the translation tables, plus a few lookups through the engine.
import { describe, expect, it } from 'vitest';
import i18next from 'i18next';
import { LANGUAGES, NAMESPACES, resources, type Language, type Namespace, type TextTree } from './index';
import keyList from './fixtures/keys.json';
import quotedTr from './fixtures/quoted-tr.json';
import quotedEn from './fixtures/quoted-en.json';
import quotedFr from './fixtures/quoted-fr.json';
import quotedRu from './fixtures/quoted-ru.json';

const KEYS = keyList as Record<Namespace, { keys: string[]; plural: string[] }>;
// Texts fixed word for word, per language, keyed by full leaf ("ns:path", a plural form with its
// suffix). French and Russian have only the texts no language changes: names and symbols.
const QUOTED: Record<Language, Record<string, string>> = {
  tr: quotedTr,
  en: quotedEn,
  fr: quotedFr,
  ru: quotedRu,
};

const PLURAL_FORMS: Record<Language, string[]> = {
  tr: ['one', 'other'],
  en: ['one', 'other'],
  fr: ['one', 'other'],
  ru: ['one', 'few', 'many', 'other'],
};

// Every placeholder name a text may use; anything else is a typo or a leftover.
const PLACEHOLDER_NAMES = new Set(
  (
    'ad ad1 ad2 adres aktor alan bahset baslik boyut count dahili dakika devam dosya durum email ' +
    'emoji etiket gosterilen grup gun hedef kat kaynak limit mevcut numara onizleme saniye sayi ' +
    'sirket sn sohbet sorgu sure surum surumEki tarih toplam tus uye yuzde zaman'
  ).split(' '),
);

function flatten(tree: TextTree, prefix = '', out = new Map<string, unknown>()): Map<string, unknown> {
  for (const [k, v] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${k}` : k;
    if (v !== null && typeof v === 'object') flatten(v as TextTree, path, out);
    else out.set(path, v);
  }
  return out;
}

const LEAVES = Object.fromEntries(
  LANGUAGES.map((lng) => [
    lng,
    Object.fromEntries(NAMESPACES.map((ns) => [ns, flatten(resources[lng][ns] ?? {})])),
  ]),
) as Record<Language, Record<Namespace, Map<string, unknown>>>;

function text(lng: Language, ns: Namespace, path: string): string {
  const v = LEAVES[lng][ns].get(path);
  if (typeof v !== 'string') throw new Error(`${lng}/${ns}:${path} is missing`);
  return v;
}

function placeholders(s: string): string[] {
  return [...s.matchAll(/\{\{\s*([^{}]*?)\s*\}\}/g)].map((m) => m[1]);
}

function leavesOf(lng: Language, ns: Namespace, key: string): string[] {
  return KEYS[ns].plural.includes(key) ? PLURAL_FORMS[lng].map((f) => `${key}_${f}`) : [key];
}

const NS_LANG = NAMESPACES.flatMap((ns) => LANGUAGES.map((lng) => [ns, lng] as const));

describe('key list', () => {
  // 1,028 since the screen-share source picker's four texts.
  it('holds 1,028 distinct base keys, each plural key among them', () => {
    let total = 0;
    for (const ns of NAMESPACES) {
      expect(new Set(KEYS[ns].keys).size).toBe(KEYS[ns].keys.length);
      for (const p of KEYS[ns].plural) expect(KEYS[ns].keys).toContain(p);
      total += KEYS[ns].keys.length;
    }
    expect(total).toBe(1028);
  });

  it('exports the languages and namespaces in their fixed order', () => {
    expect(NAMESPACES).toEqual(['common', 'chat', 'calls', 'settings', 'auth', 'notifications', 'errors']);
    expect(Object.keys(resources)).toEqual(['tr', 'en', 'fr', 'ru']);
    for (const lng of LANGUAGES) expect(Object.keys(resources[lng])).toEqual([...NAMESPACES]);
  });
});

describe.each(NS_LANG)('%s in %s', (ns, lng) => {
  const leaves = LEAVES[lng][ns];

  it('has exactly the listed keys with every plural form of the language', () => {
    const expected = KEYS[ns].keys.flatMap((k) => leavesOf(lng, ns, k)).sort();
    expect([...leaves.keys()].sort()).toEqual(expected);
  });

  it('has no empty text and no broken placeholder', () => {
    for (const [path, v] of leaves) {
      expect(typeof v, path).toBe('string');
      const s = v as string;
      expect(s.trim(), path).not.toBe('');
      for (const name of placeholders(s))
        expect(PLACEHOLDER_NAMES.has(name), `${path}: {{${name}}}`).toBe(true);
      // Anything brace-like left after removing well-formed placeholders is a typo.
      expect(s.replace(/\{\{\s*\w+\s*\}\}/g, ''), path).not.toMatch(/[{}]|\$t\(|%s|%d/);
    }
  });

  it('carries the placeholders of the Turkish text', () => {
    for (const key of KEYS[ns].keys) {
      if (!KEYS[ns].plural.includes(key)) {
        expect(new Set(placeholders(text(lng, ns, key))), key).toEqual(
          new Set(placeholders(text('tr', ns, key))),
        );
        continue;
      }
      const full = new Set(placeholders(text('tr', ns, `${key}_other`)));
      for (const form of PLURAL_FORMS[lng]) {
        const got = new Set(placeholders(text(lng, ns, `${key}_${form}`)));
        // Only a form used for the single number 1 may leave the number out; Russian "one" also covers 21, 101...
        const mayDropCount = form === 'one' && lng !== 'ru';
        const want = new Set([...full].filter((p) => !(mayDropCount && p === 'count' && !got.has('count'))));
        expect(got, `${key}_${form}`).toEqual(want);
      }
    }
  });
});

describe.each(LANGUAGES)('quoted texts in %s', (lng) => {
  // Compared as a whole so one failure shows every differing key: "-" the quoted text, "+" the table's.
  it('match the table word for word', () => {
    const actual = Object.fromEntries(
      Object.keys(QUOTED[lng]).map((fullKey) => {
        const at = fullKey.indexOf(':');
        const ns = fullKey.slice(0, at) as Namespace;
        const got = NAMESPACES.includes(ns) ? LEAVES[lng][ns].get(fullKey.slice(at + 1)) : undefined;
        return [fullKey, got ?? '(no such text)'];
      }),
    );
    expect(actual).toEqual(QUOTED[lng]);
  });
});

// Texts that are the same in every language: the product name, the language names and
// pure "title · version" patterns.
const SAME_EVERYWHERE = new Set([
  'notifications:app',
  'settings:about.docVersion',
  'auth:legal.source.line',
  'settings:notif.test.notifTitle',
  'settings:general.language.tr',
  'settings:general.language.en',
  'settings:general.language.fr',
  'settings:general.language.ru',
]);
// Genuine cognates: the translation is spelled like the other language's text.
const SAME_AS_ALLOWED = new Set([
  'en:settings:appearance.fontSize.normal',
  'en:chat:emoji.button',
  'fr:chat:emoji.button',
  'en:chat:viewer.videoDefault',
]);

describe('own words per language', () => {
  const withoutPlaceholders = (s: string) => s.replace(/\{\{\s*\w+\s*\}\}/g, '');
  const lettersOutsidePlaceholders = (s: string) => withoutPlaceholders(s).replace(/[^\p{L}]/gu, '');
  const wordsOutsidePlaceholders = (s: string) =>
    withoutPlaceholders(s)
      .split(/\s+/)
      .filter((w) => /\p{L}/u.test(w)).length;
  const others: [Language, Language][] = [
    ['en', 'tr'],
    ['fr', 'tr'],
    ['ru', 'tr'],
    ['fr', 'en'],
    ['ru', 'en'],
  ];

  it.each(NAMESPACES)('%s: no text is copied from another language', (ns) => {
    const copies: string[] = [];
    for (const [lng, from] of others) {
      for (const [path, v] of LEAVES[lng][ns]) {
        const full = `${ns}:${path.replace(/_(one|few|many|other)$/, '')}`;
        if (SAME_EVERYWHERE.has(full) || SAME_AS_ALLOWED.has(`${lng}:${full}`)) continue;
        if (lettersOutsidePlaceholders(v as string) === '') continue;
        // Short French labels often coincide with English ones ("Actions", "Image"); whole phrases never should.
        if (from === 'en' && wordsOutsidePlaceholders(v as string) < 3) continue;
        const source = LEAVES[from][ns].get(path.replace(/_(few|many)$/, '_other'));
        if (v === source) copies.push(`${lng}=${from} ${path}: ${v as string}`);
      }
    }
    expect(copies).toEqual([]);
  });

  it.each(NAMESPACES)('%s: Russian texts are in Cyrillic, the others are not', (ns) => {
    const wrong: string[] = [];
    for (const lng of LANGUAGES) {
      for (const [path, v] of LEAVES[lng][ns]) {
        const letters = lettersOutsidePlaceholders(v as string);
        const full = `${ns}:${path.replace(/_(one|few|many|other)$/, '')}`;
        if (letters === '' || SAME_EVERYWHERE.has(full)) continue;
        const cyrillic = /\p{Script=Cyrillic}/u.test(letters);
        if ((lng === 'ru') !== cyrillic) wrong.push(`${lng} ${path}: ${v as string}`);
      }
    }
    expect(wrong).toEqual([]);
  });

  it('keeps the language names as their own speakers write them', () => {
    for (const lng of LANGUAGES) {
      const group = (resources[lng].settings.general as TextTree).language as TextTree;
      expect(Object.keys(group)).toEqual(['label', 'system', 'tr', 'en', 'fr', 'ru']);
      expect([group.tr, group.en, group.fr, group.ru]).toEqual(['Türkçe', 'English', 'Français', 'Русский']);
    }
  });
});

describe('French typography', () => {
  it.each(NAMESPACES)('%s: no plain blank that could break a line before ; : ? ! % » or after «', (ns) => {
    const wrong = [...LEAVES.fr[ns]]
      .filter(([, v]) => / [;:?!%»]|« /.test(v as string))
      .map(([path]) => path);
    expect(wrong).toEqual([]);
  });
});

describe.each(LANGUAGES)('rules across keys in %s', (lng) => {
  const t = (full: string) => {
    const [ns, path] = full.split(':') as [Namespace, string];
    return text(lng, ns, path);
  };

  it('repeats the texts that other texts name or quote', () => {
    expect(t('common:gotIt')).toBe(t('common:system.update.gotIt'));
    expect(t('settings:locked.title')).toBe(t('common:system.lock.title'));
    expect(t('chat:delete.everyoneBody')).toContain(t('chat:msg.deleted'));
    expect(t('settings:notif.preview.sub')).toContain(t('notifications:newMessage'));
    expect(t('calls:crash.body')).toContain(t('common:tray.callReturn'));
    expect(t('calls:perm.noMic')).toContain(t('calls:perm.retry'));
    expect(t('calls:perm.noCam')).toContain(t('calls:perm.retry'));
  });

  it('keeps the blanks and separators of texts that are joined to others', () => {
    expect(t('common:system.forced.latestClause')).toMatch(/^ \S.*\S $/);
    expect(t('chat:composer.hintMention')).toMatch(/^ · \S/);
    expect(t('chat:list.draft')).toMatch(/\S $/);
    expect(t('chat:list.rowUnread')).toMatch(/^, \S/);
    expect(t('chat:list.rowMention')).toMatch(/^, \S/);
    expect(t('auth:invite.active.prefix')).toMatch(/^\S.*\S $/);
    expect(t('auth:invite.active.tenantClause')).toMatch(/^ \S.*\S$/);
    expect(t('auth:invite.active.suffix')).toMatch(/^ \S.*\S$/);
  });

  it('does not number the single staged file', () => {
    if (lng !== 'ru') expect(t('chat:composer.hintStaged_one')).not.toContain('{{count}}');
    expect(t('chat:composer.hintStaged_other')).toContain('{{count}}');
  });
});

function engine(lng: Language, res: typeof resources = resources) {
  const inst = i18next.createInstance();
  void inst.init({
    resources: res,
    lng,
    fallbackLng: { fr: ['en', 'tr'], ru: ['en', 'tr'], default: ['tr'] },
    ns: [...NAMESPACES],
    defaultNS: 'common',
    keySeparator: '.',
    nsSeparator: ':',
    pluralSeparator: '_',
    interpolation: { escapeValue: false },
    saveMissing: false,
    initAsync: false,
  });
  return inst;
}

describe('rendered through the engine', () => {
  it.each([
    [1, 'one'],
    [21, 'one'],
    [101, 'one'],
    [2, 'few'],
    [22, 'few'],
    [0, 'many'],
    [5, 'many'],
    [11, 'many'],
    [14, 'many'],
    [100, 'many'],
    [1.5, 'other'],
  ])('Russian chat:search.count with %d takes the %s form', (count, form) => {
    const want = text('ru', 'chat', `search.count_${form}`).replace('{{count}}', String(count));
    expect(engine('ru').t('chat:search.count', { count })).toBe(want);
  });

  it('Russian typing line with three more people is complete', () => {
    const line = engine('ru').t('chat:typing.many', { ad1: 'Анна', ad2: 'Олег', count: 3 });
    expect(line).toContain('Анна');
    expect(line).toContain('Олег');
    expect(line).toContain('3');
    expect(line).not.toMatch(/\{\{/);
  });

  it.each(LANGUAGES)('%s keeps its own text for a count key that has no plural forms', (lng) => {
    const want = text(lng, 'common', 'tray.snoozeRemainingMin').replace('{{count}}', '1000000');
    expect(engine(lng).t('common:tray.snoozeRemainingMin', { count: 1000000 })).toBe(want);
  });

  it('Turkish plural takes _other for 0 and _one for 1', () => {
    const tr = engine('tr');
    expect(tr.t('chat:search.count', { count: 0 })).toBe('0 sonuç');
    expect(tr.t('chat:composer.hintStaged', { count: 1 })).toBe(QUOTED.tr['chat:composer.hintStaged_one']);
    expect(tr.t('chat:composer.hintStaged', { count: 2 })).toContain('Enter 2 dosyayı');
  });

  it('French falls back to English for a million, then to Turkish for a key neither holds', () => {
    const fr = engine('fr');
    expect(fr.t('chat:search.count', { count: 0 })).toBe(
      text('fr', 'chat', 'search.count_one').replace('{{count}}', '0'),
    );
    expect(fr.t('chat:search.count', { count: 1000000 })).toBe(
      text('en', 'chat', 'search.count_other').replace('{{count}}', '1000000'),
    );

    const trimmed = structuredClone(resources);
    delete (trimmed.fr.common as Record<string, unknown>).loading;
    delete (trimmed.en.common as Record<string, unknown>).loading;
    const partial = engine('fr', trimmed);
    expect(partial.t('loading')).toBe('Yükleniyor…');
    expect(partial.t('common:nope')).toBe('nope');
  });

  it.each(LANGUAGES)('%s forced-update text reads with and without the latest version', (lng) => {
    const t = engine(lng).t;
    const clause = t('common:system.forced.latestClause', { surum: '2.0.0' });
    for (const devam of [clause, ' ']) {
      const body = t('common:system.forced.requiredBody', { mevcut: '1.4.0', devam });
      expect(body).toContain('1.4.0');
      expect(body).not.toMatch(/ {2}|\{\{/);
    }
    if (lng === 'tr') {
      expect(t('common:system.forced.requiredBody', { mevcut: '1.4.0', devam: clause })).toBe(
        'Kullandığınız sürüm (v1.4.0) artık desteklenmiyor. Güncel sürüm v2.0.0 — BT yöneticinizden yeni sürümü edinip yeniden kurun.',
      );
    }
  });

  it('inserts values unescaped and leaves unfilled placeholders as written', () => {
    const tr = engine('tr');
    expect(tr.t('chat:typing.one', { ad: '<b>&' })).toBe('<b>& yazıyor…');
    expect(tr.t('chat:typing.one')).toBe('{{ad}} yazıyor…');
  });
});
