// The call windows' one link to the rest of the application: the latest call state from the
// main window, the window events they send and receive, the few native commands they use, and
// the window itself, and the native engine's video pictures. Views import this module, never
// ui/shell; tests replace `callWindowDeps`.
import { useEffect, useRef, useState } from 'react';
import { emitEvent, onEvent, unlistenSafe } from '../../shell/events';
import { callEngineKind } from '../../shell/rtc/kind';
import { isNativeStream, type NativeMediaStream, type TrackViewer } from '../../shell/rtc/tracks';
import { IS_MAC } from '../../app/platform';
import { formatClock } from '../../resources/presenters';
import { currentLabel, getCurrentWindow, invoke } from '../../shell';
import { shareCapability } from '../rules';
import type { CallRecord } from '../rules';

/** What a call window receives in `call:state`: the call record plus the broadcast's extras. */
export type CallState = CallRecord & { screenSharePolicy?: 'enabled' | 'disabled'; silent?: boolean };

export interface CallWindowDeps {
  label(): string;
  listen(name: string, handler: (payload: unknown) => void): Promise<() => void>;
  emit(name: string, payload?: unknown): void;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  onCloseRequested(handler: () => void): Promise<() => void>;
  hideSelf(): Promise<void>;
  startDragging(): Promise<void>;
  isMac: boolean;
  /** Whether this page can capture a screen or window; the native engine is asked. */
  hasDisplayMedia(): boolean | Promise<boolean>;
  enumerateDevices(): Promise<MediaDeviceInfo[]>;
  now(): number;
}

function defaults(): CallWindowDeps {
  return {
    label: () => {
      try {
        return currentLabel() || 'call';
      } catch {
        return 'call';
      }
    },
    listen: (name, handler) => onEvent(name, handler),
    emit: (name, payload) => emitEvent(name, payload),
    invoke: (cmd, args) => invoke(cmd, args),
    onCloseRequested: (handler) => getCurrentWindow().onCloseRequested(handler),
    hideSelf: () => getCurrentWindow().hide(),
    startDragging: () => getCurrentWindow().startDragging(),
    isMac: IS_MAC,
    // On the shell's native engine both go through it: the web view's own would capture nothing.
    // It can share where it lists something to capture (an X display or a Wayland portal).
    hasDisplayMedia: async () => {
      const kind = callEngineKind();
      if (kind === 'browser') return typeof navigator.mediaDevices?.getDisplayMedia === 'function';
      if (kind !== 'native') return false;
      return (await (await import('../../shell/rtc')).nativeRtc().displaySources()).length > 0;
    },
    enumerateDevices: async () =>
      callEngineKind() === 'native'
        ? (await import('../../shell/rtc')).nativeRtc().enumerateDevices()
        : navigator.mediaDevices.enumerateDevices(),
    now: () => Date.now(),
  };
}

export const callWindowDeps: CallWindowDeps = defaults();

let capability: Promise<boolean> | null = null;

export function resetCallWindowDeps(next: Partial<CallWindowDeps> = {}): void {
  Object.assign(callWindowDeps, defaults(), next);
  capability = null;
}

/** Whether this window can share the screen; asked once per window, a failure counts as no. */
export function shareCapable(): Promise<boolean> {
  capability ??= (async () => {
    const d = callWindowDeps;
    const display = await Promise.resolve()
      .then(() => d.hasDisplayMedia())
      .catch(() => false);
    if (!d.isMac) return shareCapability(false, display);
    const ready = await d.invoke('screen_share_ready').then(
      (r) => r === true,
      () => false,
    );
    return shareCapability(true, display, ready);
  })();
  return capability;
}

/**
 * Whether this window can share the screen, asked once `ask` holds: a window that waits hidden
 * for a call asks when one comes (on the native engine the question lists the displays).
 */
export function useShareCapable(ask = true): boolean {
  const [capable, setCapable] = useState(false);
  useEffect(() => {
    if (!ask) return;
    let live = true;
    void shareCapable().then((c) => live && setCapable(c));
    return () => {
      live = false;
    };
  }, [ask]);
  return capable;
}

export type CallCommand =
  | 'mute'
  | 'cam'
  | 'end'
  | 'hide'
  | 'to-video'
  | 'to-compact'
  | 'share-screen'
  | 'share-screen-cancel'
  | 'go-to-chat'
  | 'upgrade-accept'
  | 'upgrade-decline'
  | 'dtmf'
  | 'hold'
  | 'transfer-blind'
  | 'transfer-attended'
  | 'transfer-commit'
  | 'transfer-cancel'
  | 'accept'
  | 'decline'
  | 'msg-reply';

/** One button's command for the main window; extras only when given. */
export function sendCmd(
  cmd: CallCommand,
  extra: { text?: string; digit?: string; targetUserId?: string } = {},
): void {
  const payload: Record<string, unknown> = { cmd };
  for (const [k, v] of Object.entries(extra)) if (v !== undefined) payload[k] = v;
  callWindowDeps.emit('call:cmd', payload);
}

export function emitWindowEvent(name: string, payload: unknown): void {
  callWindowDeps.emit(name, payload);
}

export function openPrivacySettings(target: 'microphone' | 'camera'): void {
  void callWindowDeps.invoke('open_privacy_settings', { target }).catch(() => {});
}

export function hideThisWindow(): void {
  void callWindowDeps.hideSelf().catch(() => {});
}

export function startWindowDrag(e: { button: number; target: EventTarget | null }): void {
  if (e.button !== 0 || (e.target as Element | null)?.closest?.('button')) return;
  void callWindowDeps.startDragging().catch(() => {});
}

export function listDevices(): Promise<MediaDeviceInfo[]> {
  return callWindowDeps.enumerateDevices();
}

/** Listens to a window event while mounted (when enabled); the handler may change freely. */
export function useWindowEvent<T>(
  name: string,
  handler: (payload: T) => void,
  enabled = true,
  onListening?: () => void,
): void {
  const ref = useRef(handler);
  ref.current = handler;
  const ready = useRef(onListening);
  ready.current = onListening;
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    const sub = callWindowDeps.listen(name, (p) => ref.current(p as T));
    void sub.then(
      () => live && ready.current?.(),
      () => {},
    );
    return () => {
      live = false;
      unlistenSafe(sub);
    };
  }, [name, enabled]);
}

/** The latest call state; asks the main window for it once the listener is in place. */
export function useCallState(): CallState | null {
  const [state, setState] = useState<CallState | null>(null);
  useEffect(() => {
    let live = true;
    const sub = callWindowDeps.listen('call:state', (p) => {
      if (live && p && typeof p === 'object') setState(p as CallState);
    });
    void sub.then(
      () => live && callWindowDeps.emit('call:state-req', { win: callWindowDeps.label() }),
      () => {},
    );
    return () => {
      live = false;
      unlistenSafe(sub);
    };
  }, []);
  return state;
}

/** The window's close button: cancelled by the shell, answered here. */
export function useCloseRequest(handler: () => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    const sub = callWindowDeps.onCloseRequested(() => ref.current());
    return () => unlistenSafe(sub);
  }, []);
}

/** mm:ss since the call connected, refreshed every second; "00:00" before. */
export function useCallClock(connectedAt: number | null | undefined): string {
  const [, tick] = useState(0);
  useEffect(() => {
    if (!connectedAt) return;
    const h = setInterval(() => tick((n) => n + 1), 1000);
    return () => clearInterval(h);
  }, [connectedAt]);
  return connectedAt ? formatClock((callWindowDeps.now() - connectedAt) / 1000) : '00:00';
}

/** The remote side speaks (only listened to while the call is active). */
export function useSpeaking(active: boolean): boolean {
  const [speaking, setSpeaking] = useState(false);
  useWindowEvent<{ speaking?: unknown }>('media:speaking', (p) => setSpeaking(p?.speaking === true), active);
  useEffect(() => {
    if (!active) setSpeaking(false);
  }, [active]);
  return speaking;
}

export const DEVICE_KEYS = {
  mic: 'velmora.dev.micId',
  out: 'velmora.dev.outId',
  cam: 'velmora.dev.camId',
} as const;

export function storedDevice(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storeDevice(key: string, id: string): void {
  try {
    localStorage.setItem(key, id);
  } catch {
    // a choice that cannot be kept still applies now
  }
}

/** A native video track as the windows show it: its picture stream and its view size. */
export interface NativePicture {
  readonly id: string;
  readonly streamUrl: string | null;
  viewer(): TrackViewer;
}

/**
 * The picture of a stream of the shell's native engine (its first live video track that has
 * one), which an <img> shows; null for a browser stream, which a <video> plays.
 */
export function nativePicture(stream: MediaStream | null): NativePicture | null {
  if (!isNativeStream(stream)) return null;
  return (
    (stream as unknown as NativeMediaStream)
      .getVideoTracks()
      .find((t) => t.readyState === 'live' && !!t.streamUrl) ?? null
  );
}

/** Whether a stream is the shell's native engine's (its pictures never play in a <video>). */
export function isNativeMediaStream(stream: MediaStream | null): boolean {
  return isNativeStream(stream);
}
