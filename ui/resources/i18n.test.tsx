// @vitest-environment happy-dom
import { act, render, screen } from '@testing-library/react';
import { useTranslation } from 'react-i18next';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell', () => ({ invoke: vi.fn(async () => null) }));
vi.mock('./locales/load', async () => {
  const fixture = await import('./i18n.fixture');
  return { loadTables: vi.fn(fixture.loadTables) };
});

import { resources as fixtureTables } from './i18n.fixture';
import { applyLanguage, currentLanguage, i18n, initI18n, resolveLanguage, translate } from './i18n';
import { loadTables } from './locales/load';

const loads = () => vi.mocked(loadTables).mock.calls.map(([lng]) => lng);
let loadedAtStart: string[] = [];

function setOsLanguage(tag: string | undefined) {
  Object.defineProperty(navigator, 'language', { value: tag, configurable: true });
}

function storeLanguage(language: unknown) {
  localStorage.setItem('velmora.settings', JSON.stringify({ language }));
}

beforeAll(async () => {
  setOsLanguage('tr-TR');
  localStorage.clear();
  await initI18n();
  loadedAtStart = loads();
});

beforeEach(() => {
  localStorage.clear();
  setOsLanguage('tr-TR');
});

describe('resolveLanguage', () => {
  it.each([
    ['system', 'tr-TR', 'tr'],
    ['system', 'TR', 'tr'],
    ['system', 'tr_TR', 'tr'],
    ['system', 'tr.UTF-8', 'tr'],
    ['system', '  tr  ', 'tr'],
    ['system', 'trk', 'en'],
    ['system', 'de-DE', 'en'],
    ['system', 'de_DE', 'en'],
    ['system', 'fr-CA', 'fr'],
    ['system', 'fr_CA', 'fr'],
    ['system', 'FR', 'fr'],
    ['system', 'ru', 'ru'],
    ['system', 'ru_RU.UTF-8', 'ru'],
    ['system', 'rus', 'en'],
    ['system', '', 'en'],
    ['system', null, 'en'],
    ['en', 'tr-TR', 'en'],
    ['ru', 'fr-FR', 'ru'],
    ['de', 'fr-FR', 'fr'],
    [42, 'ru-RU', 'ru'],
    ['TR', 'de-DE', 'en'],
  ])('setting %j with OS %j gives %s', (setting, tag, expected) => {
    expect(resolveLanguage(setting, tag)).toBe(expected);
  });

  it('reads the OS language when no tag is given', () => {
    setOsLanguage('fr-CA');
    expect(resolveLanguage('system')).toBe('fr');
    setOsLanguage(undefined);
    expect(resolveLanguage('system')).toBe('en');
  });

  it.each([
    [undefined, 'tr_TR', 'tr'],
    ['en', 'tr-TR', 'en'],
    ['system', 'de_DE', 'en'],
    ['de', 'ru-RU', 'ru'],
  ])('currentLanguage with stored %j and OS %s gives %s', (stored, os, expected) => {
    if (stored !== undefined) storeLanguage(stored);
    setOsLanguage(os);
    expect(currentLanguage()).toBe(expected);
  });
});

// Runs before the other engine tests: they load every language.
describe('tables by language', () => {
  beforeEach(() => vi.mocked(loadTables).mockClear());

  it('loads the language in force and its fallbacks, each once', async () => {
    expect(loadedAtStart).toEqual(['tr']);
    await applyLanguage('fr');
    expect(loads()).toEqual(['fr', 'en']);
    expect(translate('common:greeting')).toBe('Bonjour {{ad}}');
    expect(translate('common:tray.open')).toBe('Open');
    await applyLanguage('tr');
    await applyLanguage('en');
    expect(loads()).toEqual(['fr', 'en']);
    await applyLanguage('tr');
  });

  it('stays in its language when the tables fail to load, and tries again on the next switch', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.mocked(loadTables).mockRejectedValueOnce(new Error('chunk gone'));
    await applyLanguage('ru');
    expect(i18n.language).toBe('tr');
    expect(translate('chat:title')).toBe('Sohbet');
    expect(error).toHaveBeenCalled();

    // The next switch to it loads again; a later switch made while that load waits wins.
    let open!: () => void;
    const gate = new Promise<void>((resolve) => (open = resolve));
    vi.mocked(loadTables).mockImplementationOnce(
      async () => (await gate, fixtureTables.ru as unknown as Awaited<ReturnType<typeof loadTables>>),
    );
    const toRu = applyLanguage('ru');
    await applyLanguage('en');
    open();
    await toRu;
    expect(i18n.language).toBe('en');
    expect(loads()).toEqual(['ru', 'ru']);

    await applyLanguage('ru');
    expect(translate('chat:search.count', { count: 2 })).toBe('2 результата');
    expect(loads()).toEqual(['ru', 'ru']);
    await applyLanguage('tr');
  });
});

describe('engine', () => {
  it('starts in the stored or OS language and sets the root language attribute', () => {
    expect(i18n.language).toBe('tr');
    expect(document.documentElement.lang).toBe('tr');
    expect(initI18n()).toBe(initI18n());
  });

  it('switches only when the resolved language differs', async () => {
    const changed = vi.fn();
    i18n.on('languageChanged', changed);
    try {
      await applyLanguage('tr');
      await applyLanguage('system'); // OS is Turkish
      expect(changed).not.toHaveBeenCalled();

      await applyLanguage('en');
      expect(changed).toHaveBeenCalledTimes(1);
      expect(changed).toHaveBeenLastCalledWith('en');
      expect(document.documentElement.lang).toBe('en');

      storeLanguage('ru');
      await applyLanguage(); // no value: the stored setting
      expect(i18n.language).toBe('ru');
      expect(changed).toHaveBeenCalledTimes(2);
    } finally {
      i18n.off('languageChanged', changed);
      await applyLanguage('tr');
    }
  });

  const plurals: [string, number | string, string][] = [
    ['tr', 1, '1 sonuç'],
    ['tr', 0, '0 sonuç (çok)'],
    ['en', 1, '1 result'],
    ['en', 0, '0 results'],
    ['ru', 1, '1 результат'],
    ['ru', 21, '21 результат'],
    ['ru', 101, '101 результат'],
    ['ru', 2, '2 результата'],
    ['ru', 3, '3 результата'],
    ['ru', 4, '4 результата'],
    ['ru', 22, '22 результата'],
    ['ru', 0, '0 результатов'],
    ['ru', 5, '5 результатов'],
    ['ru', 11, '11 результатов'],
    ['ru', 12, '12 результатов'],
    ['ru', 14, '14 результатов'],
    ['ru', 25, '25 результатов'],
    ['ru', 100, '100 результатов'],
    ['ru', 1.5, '1.5 результата (дробь)'],
    ['fr', 0, '0 résultat'],
    ['fr', 1.5, '1.5 résultat'],
    ['fr', 2, '2 résultats'],
    // French "many" has no leaf: English decides, by English rules.
    ['fr', 1000000, '1000000 results'],
    // A count given as text is no count: the base key has no leaf of its own.
    ['tr', '3', 'search.count'],
    ['ru', '3', 'search.count'],
  ];
  it.each(plurals)('%s count %j gives %j', async (lng, count, expected) => {
    await applyLanguage(lng);
    expect(translate('chat:search.count', { count })).toBe(expected);
    await applyLanguage('tr');
  });

  const lookups: [string, string, string][] = [
    ['fr', 'common:greeting', 'Bonjour {{ad}}'],
    ['fr', 'common:tray.open', 'Open'],
    ['fr', 'common:onlyTr', 'yalnız Türkçe'],
    ['ru', 'common:onlyEn', 'English only'],
    ['ru', 'chat:title', 'Chat'],
    ['en', 'common:onlyTr', 'yalnız Türkçe'],
    ['tr', 'common:onlyEn', 'onlyEn'],
    ['en', 'common:blank', ''],
    ['tr', 'tray.open', 'Aç'],
    ['tr', 'common:nope', 'nope'],
    ['en', 'chat:deep.missing.key', 'deep.missing.key'],
    ['tr', 'common:tray', 'tray'],
  ];
  it.each(lookups)('%s: %s gives %j', async (lng, key, expected) => {
    await applyLanguage(lng);
    // Without values the placeholder stays as written.
    expect(translate(key)).toBe(expected);
    await applyLanguage('tr');
  });

  it.each([
    [{ ad: 'Ayşe' }, 'Merhaba Ayşe'],
    [{ ad: null }, 'Merhaba '],
    [{ ad: undefined }, 'Merhaba '],
    [{ ad: 7 }, 'Merhaba 7'],
    [{ ad: '<b>Tom & "Jerry"</b>' }, 'Merhaba <b>Tom & "Jerry"</b>'],
    [{ ad: '{{ad}} $t(common:onlyTr)' }, 'Merhaba {{ad}} $t(common:onlyTr)'],
    [{}, 'Merhaba {{ad}}'],
  ])('placeholder values %j give %j', (values, expected) => {
    expect(translate('common:greeting', values)).toBe(expected);
  });

  it('ignores blanks inside the braces', () => {
    expect(translate('common:spaced', { ad: 'A', ad2: 'B' })).toBe('Selam A ve B');
  });
});

describe('views', () => {
  function View() {
    const { t } = useTranslation(['chat', 'common']);
    return (
      <p>
        {t('title')} / {t('common:tray.open')} / {t('search.count', { count: 2 })}
      </p>
    );
  }

  it('translate in the bound namespace and re-render on a switch', async () => {
    render(<View />);
    expect(screen.getByText('Sohbet / Aç / 2 sonuç (çok)')).toBeTruthy();
    await act(() => applyLanguage('en'));
    expect(screen.getByText('Chat / Open / 2 results')).toBeTruthy();
    await act(() => applyLanguage('tr'));
  });
});
