// A small table for the engine's tests: gaps in fr, ru and en show the fallback chains.
export const NAMESPACES = ['common', 'chat', 'calls', 'settings', 'auth', 'notifications', 'errors'];

export const resources = {
  tr: {
    common: {
      greeting: 'Merhaba {{ad}}',
      spaced: 'Selam {{ ad }} ve {{ad2}}',
      blank: '',
      onlyTr: 'yalnız Türkçe',
      tray: { open: 'Aç' },
    },
    chat: { search: { count_one: '{{count}} sonuç', count_other: '{{count}} sonuç (çok)' }, title: 'Sohbet' },
  },
  en: {
    common: { greeting: 'Hello {{ad}}', onlyEn: 'English only', tray: { open: 'Open' } },
    chat: { search: { count_one: '{{count}} result', count_other: '{{count}} results' }, title: 'Chat' },
  },
  fr: {
    common: { greeting: 'Bonjour {{ad}}' },
    // No _many leaf, as in the real French table.
    chat: { search: { count_one: '{{count}} résultat', count_other: '{{count}} résultats' } },
  },
  ru: {
    common: {},
    chat: {
      search: {
        count_one: '{{count}} результат',
        count_few: '{{count}} результата',
        count_many: '{{count}} результатов',
        count_other: '{{count}} результата (дробь)',
      },
    },
  },
};

// Stands in for ./locales/load: one language's tables at a time.
export async function loadTables(language: keyof typeof resources) {
  return resources[language];
}
