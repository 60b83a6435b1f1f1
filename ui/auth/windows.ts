// Window services the sign-in window needs; a window that is missing or refuses changes nothing.
import { getCurrentWindow, getWindow } from '../shell';

export async function showWindow(label: string, focus = true): Promise<void> {
  try {
    const w = getWindow(label);
    await w.show();
    if (focus) await w.setFocus();
  } catch {
    // Ignored: the window may not exist in this build.
  }
}

export async function hideWindow(label: string): Promise<void> {
  try {
    await getWindow(label).hide();
  } catch {
    // Ignored as above.
  }
}

export function hideCurrentWindow(): Promise<void> {
  return getCurrentWindow()
    .hide()
    .catch(() => {});
}
