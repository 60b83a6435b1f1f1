// Placeholder of the settings store so this branch compiles; the real module replaces it.
export interface ClientSettings {
  themeMode: string;
  [key: string]: unknown;
}
export function loadSettings(): ClientSettings {
  try {
    const raw = localStorage.getItem('velmora.settings');
    return { themeMode: 'system', ...(raw ? JSON.parse(raw) : {}) };
  } catch {
    return { themeMode: 'system' };
  }
}
export function saveSettings(s: ClientSettings): void {
  localStorage.setItem('velmora.settings', JSON.stringify(s));
}
