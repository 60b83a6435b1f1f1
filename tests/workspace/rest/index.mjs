// REST core of the local workspace server: sign-in, token renewal with its fault switches,
// sign-out, the profile and the version check, over one store of workspaces and users that
// later route modules extend (ctx.workspace, or `workspace` when imported in-process).
//
// Test control, on the HTTPS port of any test host:
//   GET  /__control/rest            switches and the stored counts
//   POST /__control/rest            {switches: {...}} merged into the switches
//   POST /__control/rest/reset      back to the seeded store and default switches
//   POST /__control/rest/expire     every access token issued so far stops working
// Password reset (reset.mjs), invitations (invites.mjs) and the legal texts (legal.mjs) add
// their own routes and controls below /__control/rest.
import {
  API,
  HttpError,
  authorise,
  jsonBody,
  route,
  sendEmpty,
  sendError,
  sendJson,
  tenantOf,
} from './envelope.mjs';
import { registerDevices } from './devices.mjs';
import { registerInvites } from './invites.mjs';
import { registerLegal } from './legal.mjs';
import { registerReset } from './reset.mjs';
import { createWorkspaceStore, defaultSwitches } from './store.mjs';
import { registerCalls } from './calls.mjs';
import { registerConversations } from './conversations.mjs';
import { registerTasks } from './tasks.mjs';
import { registerPeople } from './people.mjs';

export { createWorkspaceStore, SEED } from './store.mjs';
export * from './envelope.mjs';

export const workspace = createWorkspaceStore();

function login(store) {
  return route((c) => {
    const tenant = tenantOf(store, c);
    if (store.accountSwitches?.loginFails) throw new HttpError(500, 'INTERNAL', 'sign-in unavailable');
    const limit = store.switches.loginRateLimit;
    if (limit) {
      const details = typeof limit.retryAfter === 'number' ? { retryAfter: limit.retryAfter } : undefined;
      throw new HttpError(429, 'RATE_LIMITED', 'too many attempts', { retryable: true, details });
    }
    const { email, password, device } = jsonBody(c);
    if (typeof email !== 'string' || typeof password !== 'string' || !email || !password) {
      throw new HttpError(400, 'VALIDATION_FAILED', 'email and password are required');
    }
    const user = store.findUser(tenant.slug, email, password);
    if (!user) throw new HttpError(401, 'INVALID_CREDENTIALS', 'wrong e-mail or password');
    if (tenant.suspended) throw new HttpError(403, 'TENANT_SUSPENDED', 'workspace suspended');
    if (user.disabled) throw new HttpError(403, 'ACCOUNT_DISABLED', 'account disabled');
    const registered = store.registerDevice(user, device && typeof device === 'object' ? device : {});
    sendJson(c.res, 200, { ...store.profileOf(user), tokens: store.issueTokens(user, registered.id) });
  });
}

function refresh(store) {
  return route(async (c) => {
    const sw = store.switches;
    switch (sw.refreshFault) {
      case 'stall':
        // Never answers. The client giving up closes the connection (HTTP/1.1) or resets the
        // stream (HTTP/2, where the response's own close event cannot tell it from an answer).
        return new Promise(() => {
          (c.res.stream ?? c.res).once('close', () => store.cancelled.push(c.entry.path));
        });
      case 'disabled':
        throw new HttpError(401, 'ACCOUNT_DISABLED', 'account disabled');
      case 'suspended':
        throw new HttpError(403, 'TENANT_SUSPENDED', 'workspace suspended');
      case 'bare401':
        return sendEmpty(c.res, 401);
      case 'html401':
        c.res.writeHead(401, { 'content-type': 'text/html' });
        return c.res.end('<html><body>401 Authorization Required</body></html>');
      case 'code':
        throw new HttpError(401, sw.refreshCode, 'refresh refused');
      default:
        break;
    }
    const tenant = tenantOf(store, c);
    const { refreshToken } = jsonBody(c);
    const entry = typeof refreshToken === 'string' ? store.refreshTokens.get(refreshToken) : undefined;
    const user = entry && store.users.get(entry.userId);
    if (!entry || !user || user.tenant !== tenant.slug) {
      if (sw.refreshRefusalDelayMs > 0) await new Promise((r) => setTimeout(r, sw.refreshRefusalDelayMs));
      throw new HttpError(401, 'REFRESH_INVALID', 'unknown or revoked refresh token');
    }
    if (tenant.suspended) throw new HttpError(403, 'TENANT_SUSPENDED', 'workspace suspended');
    if (user.disabled) throw new HttpError(401, 'ACCOUNT_DISABLED', 'account disabled');
    let nextRefresh = refreshToken;
    if (sw.rotateRefresh) {
      store.refreshTokens.delete(refreshToken);
      nextRefresh = store.issueTokens(user, entry.deviceId).refreshToken;
    }
    const access = store.issueAccess(user.id, entry.deviceId);
    sendJson(c.res, 200, { deviceId: entry.deviceId, refreshToken: nextRefresh, ...access });
  });
}

function control(store) {
  return route((c) => {
    const sub = c.url.pathname.slice('/__control/rest'.length);
    if (c.req.method === 'GET' && sub === '') {
      return sendJson(c.res, 200, {
        switches: store.switches,
        counts: {
          tenants: store.tenants.size,
          users: store.users.size,
          devices: store.devices.size,
          refreshTokens: store.refreshTokens.size,
          accessTokens: store.accessTokens.size,
        },
      });
    }
    if (c.req.method === 'POST' && sub === '') {
      const { switches = {} } = jsonBody(c);
      for (const key of Object.keys(switches)) {
        if (!(key in defaultSwitches())) throw new HttpError(400, 'UNKNOWN_SWITCH', key);
      }
      Object.assign(store.switches, switches);
      return sendJson(c.res, 200, { switches: store.switches });
    }
    if (c.req.method === 'POST' && sub === '/reset') {
      store.reset();
      return sendEmpty(c.res);
    }
    if (c.req.method === 'POST' && sub === '/expire') {
      store.expireAccessTokens();
      return sendEmpty(c.res);
    }
    sendError(c.res, 404, 'NOT_FOUND', 'no such control');
  });
}

export function registerRest(router, store, { isConnected } = {}) {
  router
    .add('POST', `${API}/auth/login`, login(store))
    .add('POST', `${API}/auth/refresh`, refresh(store))
    .add(
      'POST',
      `${API}/auth/logout`,
      route((c) => {
        const { deviceId } = authorise(store, c);
        store.revokeDevice(deviceId);
        sendEmpty(c.res);
      }),
    )
    .add(
      'GET',
      `${API}/me`,
      route((c) => {
        const { user } = authorise(store, c);
        sendJson(c.res, 200, store.profileOf(user));
      }),
    )
    .add(
      'GET',
      `${API}/app/version-check`,
      route((c) => {
        tenantOf(store, c);
        sendJson(c.res, 200, { ...store.version });
      }),
    );
  registerReset(router, store);
  registerInvites(router, store);
  registerLegal(router, store);
  registerDevices(router, store, isConnected);
  router.add('*', /^\/__control\/rest(?:\/.*)?$/, control(store));
  return store;
}

// Feature-module entry of the workspace server.
export function register(router, ctx = {}) {
  ctx.workspace = workspace;
  // A device counts as connected while one of its realtime sockets is open.
  const isConnected = (deviceId) =>
    ctx.realtime?.server?.sockets().some((s) => s.data.deviceId === deviceId) ?? false;
  registerRest(router, workspace, { isConnected });
  registerConversations(router, workspace, ctx);
  registerCalls(router, workspace);
  // After the conversations, so its task routes stand in front of their stand-in counts.
  registerTasks(router, workspace, ctx);
  // Last, so its routes stand in front of the conversation module's stand-in directory and feed.
  registerPeople(router, workspace, ctx);
}

// Open client connections, so a test can end them: a client that keeps its connections alive
// (the native bridge does) would otherwise hold the server's close open.
const connections = new Set();

export function attach(ctx) {
  for (const server of ctx.servers) {
    server.on('secureConnection', (socket) => {
      connections.add(socket);
      socket.on('close', () => connections.delete(socket));
    });
  }
}

export function dropConnections() {
  for (const socket of connections) socket.destroy();
}
