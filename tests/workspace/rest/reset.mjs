// Password reset: a 6-digit code per address, a ticket for a verified code, and the new password.
// A request answers 204 whatever the address, so nobody can probe which accounts exist.
//   GET  /__control/rest/reset-code?slug=&email=   the code last sent to that address
//   POST /__control/rest/reset-tickets/expire      every ticket issued so far lapses
//   POST /__control/rest/tenant {slug, passwordResetMode}
import { randomBytes, randomInt } from 'node:crypto';
import { API, HttpError, jsonBody, route, sendEmpty, sendJson, tenantOf } from './envelope.mjs';

const codeKey = (slug, email) => `${slug}:${String(email).trim().toLowerCase()}`;

export function registerReset(router, store) {
  router
    .add(
      'POST',
      `${API}/auth/reset/request`,
      route((c) => {
        const tenant = tenantOf(store, c);
        if (tenant.policies.passwordResetMode === 'admin') {
          throw new HttpError(403, 'RESET_ADMIN_MODE', 'password reset is done by an administrator');
        }
        const { email } = jsonBody(c);
        const user = typeof email === 'string' ? store.userByEmail(tenant.slug, email) : null;
        if (user && !user.disabled) {
          const code = String(randomInt(0, 1_000_000)).padStart(6, '0');
          store.resetCodes.set(codeKey(tenant.slug, email), { code, userId: user.id });
        }
        sendEmpty(c.res);
      }),
    )
    .add(
      'POST',
      `${API}/auth/reset/verify`,
      route((c) => {
        const tenant = tenantOf(store, c);
        const { email, code } = jsonBody(c);
        const key = codeKey(tenant.slug, email ?? '');
        const entry = store.resetCodes.get(key);
        if (!entry || typeof code !== 'string' || entry.code !== code) {
          throw new HttpError(400, 'RESET_CODE_INVALID', 'wrong or unknown code');
        }
        store.resetCodes.delete(key);
        const resetTicket = randomBytes(24).toString('base64url');
        store.resetTickets.set(resetTicket, {
          userId: entry.userId,
          expiresAt: Date.now() + store.switches.resetTicketTtlSec * 1000,
        });
        sendJson(c.res, 200, { resetTicket });
      }),
    )
    .add(
      'POST',
      `${API}/auth/reset/complete`,
      route((c) => {
        const tenant = tenantOf(store, c);
        const { resetTicket, newPassword } = jsonBody(c);
        const entry = typeof resetTicket === 'string' ? store.resetTickets.get(resetTicket) : undefined;
        const user = entry && store.users.get(entry.userId);
        if (!entry || !user || user.tenant !== tenant.slug || entry.expiresAt <= Date.now()) {
          throw new HttpError(400, 'RESET_TICKET_INVALID', 'unknown or expired reset ticket');
        }
        if (typeof newPassword !== 'string' || !newPassword) {
          throw new HttpError(400, 'VALIDATION_FAILED', 'newPassword is required');
        }
        store.resetTickets.delete(resetTicket);
        store.setPassword(user, newPassword);
        sendEmpty(c.res);
      }),
    )
    .add(
      'GET',
      '/__control/rest/reset-code',
      route((c) => {
        const entry = store.resetCodes.get(
          codeKey(c.url.searchParams.get('slug') ?? '', c.url.searchParams.get('email') ?? ''),
        );
        if (!entry) throw new HttpError(404, 'NOT_FOUND', 'no code for that address');
        sendJson(c.res, 200, { code: entry.code });
      }),
    )
    .add(
      'POST',
      '/__control/rest/reset-tickets/expire',
      route((c) => {
        for (const entry of store.resetTickets.values()) entry.expiresAt = 0;
        sendEmpty(c.res);
      }),
    )
    .add(
      'POST',
      '/__control/rest/tenant',
      route((c) => {
        const { slug, passwordResetMode } = jsonBody(c);
        const tenant = store.tenants.get(slug);
        if (!tenant) throw new HttpError(404, 'NOT_FOUND', 'no such workspace');
        if (passwordResetMode !== undefined) tenant.policies.passwordResetMode = passwordResetMode;
        sendJson(c.res, 200, store.publicTenant(tenant));
      }),
    );
}
