// Script interfaces of the shell plugins the pages use directly.
import { invoke } from './core';

export const deepLink = {
  /** The links that opened the application, or null. */
  getCurrent: () => invoke<string[] | null>('plugin:deep-link|get_current'),
};

export const autostart = {
  isEnabled: () => invoke<boolean>('plugin:autostart|is_enabled'),
  enable: () => invoke<void>('plugin:autostart|enable'),
  disable: () => invoke<void>('plugin:autostart|disable'),
};

export const opener = {
  openUrl: (url: string) => invoke<void>('plugin:opener|open_url', { url }),
};

export const processControl = {
  restart: () => invoke<void>('plugin:process|restart'),
};
