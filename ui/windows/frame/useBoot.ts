// Once per page: the session check that boots the store or leaves the client signed out, and the
// start-at-login migration and repair.
import { useEffect } from 'react';
import { appStore } from '../../store';
import { hasSession } from '../../net/session';
import { autostart, invoke } from '../../shell';
import { keepAppLock } from '../../app/appLock';
import { loadSettings, setMirroredKey } from '../../prefs/settings';
import { hideWindow, showWindow } from '../../app/windows';

export const AUTOSTART_MIGRATED_KEY = 'velmora.autostartMigrated';

export async function checkSessionAndBoot(): Promise<void> {
  let present = false;
  try {
    present = await hasSession();
  } catch {
    present = false;
  }
  if (!present) {
    // Without a session there is nothing a kept lock could protect.
    keepAppLock(false);
    appStore.setState({ authed: false, splash: false, booting: false, locked: false });
    return;
  }
  await showWindow('main').catch(() => {});
  await hideWindow('login').catch(() => {});
  await appStore.getState().bootstrap();
}

export async function migrateAndRepairAutostart(): Promise<void> {
  const stable = await invoke<boolean>('autostart_path_stable').catch(() => true);
  if (!stable) return;
  let migrated: string | null = null;
  try {
    migrated = localStorage.getItem(AUTOSTART_MIGRATED_KEY);
  } catch {
    return;
  }
  if (migrated === null) {
    try {
      if (!(await autostart.isEnabled())) await autostart.enable();
    } catch {
      // Marked all the same: the first run registers at most once.
    }
    setMirroredKey(AUTOSTART_MIGRATED_KEY, '1');
    return;
  }
  if (!loadSettings().launchAtStartup) return;
  try {
    if (!(await autostart.isEnabled())) await autostart.enable();
  } catch {
    // The next start tries again.
  }
}

export function useBoot(): void {
  useEffect(() => {
    void checkSessionAndBoot();
    void migrateAndRepairAutostart().catch(() => {});
  }, []);
}
