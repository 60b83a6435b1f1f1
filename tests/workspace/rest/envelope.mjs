// Answer helpers of the REST routes: JSON, the error envelope, body parsing and the bearer check.
export const API = '/api/v1';

export function sendJson(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
  res.end(text);
}

export function sendEmpty(res, status = 204) {
  res.writeHead(status);
  res.end();
}

// {"error": {code, message, retryable, details?}}
export function sendError(res, status, code, message = code, { retryable = false, details } = {}) {
  sendJson(res, status, {
    error: { code, message, retryable, ...(details !== undefined ? { details } : {}) },
  });
}

export class HttpError extends Error {
  constructor(status, code, message = code, extra = {}) {
    super(message);
    this.status = status;
    this.code = code;
    this.extra = extra;
  }
}

// The request body as a JSON object; anything else is a 400 with the envelope.
export function jsonBody(c) {
  if (!c.body || c.body.length === 0) return {};
  let value;
  try {
    value = JSON.parse(c.body.toString('utf8'));
  } catch {
    throw new HttpError(400, 'BAD_JSON', 'request body is not JSON');
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) {
    throw new HttpError(400, 'BAD_JSON', 'request body must be an object');
  }
  return value;
}

export function bearerOf(req) {
  const h = req.headers.authorization;
  return typeof h === 'string' && h.startsWith('Bearer ') ? h.slice(7) : null;
}

// The workspace the request's host names, or a 404 TENANT_NOT_FOUND.
export function tenantOf(store, c) {
  const tenant = store.tenantForHost(c.entry.host);
  if (!tenant) throw new HttpError(404, 'TENANT_NOT_FOUND', 'no such workspace');
  return tenant;
}

// The signed-in user of an authorised request, or the refusal the client sorts.
export function authorise(store, c) {
  const tenant = tenantOf(store, c);
  if (store.switches.rejectAuthorized > 0) {
    store.switches.rejectAuthorized -= 1;
    throw new HttpError(401, 'TOKEN_EXPIRED', 'access token expired');
  }
  const v = store.verifyAccess(bearerOf(c.req));
  if (!v) throw new HttpError(401, 'UNAUTHORIZED', 'missing or unknown access token');
  if (v.expired) throw new HttpError(401, 'TOKEN_EXPIRED', 'access token expired');
  if (v.user.tenant !== tenant.slug) throw new HttpError(401, 'UNAUTHORIZED', 'token of another workspace');
  if (tenant.suspended) throw new HttpError(403, 'TENANT_SUSPENDED', 'workspace suspended');
  if (v.user.disabled) throw new HttpError(403, 'ACCOUNT_DISABLED', 'account disabled');
  return { tenant, user: v.user, deviceId: v.deviceId };
}

// Wraps a route handler so a thrown HttpError becomes its envelope.
export function route(handler) {
  return async (c) => {
    try {
      await handler(c);
    } catch (e) {
      if (!(e instanceof HttpError)) throw e;
      sendError(c.res, e.status, e.code, e.message, e.extra);
    }
  };
}
