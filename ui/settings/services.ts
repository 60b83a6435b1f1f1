// What the settings window needs of the shell and the workspace: local and server saves, the
// start-at-login item, cache statistics, the notification test, devices, legal texts and updates.
// The views reach none of these directly.
import { emitEvent } from '../shell/events';
import { DEFAULT_NOTIF_SOUND } from '../app/platform';
import {
  hasServerSuppressField,
  loadSettings,
  saveSettings,
  toServerSettings,
  type ClientSettings,
} from '../prefs/settings';
import { api, systemName } from '../net/api';
import { workspaceHost } from '../net/hosts';
import { loadProfile } from '../net/session';
import { autostart, getCurrentWindow, invoke, notification } from '../shell';

export interface MsgDbStats {
  open?: boolean;
  keyExists?: boolean;
  dbBytes: number;
  messages: number;
  [key: string]: unknown;
}

export interface MediaCacheStats {
  bytes: number;
  files: number;
  [key: string]: unknown;
}

export interface ProfileView {
  userName: string | null;
  tenantName: string | null;
  tenantSlug: string | null;
  policies: Record<string, unknown>;
  serverSettings: unknown;
  host: string;
  hasTenant: boolean;
}

function record(value: unknown): Record<string, unknown> | null {
  return value && typeof value === 'object' && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;
}

const text = (value: unknown): string | null => (typeof value === 'string' && value ? value : null);

/** The cached profile as this window reads it, afresh on every render. */
export function profileView(): ProfileView {
  const profile = loadProfile();
  const user = record(profile?.user);
  const tenant = record(profile?.tenant);
  const slug = text(tenant?.slug);
  const host = text(profile?.host) ?? (slug ? workspaceHost(slug) : '');
  return {
    userName: text(user?.name),
    tenantName: text(tenant?.name),
    tenantSlug: slug,
    policies: record(tenant?.policies) ?? {},
    serverSettings: profile?.settings,
    host: tenant ? host : '',
    hasTenant: !!tenant,
  };
}

/**
 * Lays the patch over a fresh copy of the stored settings (so what another window saved meanwhile
 * stays), stores it, tells the other windows, and sends the synced settings to the server.
 */
export function saveSettingsPatch(patch: Partial<ClientSettings>, synced: boolean): ClientSettings {
  const merged: ClientSettings = { ...loadSettings(), ...patch };
  saveSettings(merged);
  emitEvent('settings:changed', patch);
  if (synced) {
    const withSuppress = hasServerSuppressField(profileView().serverSettings);
    api.putSettings(toServerSettings(merged, withSuppress) as never).catch(() => {});
  }
  return merged;
}

export const loginItem = {
  isEnabled: () => autostart.isEnabled(),
  /** A failing check counts as stable: only a definite "no" refuses. */
  pathStable: () => invoke<boolean>('autostart_path_stable').catch(() => true),
  enable: () => autostart.enable(),
  disable: () => autostart.disable(),
};

export const msgdbStats = () => invoke<MsgDbStats>('msgdb_stats').catch(() => null);
export const mediaCacheStats = () => invoke<MediaCacheStats>('media_cache_stats').catch(() => null);

export function clearCache(cmd: 'clearMsgCache' | 'clearMediaCache'): void {
  emitEvent('settings:cmd', { cmd });
}

export type NotifTestResult = 'sent' | 'noPermission' | 'failed';

export async function sendTestNotification(
  title: string,
  body: string,
  withSound: boolean,
): Promise<NotifTestResult> {
  try {
    let granted = await notification.isPermissionGranted();
    if (!granted) {
      granted = (await notification.requestPermission()) === 'granted';
    }
    if (!granted) return 'noPermission';
    await notification.notify(withSound ? { title, body, sound: DEFAULT_NOTIF_SOUND } : { title, body });
    return 'sent';
  } catch {
    return 'failed';
  }
}

export interface DeviceItem {
  id: string;
  name?: string | null;
  platform?: string | null;
  appVersion?: string | null;
  isConnected?: boolean;
  current?: boolean;
  lastSeenAt?: string | null;
  [key: string]: unknown;
}

export async function loadDevices(): Promise<DeviceItem[]> {
  const page = (await api.myDevices()) as unknown as { items?: unknown };
  return Array.isArray(page?.items) ? (page.items as DeviceItem[]) : [];
}

export const revokeDevice = (id: string) => api.revokeMyDevice(id);

/** The system this device really runs, for its own row: the server only knows "macos" and "windows". */
export const thisSystemName = (): string | null => systemName();

export interface VersionAnswer {
  latestVersion?: string;
  [key: string]: unknown;
}

export const versionCheck = (host: string) =>
  api.versionCheck(host) as Promise<unknown> as Promise<VersionAnswer>;
export const legalTexts = (host: string) => api.kvkkTexts(host) as Promise<unknown>;

// The updater chunk is loaded on first use, like the main window's.
export const loadUpdater = () => import('../app/updater');

export function hideSettingsWindow(): void {
  getCurrentWindow()
    .hide()
    .catch(() => {});
}
