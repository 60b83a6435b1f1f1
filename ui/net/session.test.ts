import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';

import {
  apiBaseOf,
  createSecretStore,
  response,
  sessionRecord,
  stalledFetch,
  type FetchCall,
  type SecretStore,
} from './net.fixture';
import type { BridgeResponse } from './apiFetch';

const h = vi.hoisted(() => ({
  invoke: vi.fn(),
  apiFetch: vi.fn(),
  pinSessionHost: vi.fn(),
  clearHostPins: vi.fn(),
}));

vi.mock('../shell', () => ({ invoke: h.invoke }));
vi.mock('./apiFetch', () => ({ apiFetch: h.apiFetch }));
vi.mock('./pins', () => ({
  pinSessionHost: h.pinSessionHost,
  clearHostPins: h.clearHostPins,
}));

type SessionModule = typeof import('./session');

let secrets: SecretStore;
let calls: FetchCall[];
let cancelled: string[];
let server: (call: FetchCall) => Promise<BridgeResponse>;
let S: SessionModule;
let warn: MockInstance<typeof console.warn>;

const REFRESH_URL = `${apiBaseOf('acme.velmora.test')}/auth/refresh`;
const refreshCalls = () => calls.filter((c) => c.url === REFRESH_URL);
const stored = () => {
  const text = secrets.values.get('session');
  return text === undefined ? undefined : JSON.parse(text);
};
const storeRecord = (r: object) => secrets.values.set('session', JSON.stringify(r));
const rotated = (n: number) =>
  response(200, {
    deviceId: 'dev-1',
    refreshToken: `R${n}`,
    accessToken: `A${n}`,
    accessExpiresIn: 900,
  });

// A fresh page: module state starts over, the secret store keeps what it holds.
async function loadPage(): Promise<SessionModule> {
  vi.resetModules();
  return import('./session');
}

beforeEach(async () => {
  vi.useFakeTimers({ now: new Date('2026-03-01T10:00:00Z') });
  localStorage.clear();
  secrets = createSecretStore();
  calls = [];
  cancelled = [];
  let n = 0;
  server = async () => rotated(++n);
  h.invoke.mockImplementation((cmd: string, args?: unknown) => secrets.invoke(cmd, args));
  h.apiFetch.mockImplementation((url: string, opts: Omit<FetchCall, 'url'>) => {
    const call = { url, ...opts };
    calls.push(call);
    return server(call);
  });
  h.pinSessionHost.mockResolvedValue(undefined);
  h.clearHostPins.mockResolvedValue(undefined);
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  S = await loadPage();
});

afterEach(() => {
  vi.useRealTimers();
  vi.clearAllMocks();
});

describe('renewal schedule', () => {
  it.each([
    { validMs: 61_000, refreshes: 0, token: 'A0' },
    { validMs: 59_000, refreshes: 1, token: 'A1' },
    { validMs: -5_000, refreshes: 1, token: 'A1' },
  ])('$validMs ms of validity left → $refreshes refresh', async ({ validMs, refreshes, token }) => {
    storeRecord(sessionRecord(validMs));
    await expect(S.getAccessToken()).resolves.toBe(token);
    expect(refreshCalls()).toHaveLength(refreshes);
  });

  it('ten concurrent callers near expiry share one refresh', async () => {
    storeRecord(sessionRecord(59_000));
    const tokens = await Promise.all(Array.from({ length: 10 }, () => S.getAccessToken()));
    expect(tokens).toEqual(Array(10).fill('A1'));
    expect(refreshCalls()).toHaveLength(1);
    const [call] = refreshCalls();
    expect(call.method).toBe('POST');
    expect(call.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(JSON.parse(call.body ?? '')).toEqual({ refreshToken: 'R0' });
    expect(stored()).toMatchObject({ refreshToken: 'R1', accessToken: 'A1' });
    expect(stored().accessExpiresAt).toBe(Date.now() + 900_000);
  });

  it.each([
    { gapMs: 2_999, refreshes: 1 },
    { gapMs: 3_000, refreshes: 2 },
  ])(
    'a forced renewal $gapMs ms after the last one → $refreshes refreshes in all',
    async ({ gapMs, refreshes }) => {
      storeRecord(sessionRecord(600_000));
      await expect(S.getAccessToken(true)).resolves.toBe('A1');
      vi.advanceTimersByTime(gapMs);
      await expect(S.getAccessToken(true)).resolves.toBe(refreshes === 1 ? 'A1' : 'A2');
      expect(refreshCalls()).toHaveLength(refreshes);
    },
  );

  it('a refresh started after the last one settled sends a new request', async () => {
    storeRecord(sessionRecord(0));
    await S.refreshSession();
    await S.refreshSession();
    expect(refreshCalls().map((c) => JSON.parse(c.body ?? '').refreshToken)).toEqual(['R0', 'R1']);
  });
});

describe('refusals of the refresh', () => {
  const cases = [
    {
      name: '401 with a code',
      answer: () => response(401, { error: { code: 'X' } }),
      error: S_AuthLost('X'),
      kept: false,
      callback: 'lost',
    },
    {
      name: '401 ACCOUNT_DISABLED',
      answer: () => response(401, { error: { code: 'ACCOUNT_DISABLED' } }),
      error: 'refresh 401 ACCOUNT_DISABLED — disabled akışı sahiplenir',
      kept: true,
      callback: 'disabled',
    },
    {
      name: '403 TENANT_SUSPENDED',
      answer: () => response(403, { error: { code: 'TENANT_SUSPENDED' } }),
      error: 'refresh 403 TENANT_SUSPENDED — oturum korunur (suspend duvarı)',
      kept: true,
      callback: 'suspended',
    },
    {
      name: '401 with an empty body',
      answer: () => response(401),
      error: 'refresh 401 zarfsız — perimeter varsayımı, transient',
      kept: true,
      callback: null,
    },
    {
      name: '401 with an HTML body',
      answer: () => response(401, '<html>401</html>'),
      error: 'refresh 401 zarfsız — perimeter varsayımı, transient',
      kept: true,
      callback: null,
    },
    {
      name: '403 with another code',
      answer: () => response(403, { error: { code: 'FORBIDDEN' } }),
      error: 'refresh 403 zarfsız — perimeter varsayımı, transient',
      kept: true,
      callback: null,
    },
    {
      name: '502',
      answer: () => response(502, 'bad gateway'),
      error: 'refresh 502',
      kept: true,
      callback: null,
    },
    {
      name: '200 without tokens',
      answer: () => response(200, { ok: true }),
      error: 'refresh 200 yanıtı eksik',
      kept: true,
      callback: null,
    },
  ];

  it.each(cases)('$name', async ({ answer, error, kept, callback }) => {
    const fired: string[] = [];
    S.setOnAuthLost((code) => fired.push(`lost:${code}`));
    S.setOnAccountDisabled(() => fired.push('disabled'));
    S.setOnTenantSuspended(() => fired.push('suspended'));
    storeRecord(sessionRecord(10_000));
    server = async () => answer();

    const outcome = await S.refreshSession().catch((e: unknown) => e);
    if (typeof error === 'string') {
      expect(outcome).toBeInstanceOf(Error);
      expect(outcome).not.toBeInstanceOf(S.AuthLostError);
      expect((outcome as Error).message).toBe(error);
    } else {
      expect(outcome).toBeInstanceOf(S.AuthLostError);
      expect(outcome).toMatchObject({
        name: 'AuthLostError',
        code: error.code,
        message: `auth lost: ${error.code}`,
      });
    }
    expect(secrets.values.has('session')).toBe(kept);
    expect(h.clearHostPins).toHaveBeenCalledTimes(kept ? 0 : 1);
    expect(fired).toEqual(callback === 'lost' ? ['lost:X'] : callback ? [callback] : []);
    await expect(S.readSession()).resolves.toEqual(
      kept ? expect.objectContaining({ refreshToken: 'R0' }) : null,
    );
  });

  it('getAccessToken gives null once the session is lost and the old token on a transient failure', async () => {
    storeRecord(sessionRecord(10_000));
    server = async () => response(503);
    await expect(S.getAccessToken()).resolves.toBe('A0');
    server = async () => response(401, { error: { code: 'REFRESH_REVOKED' } });
    await expect(S.getAccessToken()).resolves.toBeNull();
    await expect(S.getAccessToken()).resolves.toBeNull();
  });

  it('a 401 after another window rotated the token adopts the stored record', async () => {
    storeRecord(sessionRecord(10_000));
    server = async () => {
      storeRecord(sessionRecord(900_000, { refreshToken: 'R9', accessToken: 'A9' }));
      return response(401, { error: { code: 'REFRESH_REVOKED' } });
    };
    await expect(S.refreshSession()).resolves.toMatchObject({
      accessToken: 'A9',
    });
    expect(secrets.values.has('session')).toBe(true);
    // Adopting counts as a renewal: a forced renewal right after needs no request.
    await expect(S.getAccessToken(true)).resolves.toBe('A9');
    expect(refreshCalls()).toHaveLength(1);
  });

  it('no stored record → AuthLostError NO_SESSION without a request', async () => {
    await expect(S.refreshSession()).rejects.toMatchObject({
      name: 'AuthLostError',
      code: 'NO_SESSION',
    });
    expect(calls).toHaveLength(0);
  });
});

function S_AuthLost(code: string) {
  return { code };
}

describe('refresh time limit', () => {
  it('a stalled refresh rejects after 15 s and its request is cancelled', async () => {
    storeRecord(sessionRecord(10_000));
    server = (call) => stalledFetch(call, cancelled);
    const outcome = S.refreshSession().catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(cancelled).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    const error = await outcome;
    expect(error).toBeInstanceOf(S.RefreshTimeoutError);
    expect(error).toMatchObject({
      name: 'RefreshTimeoutError',
      message: 'refresh timeout after 15000ms',
    });
    expect(cancelled).toEqual([REFRESH_URL]);
    expect(refreshCalls()[0].signal?.aborted).toBe(true);
    expect(secrets.values.has('session')).toBe(true);
    // A token is still handed out (the old one), and the next refresh starts afresh.
    server = async () => rotated(1);
    await expect(S.getAccessToken()).resolves.toBe('A1');
  });

  it('a body that stalls after the head also hits the limit', async () => {
    storeRecord(sessionRecord(10_000));
    server = async () => ({ ...rotated(1), json: () => new Promise(() => {}) });
    const outcome = S.refreshSession().catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(await outcome).toBeInstanceOf(S.RefreshTimeoutError);
  });
});

describe('persistence', () => {
  it('a failed write keeps the memory copy authoritative and retries it 5, 10, 20 s later', async () => {
    storeRecord(sessionRecord(10_000));
    secrets.failing.secret_set = 4;
    await expect(S.refreshSession()).resolves.toMatchObject({
      refreshToken: 'R1',
    });
    expect(warn).toHaveBeenCalledWith(
      '[session] persist düştü — bellek kanonik, replay planlandı:',
      expect.anything(),
    );
    expect(stored().refreshToken).toBe('R0');

    // Long after the 3 s freshness, reads and the next refresh use the memory copy, not R0.
    vi.advanceTimersByTime(4_000);
    await expect(S.readSession()).resolves.toMatchObject({
      refreshToken: 'R1',
    });
    await S.refreshSession();
    expect(refreshCalls().map((c) => JSON.parse(c.body ?? '').refreshToken)).toEqual(['R0', 'R1']);
    expect(stored().refreshToken).toBe('R0');

    // Both writes failed; the retries at 5 s and +10 s fail too, the one +20 s later writes R2.
    const setCalls = () => h.invoke.mock.calls.filter(([c]) => c === 'secret_set').length;
    const before = setCalls();
    await vi.advanceTimersByTimeAsync(1_000); // 5 s after the first failure
    expect(setCalls()).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(setCalls()).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(1);
    expect(setCalls()).toBe(before + 2);
    expect(stored().refreshToken).toBe('R0');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(stored().refreshToken).toBe('R2');
    await vi.advanceTimersByTimeAsync(600_000);
    expect(setCalls()).toBe(before + 3);
  });

  it('clearSession while a retry is pending cancels it', async () => {
    storeRecord(sessionRecord(10_000));
    secrets.failing.secret_set = 1;
    await S.refreshSession();
    await S.clearSession();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(secrets.values.has('session')).toBe(false);
    await expect(S.readSession()).resolves.toBeNull();
  });

  it('a refresh still running when the user signs out adopts and writes nothing', async () => {
    storeRecord(sessionRecord(10_000));
    let answer!: (r: BridgeResponse) => void;
    server = () => new Promise((resolve) => (answer = resolve));
    const outcome = S.refreshSession().catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(0);
    await S.clearSession();
    answer(rotated(1));
    await expect(outcome).resolves.toMatchObject({
      name: 'AuthLostError',
      code: 'NO_SESSION',
    });
    expect(secrets.values.has('session')).toBe(false);
    await expect(S.readSession()).resolves.toBeNull();
    await expect(S.getAccessToken()).resolves.toBeNull();
  });

  it.each([
    ['signed out', () => secrets.values.delete('session'), undefined, 'NO_SESSION'],
    [
      'renewed',
      () => storeRecord(sessionRecord(900_000, { refreshToken: 'R7', accessToken: 'A7' })),
      'R7',
      undefined,
    ],
  ])('a renewal answered after another window %s writes nothing over it', async (_, other, token, lost) => {
    storeRecord(sessionRecord(10_000));
    let answer!: (r: BridgeResponse) => void;
    server = () => new Promise((resolve) => (answer = resolve));
    const outcome = S.refreshSession().catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(0);
    other();
    answer(rotated(1));
    const result = await outcome;
    if (lost) expect(result).toMatchObject({ name: 'AuthLostError', code: lost });
    else expect(result).toMatchObject({ refreshToken: token });
    expect(stored()?.refreshToken).toBe(token);
    const next = await loadPage();
    await expect(next.hasSession()).resolves.toBe(token !== undefined);
  });

  it('with the first write refused, a renewal still keeps the session in memory and stores it later', async () => {
    secrets.failing.secret_set = 1;
    await S.storeSession('acme.velmora.test', {
      user: {},
      tenant: { slug: 'acme' },
      settings: {},
      kvkk: {},
      tokens: { deviceId: 'dev-1', refreshToken: 'R0', accessToken: 'A0', accessExpiresIn: 30 },
    });
    expect(stored()).toBeUndefined();
    await expect(S.refreshSession()).resolves.toMatchObject({ refreshToken: 'R1' });
    expect(stored()?.refreshToken).toBe('R1');
  });

  it('a refused refresh of a signed-out session clears nothing of the next one', async () => {
    storeRecord(sessionRecord(10_000));
    let answer!: (r: BridgeResponse) => void;
    server = () => new Promise((resolve) => (answer = resolve));
    const lost = vi.fn();
    S.setOnAuthLost(lost);
    const outcome = S.refreshSession().catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(0);
    await S.clearSession();
    storeRecord(sessionRecord(900_000, { refreshToken: 'N0', accessToken: 'N0' }));
    answer(response(401, { error: { code: 'REFRESH_REVOKED' } }));
    await expect(outcome).resolves.toMatchObject({ code: 'NO_SESSION' });
    expect(lost).not.toHaveBeenCalled();
    expect(stored().refreshToken).toBe('N0');
  });

  it('a store read that lands after a newer, unsaved renewal does not bring the old record back', async () => {
    storeRecord(sessionRecord(600_000));
    await S.readSession();
    vi.advanceTimersByTime(4_000);
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    let holdNext = true;
    h.invoke.mockImplementation(async (cmd: string, args?: unknown) => {
      const answer = await secrets.invoke(cmd, args);
      if (cmd === 'secret_get' && holdNext) {
        holdNext = false;
        await held;
      }
      return answer;
    });
    const reading = S.readSession(); // gets R0, answered late
    secrets.failing.secret_set = 1;
    await S.refreshSession(); // R1 lives in memory only
    release();
    await expect(reading).resolves.toMatchObject({ refreshToken: 'R1' });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(stored().refreshToken).toBe('R1');
  });

  it('the memory copy is served for 3 s, then read again', async () => {
    storeRecord(sessionRecord(600_000));
    await S.readSession();
    storeRecord(sessionRecord(600_000, { accessToken: 'OTHER' }));
    vi.advanceTimersByTime(2_999);
    await expect(S.readSession()).resolves.toMatchObject({ accessToken: 'A0' });
    vi.advanceTimersByTime(1);
    await expect(S.readSession()).resolves.toMatchObject({
      accessToken: 'OTHER',
    });
  });
});

describe('start-up and restart', () => {
  const reply = {
    user: { id: 'u1', name: 'Ada' },
    tenant: {
      slug: 'acme',
      name: 'Acme',
      policies: { passwordResetMode: 'self' },
    },
    settings: { readReceipts: true },
    kvkk: { currentVersion: 'v1', acceptedVersion: 'v1', texts: [] },
    tokens: {
      deviceId: 'dev-7',
      refreshToken: 'R0',
      accessToken: 'A0',
      accessExpiresIn: 900,
    },
  };

  it('a stored session is read back after a restart, with its pin and keys in order', async () => {
    await S.storeSession('acme.velmora.test:8443', reply);
    expect(h.pinSessionHost).toHaveBeenCalledWith('acme.velmora.test:8443');
    expect(secrets.values.get('session')).toBe(
      JSON.stringify({
        slug: 'acme',
        host: 'acme.velmora.test:8443',
        deviceId: 'dev-7',
        refreshToken: 'R0',
        accessToken: 'A0',
        accessExpiresAt: Date.now() + 900_000,
      }),
    );
    expect(localStorage.getItem('velmora.deviceId')).toBe('dev-7');
    expect(S.loadProfile()).toEqual({
      ...reply,
      tokens: undefined,
      host: 'acme.velmora.test:8443',
    });

    const next = await loadPage();
    await expect(next.hasSession()).resolves.toBe(true);
    await expect(next.getAccessToken()).resolves.toBe('A0');
    expect(next.loadProfile()).toMatchObject({
      host: 'acme.velmora.test:8443',
    });
  });

  it('a host pin refusal stores nothing', async () => {
    h.pinSessionHost.mockRejectedValueOnce(
      Object.assign(new Error('IP-literal pinlenemez'), {
        name: 'HostPinError',
      }),
    );
    await expect(S.storeSession('10.0.0.1', reply)).rejects.toMatchObject({
      name: 'HostPinError',
    });
    expect(secrets.values.has('session')).toBe(false);
    expect(S.loadProfile()).toBeNull();
  });

  it('a record without host is read with the host of its slug', async () => {
    const { host: _host, ...old } = sessionRecord(600_000);
    storeRecord(old);
    await expect(S.readSession()).resolves.toEqual({
      ...old,
      host: 'acme.velmora.test',
    });
  });

  it('hasSession retries a failing store twice, 400 ms apart, then answers', async () => {
    storeRecord(sessionRecord(600_000));
    secrets.failing.secret_get = 2;
    const answer = S.hasSession();
    await vi.advanceTimersByTimeAsync(799);
    expect(warn).toHaveBeenCalledTimes(2);
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      '[session] boot oturum-okuma hatası (deneme 1/3):',
      '[session] boot oturum-okuma hatası (deneme 2/3):',
    ]);
    await vi.advanceTimersByTimeAsync(1);
    await expect(answer).resolves.toBe(true);
  });

  it.each([
    { name: 'corrupt text', text: '{"slug":', result: false, warnings: 3 },
    { name: 'nothing stored', text: undefined, result: false, warnings: 0 },
    { name: 'empty text', text: '', result: false, warnings: 0 },
  ])('hasSession with $name → $result', async ({ text, result, warnings }) => {
    if (text !== undefined) secrets.values.set('session', text);
    const answer = S.hasSession();
    await vi.advanceTimersByTimeAsync(2_000);
    await expect(answer).resolves.toBe(result);
    expect(warn).toHaveBeenCalledTimes(warnings);
  });

  it('a corrupt record makes readSession throw session-store-corrupt', async () => {
    secrets.values.set('session', 'not json');
    await expect(S.readSession()).rejects.toThrow('session-store-corrupt');
  });

  it('clearSession deletes the secret, clears the pins and keeps the profile and device id', async () => {
    await S.storeSession('acme.velmora.test', reply);
    secrets.failing.secret_delete = 1;
    await S.clearSession();
    expect(h.clearHostPins).toHaveBeenCalledTimes(1);
    await expect(S.readSession()).resolves.toEqual(expect.objectContaining({ slug: 'acme' })); // delete failed
    await S.clearSession();
    await expect(S.readSession()).resolves.toBeNull();
    expect(S.loadProfile()).not.toBeNull();
    expect(localStorage.getItem('velmora.deviceId')).toBe('dev-7');
  });

  it('loadProfile answers null for an unparsable profile', () => {
    localStorage.setItem('velmora.profile', '{oops');
    expect(S.loadProfile()).toBeNull();
  });
});
