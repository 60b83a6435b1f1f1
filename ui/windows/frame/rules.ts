// The main window's decisions as pure functions over the store's state: shortcuts, the Escape
// chain, status-bar choices, the splash time, idle lock and presence, snooze expiry, drops.
import type { AppState } from '../../store';
import type { SnoozePreset } from '../../store/types';
import type { Tab } from '../../store/state';

export const NARROW_LAYOUT_WIDTH = 1144;
export const TRAY_REFRESH_MS = 15_000;
export const IDLE_CHECK_MS = 15_000;
export const IDLE_POLL_MS = 30_000;
export const IDLE_PRESENCE_MS = 600_000;
export const SNOOZE_MARGIN_MS = 500;
export const SPLASH_MIN_MS = 600;
export const SPLASH_BOOTING_MS = 1_600;
/** The end time that stands for a snooze until the user turns notifications back on. */
export const SNOOZE_FOREVER = 8_640_000_000_000_000;

const TABS: readonly Tab[] = ['chats', 'calls', 'directory', 'files', 'activity', 'tasks'];

export interface KeyInput {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  /** The focused element is a text input or a text area. */
  inTextField: boolean;
}

/** One shortcut's work, or null when the key is none of them. */
export interface ShortcutEnv {
  showSettings(): void;
}

export type ShortcutRun = { run: (s: AppState, env: ShortcutEnv) => void; preventDefault: boolean };

export function shortcutFor(e: KeyInput, s: AppState): ShortcutRun | null {
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (key === 'Escape') {
    const close = escapeTarget(s);
    return close ? { run: close, preventDefault: false } : null;
  }
  if (!(e.metaKey || e.ctrlKey)) return null;
  const act = (run: (st: AppState, env: ShortcutEnv) => void): ShortcutRun => ({ run, preventDefault: true });
  if (e.shiftKey) {
    if (key === 'u') return act((st) => st.selectNextUnread());
    if (key === 'r') return act((st) => st.sel && st.markChatRead(st.sel));
    if (key === 't') return act((st) => st.newTaskForSelected());
  }
  if (key === 'k') return act((st) => st.setSwitcher(!st.switcherOpen));
  if (key === 'n') return act((st) => st.openDialog('newchat'));
  if (key === 'f' && s.tab === 'chats')
    return act((st) => st.setChatSearch(st.chatSearch === null ? '' : null));
  if (key === ',') return act((_st, env) => env.showSettings());
  const digit = /^[1-6]$/.test(key) ? Number(key) : 0;
  if (digit) return act((st) => st.setTab(TABS[digit - 1]));
  if ((key === 'ArrowDown' || key === 'ArrowUp') && !e.shiftKey) {
    if (e.inTextField) return null;
    return act((st) => st.selectAdjacentChat(key === 'ArrowDown' ? 1 : -1));
  }
  return null;
}

/** The first open layer that Escape closes, as a store call. */
export function escapeTarget(s: AppState): ((st: AppState) => void) | null {
  if (s.viewer) return (st) => st.setViewer(null);
  if (s.switcherOpen) return (st) => st.setSwitcher(false);
  if (s.dialog && s.dialog !== 'kvkk') return (st) => st.openDialog(null);
  if (s.avatarMenu) return (st) => st.setAvatarMenu(false);
  if (s.chatSearch !== null) return (st) => st.setChatSearch(null);
  if (s.detailOpen) return (st) => st.setDetail(false);
  if (s.archivedView) return (st) => st.setArchivedView(false);
  return null;
}

export type TrayChoice =
  | { kind: 'open' }
  | { kind: 'settings' }
  | { kind: 'call' }
  | { kind: 'snooze'; preset: SnoozePreset }
  | null;

const PRESETS: readonly SnoozePreset[] = ['30', '60', 'today', 'forever', 'off'];

export function trayChoice(id: unknown): TrayChoice {
  if (id === 'open') return { kind: 'open' };
  if (id === 'settings') return { kind: 'settings' };
  if (id === 'call') return { kind: 'call' };
  if (typeof id === 'string' && id.startsWith('snooze:')) {
    const preset = id.slice('snooze:'.length) as SnoozePreset;
    return PRESETS.includes(preset) ? { kind: 'snooze', preset } : null;
  }
  return null;
}

/** Milliseconds until the splash may hide: at least 600 after mount, at most 1,600 while booting. */
export function splashRemaining(elapsed: number, booting: boolean): number {
  return Math.max(0, (booting ? SPLASH_BOOTING_MS : SPLASH_MIN_MS) - elapsed);
}

export function shouldIdleLock(s: Pick<AppState, 'prefs' | 'authed' | 'locked'>, idleFor: number): boolean {
  const minutes = s.prefs.idleMinutes;
  return minutes > 0 && s.authed && !s.locked && idleFor > minutes * 60_000;
}

export function isCallInProgress(phase: unknown): boolean {
  return phase === 'active' || phase === 'connecting' || phase === 'outgoing';
}

export function idlePresenceState(idleMs: number, callPhase: unknown): 'active' | 'idle' {
  if (isCallInProgress(callPhase)) return 'active';
  return idleMs >= IDLE_PRESENCE_MS ? 'idle' : 'active';
}

/** null: no timer; 0: turn the snooze off now; else the delay of the expiry timer. */
export function snoozeExpiryDelay(snoozeUntil: number | null, now: number): number | null {
  if (snoozeUntil === null || snoozeUntil >= SNOOZE_FOREVER) return null;
  if (snoozeUntil <= now) return 0;
  return snoozeUntil - now + SNOOZE_MARGIN_MS;
}

export function dropAccepted(s: Pick<AppState, 'tab' | 'sel' | 'locked' | 'fullState'>): boolean {
  return s.tab === 'chats' && !!s.sel && !s.locked && s.fullState === null;
}

/** The toast key when fewer files were read than dropped. */
export function dropToastKey(read: number, dropped: number): string | null {
  if (read >= dropped) return null;
  return read === 0 ? 'chat:toast.dropFolderOrTooBig' : 'chat:toast.dropSomeFailed';
}

export type ToneKind = 'ringtone' | 'ringback' | 'busy';

/** The tone a call window asked for, if the call state still calls for it. */
export function derivedTone(
  requested: ToneKind | null,
  s: Pick<AppState, 'call' | 'myStatus'>,
): ToneKind | null {
  const c = s.call;
  if (requested === 'ringtone' && c.phase === 'incoming' && c.direction === 'in' && s.myStatus !== 'dnd')
    return 'ringtone';
  if (requested === 'ringback' && c.phase === 'outgoing' && c.remoteRinging === true) return 'ringback';
  if (requested === 'busy' && c.phase === 'ended' && c.endReason === 'busy' && c.direction === 'out')
    return 'busy';
  return null;
}
