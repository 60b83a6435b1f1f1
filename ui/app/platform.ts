// Platform facts the views need: macOS or not, shortcut labels, the notification sound name.
export function isMacPlatform(nav: { platform?: string } | undefined): boolean {
  if (!nav) return false;
  return (nav.platform ?? '').toLowerCase().includes('mac');
}

export const IS_MAC = isMacPlatform(typeof navigator === 'undefined' ? undefined : navigator);

export const MOD_KEY_LABEL = IS_MAC ? '⌘' : 'Ctrl';

export const DEFAULT_NOTIF_SOUND = IS_MAC ? 'NSUserNotificationDefaultSoundName' : 'default';

export function shortcutLabelFor(mac: boolean, key: string): string {
  return mac ? `⌘${key}` : `Ctrl+${key}`;
}

export function shortcutLabel(key: string): string {
  return shortcutLabelFor(IS_MAC, key);
}
