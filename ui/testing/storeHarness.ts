// One signed-in (or signed-out) main store over the fake shell, the in-memory cache and the
// in-memory workspace, with a log of the order in which the sign-out steps ran.
import { vi } from 'vitest';
import type { CachedProfile, SessionRecord } from '../net/session';
import { createFakeHub, setTransport, type FakeHub } from '../shell';
import { configureStore, resetStoreDeps } from '../store/deps';
import { createAppStore } from '../windows/store';
import { notifiedUpTo } from '../store/localKeys';
import { resetModuleState } from '../store/module';
import { resetMsgdbClient } from '../store/msgdb';
import { createFakeApi, type FakeApi } from '../store/testing/fakeApi';
import { installFakeMsgdb, type FakeMsgdb } from '../store/testing/fakeMsgdb';

export const HOST = 'acme.velmora.test';

export interface Harness {
  hub: FakeHub;
  db: FakeMsgdb;
  fake: FakeApi;
  store: ReturnType<typeof createAppStore>;
  log: string[];
  emits: { event: string; payload: unknown }[];
  events: { name: string; payload: unknown }[];
  signIn(userId: string): void;
  session(): SessionRecord | null;
}

export function sessionFor(userId: string): SessionRecord {
  return {
    slug: 'acme',
    host: HOST,
    deviceId: `dev-${userId}`,
    refreshToken: `r-${userId}`,
    accessToken: `a-${userId}`,
    accessExpiresAt: Date.now() + 900_000,
  };
}

export function createHarness({ userId = 'u-me', signedIn = true } = {}): Harness {
  resetStoreDeps();
  resetMsgdbClient();
  resetModuleState();
  notifiedUpTo.clear();
  localStorage.clear();
  const hub = createFakeHub();
  setTransport(hub.window('main'));
  const db = installFakeMsgdb(hub);
  hub.handle('notif_active', () => []);
  hub.handle('notif_remove', () => null);
  const fake = createFakeApi(userId);
  let session: SessionRecord | null = null;
  let profile: CachedProfile | null = null;
  const log: string[] = [];
  const emits: { event: string; payload: unknown }[] = [];
  const events: { name: string; payload: unknown }[] = [];
  const h: Harness = {
    hub,
    db,
    fake,
    store: null as never,
    log,
    emits,
    events,
    signIn(id) {
      session = sessionFor(id);
      fake.me.user = { ...fake.me.user, id, name: `User ${id}` };
      profile = { ...structuredClone(fake.me), host: HOST };
    },
    session: () => session,
  };
  if (signedIn) h.signIn(userId);
  configureStore({
    api: fake.api as never,
    session: {
      readSession: async () => session,
      loadProfile: () => profile,
      saveProfile: (p) => void (profile = p),
      clearSession: async () => {
        log.push('clearSession');
        session = null;
      },
      setOnAuthLost: () => {},
      setOnTenantSuspended: () => {},
      setOnAccountDisabled: () => {},
    },
    realtime: {
      startRealtime: vi.fn(async () => void log.push('startRealtime')),
      stopRealtime: async () => void log.push('stopRealtime'),
      socketEmit: async (event: string, payload: unknown) => {
        emits.push({ event, payload });
        return { ok: true };
      },
    },
    emitEvent: (name, payload) => void events.push({ name, payload }),
    showWindow: async (label) => void log.push(`show ${label}`),
    hideWindow: async (label) => void log.push(`hide ${label}`),
    loadAppVersion: async () => '1.5.0',
  });
  const wipe = (): void => {
    log.push('wipeLocalStorage');
    const keep = ['velmora.lastWorkspace', 'velmora.deviceId'].map(
      (k) => [k, localStorage.getItem(k)] as const,
    );
    localStorage.clear();
    for (const [k, v] of keep) if (v !== null) localStorage.setItem(k, v);
  };
  configureStore({ settings: { wipeLocalStorage: wipe, save: () => {} } });
  h.store = createAppStore();
  return h;
}
