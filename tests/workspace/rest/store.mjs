// The workspace server's accounts: workspaces (tenants), users, devices and their tokens, plus
// the fault switches of the auth routes. Later route modules keep their records beside these.
import { createHash, randomBytes, randomUUID, timingSafeEqual } from 'node:crypto';

export const BASE_DOMAIN = 'velmora.test';

function hashPassword(password, salt = randomBytes(16).toString('hex')) {
  return { salt, hash: createHash('sha256').update(`${salt}:${password}`).digest('hex') };
}

function passwordMatches(user, password) {
  const { hash } = hashPassword(String(password), user.password.salt);
  return timingSafeEqual(Buffer.from(hash), Buffer.from(user.password.hash));
}

export function defaultSwitches() {
  return {
    // Lifetime of issued access tokens, seconds.
    accessTtlSec: 900,
    // Each refresh hands out a new refresh token and revokes the one it was given.
    rotateRefresh: false,
    // null, "disabled" (401 ACCOUNT_DISABLED), "suspended" (403 TENANT_SUSPENDED),
    // "bare401" (401 with an empty body), "html401" (401 with a page, no envelope),
    // "code" (401 with refreshCode) or "stall" (never answers).
    refreshFault: null,
    refreshCode: 'REFRESH_REVOKED',
    // The next n authorised requests are answered 401 whatever their token.
    rejectAuthorized: 0,
    // Refusals of a refresh wait this long, so a concurrent renewal is answered first.
    refreshRefusalDelayMs: 0,
    // null, or {retryAfter?} : sign-in answers 429 RATE_LIMITED (with details when retryAfter is set).
    loginRateLimit: null,
    // Invitation completion answers 429 RATE_LIMITED.
    inviteRateLimited: false,
    // Lifetime of password-reset tickets, seconds.
    resetTicketTtlSec: 600,
    // Messages the server makes itself (seeded history, task notes) are dated on a steady clock,
    // so seeded pages read the same on every run; the demo dates them now instead.
    realClock: false,
  };
}

// The legal documents every workspace publishes; versions are numbers, requirements
// "acknowledge", "accept" or "optional_consent". Seeded users have accepted the mandatory ones.
const DEFAULT_LEGAL_DOCS = [
  {
    kind: 'aydinlatma',
    version: 3,
    title: '',
    requirement: 'acknowledge',
    source: 'tenant',
    content:
      '# Aydınlatma metni\nKişisel verileriniz **yalnızca** hizmetin sunulması için işlenir.\n-----\n- Veri sorumlusu: **şirketiniz**\n#### bu satır bir paragraftır',
  },
  {
    kind: 'kullanim_kosullari',
    version: 2,
    title: '',
    requirement: 'accept',
    source: 'default',
    content: '## Kullanım koşulları\nHizmeti şirket kurallarına uygun kullanırsınız.',
  },
  {
    kind: 'acik_riza',
    version: 1,
    title: '',
    requirement: 'optional_consent',
    source: 'tenant',
    content: 'İsteğe bağlı analizler için açık rıza.',
  },
];

const isMandatory = (requirement) => requirement === 'acknowledge' || requirement === 'accept';

function acceptedOfSeed() {
  return Object.fromEntries(
    DEFAULT_LEGAL_DOCS.filter((d) => isMandatory(d.requirement)).map((d) => [d.kind, d.version]),
  );
}

export function createWorkspaceStore({ baseDomain = BASE_DOMAIN, seed = true } = {}) {
  const store = {
    baseDomain,
    tenants: new Map(),
    users: new Map(),
    devices: new Map(),
    refreshTokens: new Map(),
    accessTokens: new Map(),
    legalDocs: JSON.parse(JSON.stringify(DEFAULT_LEGAL_DOCS)),
    // token -> {token, tenant, email, name, state: "valid" | "used" | "expired"}
    invites: new Map(),
    // "<slug>:<email>" -> {code, userId}; resetTicket -> {userId, expiresAt}
    resetCodes: new Map(),
    resetTickets: new Map(),
    version: { latestVersion: '1.5.0', forceUpdate: false },
    switches: defaultSwitches(),
    // Paths of stalled requests the client gave up on, in order.
    cancelled: [],
    // Feature stores kept beside the accounts (conversations, ...) reset with them.
    resetHooks: [],

    // host: a workspace on its own domain instead of "<slug>.<base domain>".
    addTenant({ slug, name = slug, passwordResetMode = 'self', suspended = false, host = null }) {
      const tenant = { slug, name, policies: { passwordResetMode }, suspended, host };
      store.tenants.set(slug, tenant);
      return tenant;
    },

    addUser({
      tenant,
      email,
      password,
      name,
      id = `u-${randomUUID()}`,
      title = '',
      disabled = false,
      kvkkAccepted = acceptedOfSeed(),
    }) {
      const user = {
        id,
        tenant,
        email: email.toLowerCase(),
        password: hashPassword(password),
        name,
        title,
        disabled,
        status: 'available',
        statusMessage: null,
        avatarUrl: null,
        settings: { readReceipts: true, showOnline: true, notifSound: true, showMessagePreview: true },
        // kind -> accepted version
        kvkkAccepted: { ...kvkkAccepted },
      };
      store.users.set(id, user);
      return user;
    },

    // The workspace a request is addressed to: "<slug>.<base domain>", any port.
    tenantForHost(host) {
      const name = String(host).replace(/:\d+$/, '').toLowerCase();
      for (const t of store.tenants.values()) if (t.host === name) return t;
      const suffix = `.${store.baseDomain}`;
      if (!name.endsWith(suffix)) return null;
      const slug = name.slice(0, -suffix.length);
      const tenant = slug.includes('.') ? null : store.tenants.get(slug);
      return tenant && !tenant.host ? tenant : null;
    },

    setPassword(user, password) {
      user.password = hashPassword(String(password));
    },

    userByEmail(tenantSlug, email) {
      const wanted = String(email).trim().toLowerCase();
      for (const user of store.users.values())
        if (user.tenant === tenantSlug && user.email === wanted) return user;
      return null;
    },

    findUser(tenantSlug, email, password) {
      const wanted = String(email).trim().toLowerCase();
      for (const user of store.users.values()) {
        if (user.tenant === tenantSlug && user.email === wanted)
          return passwordMatches(user, password) ? user : null;
      }
      return null;
    },

    // Reuses the device the client names when it is this user's, else registers a new one.
    registerDevice(user, device = {}) {
      const known = typeof device.id === 'string' ? store.devices.get(device.id) : undefined;
      const id = known && known.userId === user.id && !known.revoked ? known.id : `dev-${randomUUID()}`;
      const record = {
        id,
        userId: user.id,
        platform: device.platform ?? null,
        deviceName: device.deviceName ?? null,
        appVersion: device.appVersion ?? null,
        locale: device.locale ?? null,
        revoked: false,
        lastSeenAt: new Date().toISOString(),
      };
      store.devices.set(id, record);
      return record;
    },

    issueAccess(userId, deviceId) {
      const accessToken = randomBytes(24).toString('base64url');
      const ttl = store.switches.accessTtlSec;
      store.accessTokens.set(accessToken, { userId, deviceId, expiresAt: Date.now() + ttl * 1000 });
      return { accessToken, accessExpiresIn: ttl };
    },

    issueTokens(user, deviceId) {
      const refreshToken = randomBytes(32).toString('base64url');
      store.refreshTokens.set(refreshToken, { userId: user.id, deviceId });
      return { deviceId, refreshToken, ...store.issueAccess(user.id, deviceId) };
    },

    // The user and device behind an access token, or null; `expired` tells a lapsed token apart.
    verifyAccess(token) {
      const entry = typeof token === 'string' ? store.accessTokens.get(token) : undefined;
      if (!entry) return null;
      if (entry.expiresAt <= Date.now()) return { expired: true };
      const user = store.users.get(entry.userId);
      return user ? { user, deviceId: entry.deviceId, expiresAt: entry.expiresAt } : null;
    },

    // The shape the realtime half asks for: {userId, tokenTtl} or null.
    verifyToken(token) {
      const v = store.verifyAccess(token);
      if (!v || v.expired) return null;
      return { userId: v.user.id, tokenTtl: Math.max(1, Math.floor((v.expiresAt - Date.now()) / 1000)) };
    },

    revokeDevice(deviceId) {
      for (const [token, e] of store.refreshTokens)
        if (e.deviceId === deviceId) store.refreshTokens.delete(token);
      for (const [token, e] of store.accessTokens)
        if (e.deviceId === deviceId) store.accessTokens.delete(token);
    },

    expireAccessTokens() {
      store.accessTokens.clear();
    },

    publicUser(user) {
      return {
        id: user.id,
        email: user.email,
        name: user.name,
        title: user.title,
        status: user.status,
        statusMessage: user.statusMessage,
        avatarUrl: user.avatarUrl,
        ...(user.pstnEnabled !== undefined ? { pstnEnabled: user.pstnEnabled } : {}),
        ...(user.pstnClientReady !== undefined ? { pstnClientReady: user.pstnClientReady } : {}),
      };
    },

    publicTenant(tenant) {
      return { slug: tenant.slug, name: tenant.name, policies: { ...tenant.policies } };
    },

    legalDoc(kind) {
      return store.legalDocs.find((d) => d.kind === kind) ?? null;
    },

    // Built from the user's acceptances per kind; the top-level versions are the disclosure's.
    kvkkStatus(user) {
      const disclosure = store.legalDoc('aydinlatma');
      return {
        currentVersion: disclosure ? disclosure.version : 0,
        acceptedVersion: user.kvkkAccepted.aydinlatma ?? null,
        texts: store.legalDocs.map((d) => ({
          kind: d.kind,
          requirement: d.requirement,
          currentVersion: d.version,
          accepted: user.kvkkAccepted[d.kind] === d.version,
        })),
      };
    },

    // {user, tenant, settings, kvkk}: the answer of GET /me and the head of the sign-in reply.
    profileOf(user) {
      const tenant = store.tenants.get(user.tenant);
      return {
        user: { ...store.publicUser(user), mustChangePassword: user.mustChangePassword === true },
        tenant: store.publicTenant(tenant),
        settings: { ...user.settings },
        kvkk: store.kvkkStatus(user),
      };
    },

    reset() {
      store.accountSwitches = undefined;
      store.tenants.clear();
      store.users.clear();
      store.devices.clear();
      store.refreshTokens.clear();
      store.accessTokens.clear();
      store.legalDocs = JSON.parse(JSON.stringify(DEFAULT_LEGAL_DOCS));
      store.invites.clear();
      store.resetCodes.clear();
      store.resetTickets.clear();
      store.version = { latestVersion: '1.5.0', forceUpdate: false };
      store.switches = defaultSwitches();
      store.cancelled = [];
      if (seed) seedWorkspace(store);
      for (const hook of store.resetHooks) hook();
    },
  };
  if (seed) seedWorkspace(store);
  return store;
}

// The demo workspace and the accounts tests sign in with.
export const SEED = {
  password: 'Parola-2026',
  acme: { slug: 'acme', name: 'Acme Lojistik' },
  users: [
    { id: 'u-ada', email: 'ada@acme.test', name: 'Ada Yılmaz', title: 'Ürün' },
    { id: 'u-can', email: 'can@acme.test', name: 'Can Demir', title: 'Operasyon' },
    { id: 'u-ece', email: 'ece@acme.test', name: 'Ece Kaya', title: 'Destek', disabled: true },
  ],
  other: { slug: 'other', name: 'Other Works' },
  // Outside the base domain: reachable only while pinned.
  outside: { slug: 'outside', name: 'Outside Partners', host: 'outside.test' },
};

export function seedWorkspace(store) {
  store.addTenant(SEED.acme);
  store.addTenant(SEED.other);
  for (const u of SEED.users) store.addUser({ tenant: 'acme', password: SEED.password, ...u });
  store.addUser({
    tenant: 'other',
    id: 'u-oz',
    email: 'oz@other.test',
    name: 'Öz Ak',
    password: SEED.password,
  });
  store.addTenant(SEED.outside);
  store.addUser({
    tenant: 'outside',
    id: 'u-ali',
    email: 'ali@outside.test',
    name: 'Ali Er',
    password: SEED.password,
  });
}
