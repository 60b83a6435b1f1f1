// The signed-in session: one record in the native secret store, a memory copy per window that
// stays authoritative while the store refuses writes, and the token provider with its
// single-flight renewal. Windows share nothing but the stored record.
import { setMirroredKey } from '../prefs/settings';
import { invoke } from '../shell';
import { apiFetch } from './apiFetch';
import { apiBase, workspaceHost } from './hosts';
import { clearHostPins, pinSessionHost } from './pins';

export interface SessionRecord {
  slug: string;
  host: string;
  deviceId: string;
  refreshToken: string;
  accessToken: string;
  accessExpiresAt: number;
}

export interface SignInTokens {
  deviceId: string;
  refreshToken: string;
  accessToken: string;
  accessExpiresIn: number;
}

export interface SignInTenant {
  slug: string;
  name?: string;
  policies?: { passwordResetMode?: string; [key: string]: unknown };
  [key: string]: unknown;
}

export interface SignInReply {
  user: unknown;
  tenant: SignInTenant;
  settings: unknown;
  kvkk: unknown;
  tokens: SignInTokens;
}

export interface CachedProfile {
  user: unknown;
  tenant: unknown;
  settings: unknown;
  kvkk: unknown;
  host: string;
}

export class AuthLostError extends Error {
  readonly code: string;
  constructor(code: string) {
    super(`auth lost: ${code}`);
    this.name = 'AuthLostError';
    this.code = code;
  }
}

export const REFRESH_LIMIT_MS = 15000;

export class RefreshTimeoutError extends Error {
  constructor() {
    super(`refresh timeout after ${REFRESH_LIMIT_MS}ms`);
    this.name = 'RefreshTimeoutError';
  }
}

export function isAuthLost(error: unknown): error is AuthLostError {
  return error instanceof AuthLostError;
}

const SECRET_KEY = 'session';
export const PROFILE_KEY = 'velmora.profile';
const MEMORY_FRESH_MS = 3000;
const FORCED_RENEWAL_GAP_MS = 3000;
const RENEW_BELOW_MS = 60000;
const RETRY_FIRST_MS = 5000;
const RETRY_MAX_MS = 60000;

let memory: SessionRecord | null = null;
let memoryStamp = 0;
let dirty = false;
// The refresh token of the record this window last saw in the store (written or read): with
// writes refused, the stored record is this one, not the newer memory copy.
let storedToken: string | null = null;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let retryDelay = RETRY_FIRST_MS;
let generation = 0;
let refreshInFlight: Promise<SessionRecord> | null = null;
let lastRefreshAt = 0;
let onAuthLost: ((code: string) => void) | null = null;
let onTenantSuspended: (() => void) | null = null;
let onAccountDisabled: (() => void) | null = null;

export function setOnAuthLost(callback: ((code: string) => void) | null): void {
  onAuthLost = callback;
}
export function setOnTenantSuspended(callback: (() => void) | null): void {
  onTenantSuspended = callback;
}
export function setOnAccountDisabled(callback: (() => void) | null): void {
  onAccountDisabled = callback;
}

// Fixed key order, so the stored text is the same whichever way the record was built.
function recordOf(r: SessionRecord): SessionRecord {
  return {
    slug: r.slug,
    host: r.host,
    deviceId: r.deviceId,
    refreshToken: r.refreshToken,
    accessToken: r.accessToken,
    accessExpiresAt: r.accessExpiresAt,
  };
}

async function readStored(): Promise<SessionRecord | null> {
  const text = await invoke<string | null>('secret_get', { key: SECRET_KEY });
  if (!text) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new Error('session-store-corrupt');
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed))
    throw new Error('session-store-corrupt');
  const r = parsed as Partial<SessionRecord>;
  const host = r.host ? r.host : r.slug ? workspaceHost(r.slug) : r.host;
  return recordOf({ ...r, host } as SessionRecord);
}

async function persist(record: SessionRecord): Promise<void> {
  memory = record;
  memoryStamp = Date.now();
  const gen = generation;
  try {
    await invoke('secret_set', {
      key: SECRET_KEY,
      value: JSON.stringify(recordOf(record)),
    });
    if (gen === generation) {
      dirty = false;
      retryDelay = RETRY_FIRST_MS;
      storedToken = record.refreshToken;
    }
  } catch (error) {
    console.warn('[session] persist düştü — bellek kanonik, replay planlandı:', error);
    if (gen !== generation) return;
    dirty = true;
    scheduleRetry(gen);
  }
}

function scheduleRetry(gen: number): void {
  if (retryTimer) return;
  retryTimer = setTimeout(() => {
    retryTimer = null;
    if (gen !== generation || !dirty || !memory) return;
    retryDelay = Math.min(retryDelay * 2, RETRY_MAX_MS);
    // The memory copy may be newer than the record that failed; it is the one to keep.
    void persist(memory);
  }, retryDelay);
}

export async function readSession(): Promise<SessionRecord | null> {
  if (dirty && memory) return memory;
  if (memory && Date.now() - memoryStamp < MEMORY_FRESH_MS) return memory;
  const gen = generation;
  const stamp = memoryStamp;
  const stored = await readStored();
  // A write, a clear or another read landed meanwhile: it knows better than this older read.
  if (gen !== generation || stamp !== memoryStamp) return memory;
  memory = stored;
  memoryStamp = Date.now();
  storedToken = stored?.refreshToken ?? null;
  return stored;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function hasSession(tries = 3, delayMs = 400): Promise<boolean> {
  for (let attempt = 1; attempt <= tries; attempt++) {
    try {
      return (await readSession()) !== null;
    } catch (error) {
      console.warn(`[session] boot oturum-okuma hatası (deneme ${attempt}/${tries}):`, error);
      if (attempt < tries) await sleep(delayMs);
    }
  }
  return false;
}

export async function storeSession(host: string, reply: SignInReply): Promise<void> {
  await pinSessionHost(host);
  await persist({
    slug: reply.tenant.slug,
    host,
    deviceId: reply.tokens.deviceId,
    refreshToken: reply.tokens.refreshToken,
    accessToken: reply.tokens.accessToken,
    accessExpiresAt: Date.now() + reply.tokens.accessExpiresIn * 1000,
  });
  saveProfile({
    user: reply.user,
    tenant: reply.tenant,
    settings: reply.settings,
    kvkk: reply.kvkk,
    host,
  });
  setMirroredKey('velmora.deviceId', reply.tokens.deviceId);
}

export async function clearSession(): Promise<void> {
  memory = null;
  storedToken = null;
  refreshInFlight = null;
  generation += 1;
  dirty = false;
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = null;
  retryDelay = RETRY_FIRST_MS;
  try {
    await invoke('secret_delete', { key: SECRET_KEY });
  } catch {
    // Nothing more to do: the memory copy is gone and the pins follow.
  }
  await clearHostPins();
}

export async function getAccessToken(forceFresh = false): Promise<string | null> {
  const s = await readSession();
  if (!s) return null;
  if (forceFresh) {
    if (Date.now() - lastRefreshAt < FORCED_RENEWAL_GAP_MS) {
      const again = await readSession();
      if (again) return again.accessToken;
    }
  } else if (s.accessExpiresAt - Date.now() > RENEW_BELOW_MS) {
    return s.accessToken;
  }
  try {
    return (await refreshSession()).accessToken;
  } catch (error) {
    if (isAuthLost(error)) return null;
    return s.accessToken;
  }
}

export function refreshSession(): Promise<SessionRecord> {
  if (!refreshInFlight) {
    const run: Promise<SessionRecord> = runRefresh().finally(() => {
      if (refreshInFlight === run) refreshInFlight = null;
    });
    refreshInFlight = run;
  }
  return refreshInFlight;
}

function errorCodeOf(body: unknown): string | null {
  if (!body || typeof body !== 'object') return null;
  const error = (body as { error?: unknown }).error;
  if (!error || typeof error !== 'object') return null;
  const code = (error as { code?: unknown }).code;
  return typeof code === 'string' ? code : null;
}

interface RefreshAnswer {
  deviceId?: unknown;
  refreshToken?: unknown;
  accessToken?: unknown;
  accessExpiresIn?: unknown;
}

async function runRefresh(): Promise<SessionRecord> {
  const gen = generation;
  // While the store refuses writes the memory copy holds the newest (possibly rotated) token.
  let record: SessionRecord | null;
  const fromMemory = dirty && memory !== null;
  if (dirty && memory) {
    record = memory;
  } else {
    record = await readStored();
    if (gen === generation) {
      memory = record;
      memoryStamp = Date.now();
      storedToken = record?.refreshToken ?? null;
    }
  }
  if (!record || gen !== generation) throw new AuthLostError('NO_SESSION');
  await pinSessionHost(record.host);

  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(new RefreshTimeoutError());
    }, REFRESH_LIMIT_MS);
  });
  limit.catch(() => {});
  const raced = <T>(p: Promise<T>): Promise<T> => Promise.race([p, limit]);
  // A sign-out while the request ran: this answer belongs to a session that is gone.
  const stillCurrent = () => {
    if (gen !== generation) throw new AuthLostError('NO_SESSION');
  };

  try {
    const res = await raced(
      apiFetch(`${apiBase(record.host)}/auth/refresh`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ refreshToken: record.refreshToken }),
        signal: controller.signal,
      }),
    );
    stillCurrent();
    if (res.status === 401 || res.status === 403) {
      let code: string | null = null;
      try {
        code = errorCodeOf(await raced(res.json()));
      } catch (error) {
        if (error instanceof RefreshTimeoutError) throw error;
      }
      stillCurrent();
      if (res.status === 401 && code !== 'ACCOUNT_DISABLED') {
        try {
          const stored = await raced(readStored());
          stillCurrent();
          if (stored && stored.refreshToken !== record.refreshToken) {
            memory = stored;
            memoryStamp = Date.now();
            lastRefreshAt = Date.now();
            return stored;
          }
        } catch (error) {
          if (error instanceof RefreshTimeoutError || error instanceof AuthLostError) throw error;
        }
      }
      if (res.status === 403 && code === 'TENANT_SUSPENDED') {
        onTenantSuspended?.();
        throw new Error('refresh 403 TENANT_SUSPENDED — oturum korunur (suspend duvarı)');
      }
      if (res.status === 401 && code === 'ACCOUNT_DISABLED') {
        onAccountDisabled?.();
        throw new Error('refresh 401 ACCOUNT_DISABLED — disabled akışı sahiplenir');
      }
      if (res.status === 401 && code !== null) {
        await clearSession();
        onAuthLost?.(code);
        throw new AuthLostError(code);
      }
      throw new Error(`refresh ${res.status} zarfsız — perimeter varsayımı, transient`);
    }
    if (!res.ok) throw new Error(`refresh ${res.status}`);

    const answer = (await raced(res.json())) as RefreshAnswer | null;
    stillCurrent();
    const a = answer ?? {};
    // A reply without usable tokens must not replace a session that still works.
    if (
      typeof a.refreshToken !== 'string' ||
      !a.refreshToken ||
      typeof a.accessToken !== 'string' ||
      !a.accessToken ||
      typeof a.accessExpiresIn !== 'number' ||
      !Number.isFinite(a.accessExpiresIn)
    ) {
      throw new Error(`refresh ${res.status} yanıtı eksik`);
    }
    // Another window may have signed out (or renewed) while this request ran: the answer is
    // written only over the very record it renewed, read again just before the write.
    const current = await raced(readStoredForWrite());
    stillCurrent();
    const expected = fromMemory ? storedToken : record.refreshToken;
    if (current !== undefined && (current?.refreshToken ?? null) !== expected) {
      if (current === null) {
        memory = null;
        memoryStamp = Date.now();
        storedToken = null;
        throw new AuthLostError('NO_SESSION');
      }
      memory = current;
      memoryStamp = Date.now();
      storedToken = current.refreshToken;
      dirty = false;
      lastRefreshAt = Date.now();
      return current;
    }
    const next: SessionRecord = {
      slug: record.slug,
      host: record.host,
      deviceId: typeof a.deviceId === 'string' && a.deviceId ? a.deviceId : record.deviceId,
      refreshToken: a.refreshToken,
      accessToken: a.accessToken,
      accessExpiresAt: Date.now() + a.accessExpiresIn * 1000,
    };
    await persist(next);
    lastRefreshAt = Date.now();
    return next;
  } catch (error) {
    if (
      !(error instanceof AuthLostError) &&
      !(error instanceof RefreshTimeoutError) &&
      controller.signal.aborted
    ) {
      throw new RefreshTimeoutError();
    }
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

// The stored record, or undefined when the store cannot be read: then the memory copy is the
// authority, as for a refused write.
async function readStoredForWrite(): Promise<SessionRecord | null | undefined> {
  try {
    return await readStored();
  } catch {
    return undefined;
  }
}

export function saveProfile(profile: CachedProfile): void {
  try {
    localStorage.setItem(PROFILE_KEY, JSON.stringify(profile));
  } catch {
    // Only a cache: the next sign-in or profile load writes it again.
  }
}

export function loadProfile(): CachedProfile | null {
  try {
    const text = localStorage.getItem(PROFILE_KEY);
    if (!text) return null;
    const parsed: unknown = JSON.parse(text);
    return parsed && typeof parsed === 'object' ? (parsed as CachedProfile) : null;
  } catch {
    return null;
  }
}
