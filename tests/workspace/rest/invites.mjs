// Invitations: the preview of who is invited where, and the completion that creates the account
// (password policy, the disclosure version in force, consents) and answers as a sign-in does.
//   POST /__control/rest/invites {slug, email, name, state?: "valid" | "used" | "expired", token?}
//        -> {token}
import { randomBytes } from 'node:crypto';
import { API, HttpError, jsonBody, route, sendJson, tenantOf } from './envelope.mjs';

const isMandatory = (requirement) => requirement === 'acknowledge' || requirement === 'accept';

function policyProblem(password) {
  if (typeof password !== 'string' || [...password].length < 8) return 'Şifre en az 8 karakter olmalı';
  if (!/[a-zçğıöşü]/.test(password) || !/[A-ZÇĞİÖŞÜ]/.test(password))
    return 'Şifre büyük ve küçük harf içermeli';
  if (!/[0-9]/.test(password)) return 'Şifre en az bir rakam içermeli';
  return null;
}

// The invitation a path names, for the workspace the request is addressed to.
function inviteOf(store, c) {
  const tenant = tenantOf(store, c);
  let token;
  try {
    token = decodeURIComponent(c.params[0]);
  } catch {
    token = null;
  }
  const invite = token === null ? undefined : store.invites.get(token);
  if (!invite || invite.tenant !== tenant.slug)
    throw new HttpError(404, 'INVITE_INVALID', 'no such invitation');
  if (invite.state === 'used') throw new HttpError(410, 'INVITE_USED', 'invitation already used');
  if (invite.state === 'expired') throw new HttpError(410, 'INVITE_EXPIRED', 'invitation expired');
  return { tenant, invite };
}

export function registerInvites(router, store) {
  router
    .add(
      'GET',
      new RegExp(`^${API}/invites/([^/]+)$`),
      route((c) => {
        const { tenant, invite } = inviteOf(store, c);
        sendJson(c.res, 200, {
          invitee: { name: invite.name, email: invite.email },
          tenantName: tenant.name,
        });
      }),
    )
    .add(
      'POST',
      new RegExp(`^${API}/invites/([^/]+)/complete$`),
      route((c) => {
        const { tenant, invite } = inviteOf(store, c);
        const { password, kvkkVersion, consents = [], device } = jsonBody(c);
        if (store.switches.inviteRateLimited) throw new HttpError(429, 'RATE_LIMITED', 'too many attempts');
        const problem = policyProblem(password);
        if (problem) throw new HttpError(400, 'PASSWORD_POLICY', problem);
        const disclosure = store.legalDoc('aydinlatma');
        if (!disclosure || kvkkVersion !== disclosure.version) {
          throw new HttpError(409, 'KVKK_VERSION_STALE', 'the disclosure notice changed');
        }
        const accepted = { aydinlatma: disclosure.version };
        for (const consent of Array.isArray(consents) ? consents : []) {
          const doc = consent && store.legalDoc(consent.kind);
          if (!doc || consent.version !== doc.version) {
            throw new HttpError(409, 'KVKK_VERSION_STALE', 'a legal text changed');
          }
          accepted[doc.kind] = doc.version;
        }
        for (const doc of store.legalDocs) {
          if (isMandatory(doc.requirement) && doc.version > 0 && accepted[doc.kind] !== doc.version) {
            throw new HttpError(400, 'KVKK_REQUIRED', `${doc.kind} must be accepted`);
          }
        }
        const user = store.addUser({
          tenant: tenant.slug,
          email: invite.email,
          name: invite.name,
          password,
          kvkkAccepted: accepted,
        });
        invite.state = 'used';
        const registered = store.registerDevice(user, device && typeof device === 'object' ? device : {});
        sendJson(c.res, 200, { ...store.profileOf(user), tokens: store.issueTokens(user, registered.id) });
      }),
    )
    .add(
      'POST',
      '/__control/rest/invites',
      route((c) => {
        const {
          slug,
          email,
          name,
          state = 'valid',
          token = randomBytes(18).toString('base64url'),
        } = jsonBody(c);
        if (!store.tenants.has(slug)) throw new HttpError(404, 'NOT_FOUND', 'no such workspace');
        if (typeof email !== 'string' || typeof name !== 'string') {
          throw new HttpError(400, 'VALIDATION_FAILED', 'email and name are required');
        }
        store.invites.set(token, { token, tenant: slug, email: email.toLowerCase(), name, state });
        sendJson(c.res, 200, { token });
      }),
    );
}
