// The app lock outlives the page: a restart or a crash-shield reload must not open a locked app.
export const APP_LOCK_KEY = 'velmora.appLocked';

/** Whether the last page left the application locked. */
export function isAppLockKept(storage: Storage = localStorage): boolean {
  try {
    return storage.getItem(APP_LOCK_KEY) === '1';
  } catch {
    return false;
  }
}
