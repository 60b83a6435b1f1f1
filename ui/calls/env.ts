// What the call logic reaches outside itself, as one replaceable record: clock, timers, ids, the
// realtime connection, window events, windows, notifications and REST. Tests swap in fakes with
// `configureCallEnv`; the store binds its get and set with `bindCallStore`.
import { v4 as uuidv4 } from 'uuid';
import { api } from '../net/api';
import { isApiError } from '../net/api';
import { emitEvent, onEvent } from '../shell/events';
import {
  dismissRingNotification,
  notifyIncomingCall,
  notifyMissedCall,
  trayStateOf,
} from '../app/notifications';
import { hideWindow, placeCallWindow, showWindow, updateTray } from '../app/windows';
import { invoke } from '../shell';
import { callEngineKind } from '../shell/rtc/kind';
import { deps } from '../store/deps';
import type { AppState, GetState, SetState } from '../store/types';
import { bindPermissionContext, ensureMicPermission } from './permissions';

export interface CallAck {
  ok?: boolean;
  code?: string;
  data?: Record<string, unknown>;
  targetUserId?: string;
  [key: string]: unknown;
}

export interface CallEnv {
  now(): number;
  uuid(): string;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  /** Resolves with the server's acknowledgement; rejects while disconnected. */
  socketEmit(event: string, payload: unknown): Promise<CallAck>;
  /** The glue's `call:media` emit, which never rejects. */
  emitCallMedia(payload: unknown): Promise<unknown>;
  emitWindow(name: string, payload?: unknown): void;
  onWindowEvent(name: string, handler: (payload: unknown) => void): Promise<() => void>;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  showWindow(label: string, focus: boolean): Promise<void>;
  hideWindow(label: string): Promise<void>;
  placeCallWindow(label: string): Promise<void>;
  dismissRing(): void;
  notifyIncomingCall(call: AppState['call']): void;
  notifyMissedCall(call: AppState['call']): void;
  iceConfig(): Promise<Record<string, unknown>>;
  callHistory(cursor?: string | null): Promise<{ items: unknown[]; nextCursor?: string | null }>;
  deleteCallEntry(id: string): Promise<void>;
  pstnStatus(): Promise<Record<string, unknown> | null>;
  /** The error code of a failed REST call or emit ('' when there is none). */
  errorCode(error: unknown): string;
  /** Microphone (and camera) preflight for a call of this kind; false when refused. */
  preflight(kind: 'audio' | 'video'): Promise<boolean>;
  /** Whether this web view can run call media at all. */
  hasWebRtc(): boolean;
  log(line: string, detail?: unknown): void;
  /** Pushes the status-bar state after a call command. */
  pushTray(): void;
}

function defaults(): CallEnv {
  return {
    now: () => Date.now(),
    uuid: () => uuidv4(),
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
    setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
    clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
    socketEmit: (event, payload) => deps.realtime.socketEmit(event, payload) as Promise<CallAck>,
    emitCallMedia: async (payload) => {
      const glue = await import('../realtime/glue');
      return glue.emitCallMedia(payload);
    },
    emitWindow: (name, payload) => emitEvent(name, payload),
    onWindowEvent: (name, handler) => onEvent(name, handler),
    invoke: (cmd, args) => invoke(cmd, args),
    showWindow: (label, focus) => showWindow(label, focus),
    hideWindow: (label) => hideWindow(label),
    placeCallWindow: (label) => placeCallWindow(label),
    dismissRing: () => {
      try {
        dismissRingNotification();
      } catch {
        // notifications not set up yet
      }
    },
    notifyIncomingCall: (call) => void notifyIncomingCall(call).catch(() => {}),
    notifyMissedCall: (call) => void notifyMissedCall(call).catch(() => {}),
    iceConfig: () => deps.api.iceConfig() as Promise<Record<string, unknown>>,
    callHistory: (cursor) =>
      api.callHistory(cursor) as Promise<{ items: unknown[]; nextCursor?: string | null }>,
    deleteCallEntry: (id) => deps.api.deleteCallEntry(id),
    pstnStatus: () => deps.api.pstnStatus() as Promise<Record<string, unknown> | null>,
    errorCode: (error) => {
      if (isApiError(error)) return error.code;
      if (error && typeof error === 'object' && typeof (error as { code?: unknown }).code === 'string') {
        return (error as { code: string }).code;
      }
      return '';
    },
    preflight: (kind) => ensureMicPermission(kind),
    // The media owner's page has the same engine as this one: the web view's or the shell's.
    hasWebRtc: () => callEngineKind() !== null,
    pushTray: () => {
      try {
        updateTray(trayStateOf(store() as never));
      } catch {
        // before the notification rules are configured the frame pushes it itself
      }
    },
    log: (line, detail) => {
      if (detail === undefined) console.info(line);
      else console.info(line, detail);
    },
  };
}

export const env: CallEnv = defaults();

export function configureCallEnv(next: Partial<CallEnv>): void {
  Object.assign(env, next);
}

export function resetCallEnv(): void {
  Object.assign(env, defaults());
}

let getState: GetState | null = null;
let setState: SetState | null = null;

/** The store the call logic works on; the calls slice binds it when the store is built. */
export function bindCallStore(set: SetState, get: GetState): void {
  setState = set;
  getState = get;
}

export function store(): AppState {
  if (!getState) throw new Error('call store not bound');
  return getState();
}

// The preflight and its dialogs reach out through this record and the bound store.
bindPermissionContext({
  invoke: (cmd, args) => env.invoke(cmd, args),
  log: (line, detail) => env.log(line, detail),
  askConfirm: (request) => store().askConfirm(request),
});

export function patch(partial: Partial<AppState>): void {
  if (!setState) throw new Error('call store not bound');
  setState(partial);
}

/** A rejected emit caused by a missing connection. */
export function isNotConnected(error: unknown): boolean {
  return error instanceof Error && error.name === 'NotConnectedError';
}
