// Script interfaces of the shell plugins the pages use directly.
import { invoke, listen, type UnlistenFn } from './core';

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

export const notification = {
  isPermissionGranted: () => invoke<boolean>('plugin:notification|is_permission_granted'),
  /** "granted", "denied" or "default", as the OS answers. */
  requestPermission: () => invoke<string>('plugin:notification|request_permission'),
  /** The page-level notification; it carries no id of ours, so it is neither listed nor routed. */
  notify: (options: { title: string; body: string; sound?: string }) =>
    invoke<void>('plugin:notification|notify', { options }),
  /** Registers for the plugin's action events; fails when the plugin refuses the listener. */
  onAction: async (handler: (payload: unknown) => void): Promise<UnlistenFn> => {
    await invoke<void>('plugin:notification|register_listener', { event: 'actionPerformed' });
    return listen('plugin:notification|actionPerformed', (ev) => handler(ev.payload));
  },
};

/** A release the updater found: `rid` names it in the download command. */
export interface UpdateMetadata {
  rid: number;
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
}

export type UpdateDownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

let downloadEventSeq = 0;

export const updater = {
  check: () => invoke<UpdateMetadata | null>('plugin:updater|check', {}),
  /** Downloads, verifies and installs; progress arrives on an event only this window receives. */
  downloadAndInstall: async (rid: number, onEvent?: (ev: UpdateDownloadEvent) => void): Promise<void> => {
    downloadEventSeq += 1;
    const event = `updater:download:${String(downloadEventSeq)}`;
    const unlisten = onEvent ? await listen<UpdateDownloadEvent>(event, (ev) => onEvent(ev.payload)) : null;
    try {
      await invoke<void>('plugin:updater|download_and_install', { rid, onEvent: event });
    } finally {
      if (unlisten) unlisten().catch(() => {});
    }
  },
};
