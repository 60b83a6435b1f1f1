// A main store with the call logic on fakes: a scripted realtime connection, recorded window
// events, windows and native commands, and the test's fake timers as clock.
import { vi } from 'vitest';
import { createAppStore } from '../windows/store';
import { moduleState } from '../store/module';
import type { AppState } from '../store/types';
import { resetCallListeners } from '../calls/actions';
import { configureCallEnv, resetCallEnv, type CallAck } from '../calls/env';
import { resetCallModule } from '../calls/hub';

export interface Emit {
  event: string;
  payload: Record<string, unknown>;
}

export type Answer =
  CallAck | Error | ((payload: Record<string, unknown>) => CallAck | Error | Promise<CallAck>);

export class NotConnected extends Error {
  constructor() {
    super('not connected');
    this.name = 'NotConnectedError';
  }
}

export function createCallHarness() {
  const emits: Emit[] = [];
  const windowEvents: { name: string; payload: unknown }[] = [];
  const windowOps: string[] = [];
  const invokes: { cmd: string; args?: Record<string, unknown> }[] = [];
  const answers = new Map<string, Answer[]>();
  const toasts: string[] = [];
  const listeners = new Map<string, (p: unknown) => void>();
  const history = { items: [] as unknown[], calls: 0 };
  let ids = 0;
  let webrtc = true;
  const ice = { iceServers: [{ urls: 'turn:turn.velmora.test' }] };

  resetCallModule();
  resetCallListeners();
  moduleState.myDeviceId = 'dev-1';
  moduleState.clientBuild = '1.5.0+macos';
  configureCallEnv({
    now: () => Date.now(),
    uuid: () => `call-${++ids}`,
    socketEmit: async (event, payload) => {
      emits.push({ event, payload: payload as Record<string, unknown> });
      const queue = answers.get(event);
      const next = queue && queue.length > 1 ? queue.shift()! : queue?.[0];
      const answer = typeof next === 'function' ? await next(payload as Record<string, unknown>) : next;
      if (answer instanceof Error) throw answer;
      return answer ?? { ok: true };
    },
    emitCallMedia: async (payload) => {
      emits.push({ event: 'call:media', payload: payload as Record<string, unknown> });
      return { ok: true };
    },
    emitWindow: (name, payload) => windowEvents.push({ name, payload }),
    onWindowEvent: async (name, handler) => {
      listeners.set(name, handler);
      return () => listeners.delete(name);
    },
    invoke: async (cmd, args) => {
      invokes.push({ cmd, args });
    },
    showWindow: async (label) => {
      windowOps.push(`show:${label}`);
    },
    hideWindow: async (label) => {
      windowOps.push(`hide:${label}`);
    },
    placeCallWindow: async (label) => {
      windowOps.push(`place:${label}`);
    },
    dismissRing: () => {},
    notifyIncomingCall: () => windowOps.push('notify:incoming'),
    notifyMissedCall: () => windowOps.push('notify:missed'),
    iceConfig: async () => ice,
    callHistory: async () => {
      history.calls += 1;
      return { items: history.items, nextCursor: null };
    },
    deleteCallEntry: async () => {},
    pstnStatus: async () => ({}),
    preflight: async () => true,
    hasWebRtc: () => webrtc,
    log: () => {},
    pushTray: () => {},
  });
  const store = createAppStore();
  store.setState({
    me: { userId: 'u-me', name: 'Me', pstnEnabled: true },
    directory: [
      { userId: 'u-ali', name: 'Ali Veli', title: 'Muhasebe' } as AppState['directory'][number],
      { userId: 'u-cem', name: 'Cem', title: '', ext: '1234' } as unknown as AppState['directory'][number],
    ],
    ensureChatWithPerson: async (userId: string) => `dm-${userId}`,
    showToast: (text: string) => {
      toasts.push(text);
    },
  });
  return {
    store,
    emits,
    windowEvents,
    windowOps,
    invokes,
    toasts,
    history,
    ice,
    call: () => store.getState().call as Record<string, unknown>,
    sent: (event: string) => emits.filter((e) => e.event === event).map((e) => e.payload),
    states: () =>
      windowEvents.filter((e) => e.name === 'call:state').map((e) => e.payload as Record<string, unknown>),
    answer(event: string, ...list: Answer[]) {
      answers.set(event, list);
    },
    setWebrtc(on: boolean) {
      webrtc = on;
    },
    listener(name: string) {
      return listeners.get(name);
    },
    /** Lets pending promise chains settle under fake timers. */
    async flush(ms = 0) {
      await vi.advanceTimersByTimeAsync(ms);
    },
    dispose() {
      resetCallModule();
      resetCallEnv();
      vi.useRealTimers();
    },
  };
}

export type CallHarness = ReturnType<typeof createCallHarness>;
