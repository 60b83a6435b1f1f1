// The user's client settings: kept in local storage (shared by every window), mirrored with three
// device flags into the native settings file so they survive a lost web-view profile, and mapped
// to and from the account's settings on the server.
import { invoke } from '../shell';

export type ThemeMode = 'light' | 'dark' | 'system';
export type LanguageSetting = 'system' | 'tr' | 'en' | 'fr' | 'ru';
export type MsgFontSize = 'Küçük' | 'Normal' | 'Büyük';
export type IdleMinutes = 0 | 1 | 5 | 15;

export interface ClientSettings {
  themeMode: ThemeMode;
  launchAtStartup: boolean;
  minimizeToTray: boolean;
  sound: boolean;
  idleMinutes: IdleMinutes;
  readReceipts: boolean;
  showOnline: boolean;
  showMessagePreview: boolean;
  msgFontSize: MsgFontSize;
  language: LanguageSetting;
  convertEmoticons: boolean;
  maskNotifsWhileSharing: boolean;
  suppressMobilePushWhenActive: boolean;
}

export const DEFAULT_SETTINGS: Readonly<ClientSettings> = Object.freeze({
  themeMode: 'system',
  launchAtStartup: true,
  minimizeToTray: true,
  sound: true,
  idleMinutes: 5,
  readReceipts: true,
  showOnline: true,
  showMessagePreview: true,
  msgFontSize: 'Normal',
  language: 'system',
  convertEmoticons: true,
  maskNotifsWhileSharing: true,
  suppressMobilePushWhenActive: false,
});

// Settings that belong to this device and survive sign-out; the rest are the account's.
export const DEVICE_SETTING_KEYS = [
  'themeMode',
  'launchAtStartup',
  'minimizeToTray',
  'idleMinutes',
  'msgFontSize',
  'language',
  'convertEmoticons',
  'maskNotifsWhileSharing',
] as const satisfies readonly (keyof ClientSettings)[];

export const ACCOUNT_SETTING_KEYS = [
  'sound',
  'readReceipts',
  'showOnline',
  'showMessagePreview',
  'suppressMobilePushWhenActive',
] as const satisfies readonly (keyof ClientSettings)[];

export const SETTINGS_KEY = 'velmora.settings';
export const LAST_WORKSPACE_KEY = 'velmora.lastWorkspace';
export const MIRRORED_FLAG_KEYS = [
  'velmora.autostartMigrated',
  'velmora.deviceId',
  LAST_WORKSPACE_KEY,
] as const;
export type MirroredFlagKey = (typeof MIRRORED_FLAG_KEYS)[number];

export interface SettingsMirror {
  settings?: Record<string, unknown>;
  flags?: Partial<Record<string, string>>;
  [member: string]: unknown;
}

// The account's settings as the server sends and takes them.
export interface ServerSettings {
  readReceipts?: boolean;
  showOnline?: boolean;
  notifSound?: boolean;
  showMessagePreview?: boolean;
  suppressMobilePushWhenActive?: boolean | null;
}

const LANGUAGES: readonly string[] = ['tr', 'en', 'fr', 'ru', 'system'];

export function validLanguage(value: unknown): LanguageSetting {
  return typeof value === 'string' && LANGUAGES.includes(value) ? (value as LanguageSetting) : 'system';
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function storageGet(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

// The stored settings object, or undefined when nothing usable is stored.
function storedSettingsObject(): Record<string, unknown> | undefined {
  const raw = storageGet(SETTINGS_KEY);
  if (raw === null) return undefined;
  try {
    const parsed: unknown = JSON.parse(raw);
    return isPlainObject(parsed) ? parsed : undefined;
  } catch {
    return undefined;
  }
}

export function loadSettings(): ClientSettings {
  const stored = storedSettingsObject() ?? {};
  const merged = { ...DEFAULT_SETTINGS, ...stored } as ClientSettings;
  merged.language = validLanguage(merged.language);
  return merged;
}

export function saveSettings(settings: ClientSettings): void {
  localStorage.setItem(SETTINGS_KEY, JSON.stringify(settings));
  pushSettingsMirror();
}

export function setMirroredKey(key: MirroredFlagKey, value: string): void {
  localStorage.setItem(key, value);
  pushSettingsMirror();
}

export function mirrorSnapshot(): SettingsMirror {
  const mirror: SettingsMirror = {};
  const settings = storedSettingsObject();
  if (settings) mirror.settings = settings;
  const flags: Record<string, string> = {};
  for (const key of MIRRORED_FLAG_KEYS) {
    const v = storageGet(key);
    if (v !== null) flags[key] = v;
  }
  if (Object.keys(flags).length > 0) mirror.flags = flags;
  return mirror;
}

function sendMirror(mirror: SettingsMirror): void {
  // A lost push is repaired by the next one, which carries the whole state again.
  try {
    invoke('settings_set', { value: JSON.stringify(mirror) }).catch(() => {});
  } catch {
    /* ignored */
  }
}

export function pushSettingsMirror(): void {
  sendMirror(mirrorSnapshot());
}

// Window start: the native file wins where it holds a value; local storage fills what it lacks.
export async function reconcileSettingsFromMirror(): Promise<void> {
  let answer: unknown;
  try {
    answer = await invoke<string | null>('settings_get');
  } catch {
    return;
  }
  let mirror: Record<string, unknown> = {};
  if (typeof answer === 'string') {
    try {
      const parsed: unknown = JSON.parse(answer);
      if (isPlainObject(parsed)) mirror = parsed;
    } catch {
      /* an unreadable file counts as empty */
    }
  }
  let push = false;

  let settings: Record<string, unknown> | undefined;
  if (isPlainObject(mirror.settings)) {
    settings = mirror.settings;
    localStorage.setItem(SETTINGS_KEY, JSON.stringify(settings));
  } else {
    settings = storedSettingsObject();
    if (settings) push = true;
  }

  const flags: Record<string, unknown> = isPlainObject(mirror.flags) ? { ...mirror.flags } : {};
  for (const key of MIRRORED_FLAG_KEYS) {
    const v = flags[key];
    if (typeof v === 'string') {
      localStorage.setItem(key, v);
    } else {
      const local = storageGet(key);
      if (local !== null) {
        flags[key] = local;
        push = true;
      }
    }
  }

  if (!push) return;
  // Keep settings and flags first, then whatever else the file holds.
  const out: Record<string, unknown> = {};
  if (settings) out.settings = settings;
  else if ('settings' in mirror) out.settings = mirror.settings;
  if (Object.keys(flags).length > 0) out.flags = flags;
  else if ('flags' in mirror) out.flags = mirror.flags;
  for (const [k, v] of Object.entries(mirror)) if (!(k in out)) out[k] = v;
  sendMirror(out);
}

export function applyServerSettings(settings: ClientSettings, server: ServerSettings): ClientSettings {
  const next = { ...settings };
  // Only booleans are taken: a field the server leaves out keeps the local value.
  const take = (v: unknown, fallback: boolean) => (typeof v === 'boolean' ? v : fallback);
  next.readReceipts = take(server.readReceipts, settings.readReceipts);
  next.showOnline = take(server.showOnline, settings.showOnline);
  next.showMessagePreview = take(server.showMessagePreview, settings.showMessagePreview);
  next.sound = take(server.notifSound, settings.sound);
  next.suppressMobilePushWhenActive = take(
    server.suppressMobilePushWhenActive,
    settings.suppressMobilePushWhenActive,
  );
  return next;
}

export function toServerSettings(settings: ClientSettings, withSuppress = false): ServerSettings {
  const out: ServerSettings = {
    readReceipts: settings.readReceipts,
    showOnline: settings.showOnline,
    notifSound: settings.sound,
    showMessagePreview: settings.showMessagePreview,
  };
  if (withSuppress) out.suppressMobilePushWhenActive = settings.suppressMobilePushWhenActive;
  return out;
}

export function hasServerSuppressField(server: unknown): boolean {
  return isPlainObject(server) && 'suppressMobilePushWhenActive' in server;
}

export const workspaceMemory = {
  lastWorkspace(): string | null {
    return storageGet(LAST_WORKSPACE_KEY);
  },
  setLastWorkspace(host: string): void {
    setMirroredKey(LAST_WORKSPACE_KEY, host);
  },
};

export function deviceLevelSettings(settings: ClientSettings): ClientSettings {
  const out = { ...DEFAULT_SETTINGS } as ClientSettings;
  for (const key of DEVICE_SETTING_KEYS) (out as unknown as Record<string, unknown>)[key] = settings[key];
  return out;
}

// Sign-out: everything goes but the device flags and the device-level settings.
export function wipeLocalStorage(): void {
  const flags = MIRRORED_FLAG_KEYS.map((key) => [key, storageGet(key)] as const);
  const device = deviceLevelSettings(loadSettings());
  localStorage.clear();
  for (const [key, value] of flags) if (value) localStorage.setItem(key, value);
  localStorage.setItem(SETTINGS_KEY, JSON.stringify(device));
  pushSettingsMirror();
}
