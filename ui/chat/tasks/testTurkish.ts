// Test helper: the interface in Turkish, texts and date formats alike (dates read the setting).
import { applyLanguage, initI18n } from '../../resources/i18n';

export async function inTurkish(): Promise<void> {
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
  await applyLanguage('tr');
}
