// The connection banner's states and moves, kept apart from timers and drawing so that each
// transition of the table can be checked on its own.
import type { ConnState } from '../../store';

export type BannerState = 'hidden' | 'syncing' | 'offline' | 'resolving';
export type ConnClass = 'connected' | 'offline' | 'syncing';

export const BANNER_SHOW_DELAY_MS = 1_200;
export const BANNER_RESOLVE_MS = 550;

/** Signed out there is nothing to tell, so the connection counts as up. */
export function connClass(conn: ConnState, authed: boolean): ConnClass {
  if (!authed || conn === 'connected' || conn === 'flash') return 'connected';
  return conn === 'offline' ? 'offline' : 'syncing';
}

/** A change of the connection. A bar already shown follows it at once; a hidden one waits. */
export function onConnChange(state: BannerState, conn: ConnClass): BannerState {
  if (conn === 'connected') return state === 'hidden' ? 'hidden' : 'resolving';
  return state === 'hidden' ? 'hidden' : conn;
}

/** The show delay ran out: only a bar still hidden appears, after the latest connection state. */
export function onShowDelay(state: BannerState, conn: ConnClass): BannerState {
  return state === 'hidden' && conn !== 'connected' ? conn : state;
}

/** The text for screen readers when the bar moves from one state to another, if any. */
export function announcementOf(from: BannerState, to: BannerState): string | null {
  if (from === to) return null;
  if (to === 'syncing') return 'chat:conn.connecting';
  if (to === 'offline') return 'chat:conn.offline';
  if (to === 'resolving' && (from === 'syncing' || from === 'offline')) return 'chat:conn.connected';
  return null;
}
