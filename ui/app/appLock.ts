// The app lock outlives the page: a restart or a crash-shield reload must not open a locked app.
// The flag is written before the lock shows and removed only by a successful re-login, a
// sign-in, a session check that finds no session, and the sign-out wipe (which clears it with
// the rest of local storage).
export const APP_LOCK_KEY = 'velmora.appLocked';

/** Whether the last page left the application locked. */
export function isAppLockKept(storage: Storage = localStorage): boolean {
  try {
    return storage.getItem(APP_LOCK_KEY) === '1';
  } catch {
    return false;
  }
}

export function keepAppLock(on: boolean, storage: Storage = localStorage): void {
  try {
    if (on) storage.setItem(APP_LOCK_KEY, '1');
    else storage.removeItem(APP_LOCK_KEY);
  } catch {
    // Storage refused: the lock still holds for this page.
  }
}
