// Window services the sign-in window needs; a window that is missing or refuses changes nothing.
import { getCurrentWindow } from '../shell';
import { hideWindow as hide, showWindow as show } from '../app/windows';

export function showWindow(label: string, focus = true): Promise<void> {
  return show(label, focus).catch(() => {});
}

export function hideWindow(label: string): Promise<void> {
  return hide(label).catch(() => {});
}

export function hideCurrentWindow(): Promise<void> {
  return getCurrentWindow()
    .hide()
    .catch(() => {});
}
