// Password reset, invitations and legal texts of the workspace server, over HTTPS inside the
// private test network:
//   tests/netns/run node --test tests/workspace/signin-routes.test.mjs
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';

import { call as jsonCall, useWorkspaceServer } from './mainPages.mjs';
import { workspace, SEED } from './rest/index.mjs';

const PORT = 9743;
const base = (host) => `https://${host}:${PORT}`;
const ACME = base('acme.velmora.test');

const call = (origin, path, options) => jsonCall(origin + path, options);
const api = (path, options) => call(ACME, `/api/v1${path}`, options);
const control = (path, body) => call(ACME, `/__control/rest${path}`, { method: 'POST', body });
const signIn = (email, password) => api('/auth/login', { method: 'POST', body: { email, password } });
const codeOf = async (email) =>
  (await call(ACME, `/__control/rest/reset-code?slug=acme&email=${encodeURIComponent(email)}`)).json?.code;

useWorkspaceServer({ port: PORT, controlPort: 9499 });
beforeEach(() => workspace.reset());

describe('sign-in rate limit', () => {
  it('answers 429 RATE_LIMITED, with retryAfter only when the switch names one', async () => {
    await control('', { switches: { loginRateLimit: { retryAfter: 61 } } });
    const limited = await signIn('ada@acme.test', SEED.password);
    assert.equal(limited.status, 429);
    assert.deepEqual(limited.json.error.details, { retryAfter: 61 });
    await control('', { switches: { loginRateLimit: {} } });
    const bare = await signIn('ada@acme.test', SEED.password);
    assert.equal(bare.json.error.code, 'RATE_LIMITED');
    assert.equal(bare.json.error.details, undefined);
  });
});

describe('password reset', () => {
  it('sends a code, trades it for a ticket once, and the new password signs in', async () => {
    assert.equal(
      (await api('/auth/reset/request', { method: 'POST', body: { email: 'ADA@acme.test' } })).status,
      204,
    );
    const code = await codeOf('ada@acme.test');
    assert.match(code, /^\d{6}$/);
    const wrong = await api('/auth/reset/verify', {
      method: 'POST',
      body: { email: 'ada@acme.test', code: code === '000000' ? '111111' : '000000' },
    });
    assert.equal(wrong.status, 400);
    const verified = await api('/auth/reset/verify', {
      method: 'POST',
      body: { email: 'ada@acme.test', code },
    });
    assert.equal(verified.status, 200);
    const { resetTicket } = verified.json;
    const done = await api('/auth/reset/complete', {
      method: 'POST',
      body: { resetTicket, newPassword: 'Yeni-Parola-9' },
    });
    assert.equal(done.status, 204);
    assert.equal((await signIn('ada@acme.test', 'Yeni-Parola-9')).status, 200);
    assert.equal((await signIn('ada@acme.test', SEED.password)).status, 401);
    // A ticket works once.
    const again = await api('/auth/reset/complete', {
      method: 'POST',
      body: { resetTicket, newPassword: 'X' },
    });
    assert.equal(again.json.error.code, 'RESET_TICKET_INVALID');
  });

  it('is silent about unknown addresses, refuses expired tickets and admin-mode workspaces', async () => {
    assert.equal(
      (await api('/auth/reset/request', { method: 'POST', body: { email: 'nobody@acme.test' } })).status,
      204,
    );
    assert.equal(await codeOf('nobody@acme.test'), undefined);

    await api('/auth/reset/request', { method: 'POST', body: { email: 'can@acme.test' } });
    const code = await codeOf('can@acme.test');
    const { resetTicket } = (
      await api('/auth/reset/verify', { method: 'POST', body: { email: 'can@acme.test', code } })
    ).json;
    await control('/reset-tickets/expire');
    const expired = await api('/auth/reset/complete', {
      method: 'POST',
      body: { resetTicket, newPassword: 'Yeni-Parola-9' },
    });
    assert.equal(expired.status, 400);
    assert.equal(expired.json.error.code, 'RESET_TICKET_INVALID');
    assert.equal((await signIn('can@acme.test', SEED.password)).status, 200);

    await control('/tenant', { slug: 'acme', passwordResetMode: 'admin' });
    const admin = await api('/auth/reset/request', { method: 'POST', body: { email: 'ada@acme.test' } });
    assert.equal(admin.status, 403);
    assert.equal(admin.json.error.code, 'RESET_ADMIN_MODE');
  });
});

describe('invitations', () => {
  const seed = async (over = {}) =>
    (await control('/invites', { slug: 'acme', email: 'yeni@acme.test', name: 'Yeni Kişi', ...over })).json
      .token;
  const complete = (token, body, origin = ACME) =>
    call(origin, `/api/v1/invites/${encodeURIComponent(token)}/complete`, { method: 'POST', body });
  const good = {
    password: 'Guclu-Sifre1',
    kvkkVersion: 3,
    consents: [{ kind: 'kullanim_kosullari', version: 2 }],
  };

  it('previews and refuses by state; a token holding "/" is one path segment', async () => {
    const cases = [
      [await seed(), 200, undefined],
      [await seed({ token: 'a/b c' }), 200, undefined],
      [await seed({ state: 'used' }), 410, 'INVITE_USED'],
      [await seed({ state: 'expired' }), 410, 'INVITE_EXPIRED'],
      ['no-such-token', 404, 'INVITE_INVALID'],
    ];
    for (const [token, status, code] of cases) {
      const r = await api(`/invites/${encodeURIComponent(token)}`);
      assert.equal(r.status, status, token);
      assert.equal(r.json.error?.code, code, token);
      if (status === 200) {
        assert.deepEqual(r.json, {
          invitee: { name: 'Yeni Kişi', email: 'yeni@acme.test' },
          tenantName: 'Acme Lojistik',
        });
      }
    }
    // An invitation of one workspace is unknown on another host.
    const outside = await seed({ slug: 'outside' });
    assert.equal((await api(`/invites/${outside}`)).status, 404);
    assert.equal(
      (await call(base('outside.test'), `/api/v1/invites/${outside}`)).json.tenantName,
      'Outside Partners',
    );
  });

  it('completion checks policy, legal versions and the rate limit, then signs in once', async () => {
    const token = await seed();
    const refusals = [
      [{ ...good, password: 'kisa' }, 400, 'PASSWORD_POLICY'],
      [{ ...good, kvkkVersion: 2 }, 409, 'KVKK_VERSION_STALE'],
      [{ ...good, consents: [] }, 400, 'KVKK_REQUIRED'],
    ];
    for (const [body, status, code] of refusals) {
      const r = await complete(token, body);
      assert.equal(r.status, status, code);
      assert.equal(r.json.error.code, code);
    }
    assert.match((await complete(token, { ...good, password: 'kisa' })).json.error.message, /8/);
    await control('', { switches: { inviteRateLimited: true } });
    assert.equal((await complete(token, good)).status, 429);
    await control('', { switches: { inviteRateLimited: false } });

    const ok = await complete(token, good);
    assert.equal(ok.status, 200);
    assert.deepEqual(Object.keys(ok.json), ['user', 'tenant', 'settings', 'kvkk', 'tokens']);
    assert.equal(ok.json.user.email, 'yeni@acme.test');
    assert.deepEqual(
      ok.json.kvkk.texts.map((t) => t.accepted),
      [true, true, false],
    );
    assert.equal((await complete(token, good)).json.error.code, 'INVITE_USED');
    assert.equal((await signIn('yeni@acme.test', good.password)).status, 200);
  });
});

describe('legal texts', () => {
  it('lists numbered texts, records acceptances per kind and shows a new version as pending', async () => {
    const texts = (await api('/kvkk/texts')).json;
    assert.deepEqual(
      texts.map((t) => [t.kind, t.version, t.requirement]),
      [
        ['aydinlatma', 3, 'acknowledge'],
        ['kullanim_kosullari', 2, 'accept'],
        ['acik_riza', 1, 'optional_consent'],
      ],
    );
    const { accessToken } = (await signIn('ada@acme.test', SEED.password)).json.tokens;
    const me = async () => (await api('/me', { token: accessToken })).json.kvkk;
    assert.deepEqual(await me(), {
      currentVersion: 3,
      acceptedVersion: 3,
      texts: [
        { kind: 'aydinlatma', requirement: 'acknowledge', currentVersion: 3, accepted: true },
        { kind: 'kullanim_kosullari', requirement: 'accept', currentVersion: 2, accepted: true },
        { kind: 'acik_riza', requirement: 'optional_consent', currentVersion: 1, accepted: false },
      ],
    });

    await control('/kvkk/publish', { kind: 'kullanim_kosullari' });
    const pending = await me();
    assert.equal(pending.texts[1].currentVersion, 3);
    assert.equal(pending.texts[1].accepted, false);
    assert.equal(
      (await api('/kvkk/accept', { method: 'POST', body: { version: 3, kind: 'kullanim_kosullari' } }))
        .status,
      401,
    );
    const stale = await api('/kvkk/accept', {
      method: 'POST',
      token: accessToken,
      body: { version: 2, kind: 'kullanim_kosullari' },
    });
    assert.equal(stale.json.error.code, 'KVKK_VERSION_STALE');
    const accepted = await api('/kvkk/accept', {
      method: 'POST',
      token: accessToken,
      body: { version: 3, kind: 'kullanim_kosullari' },
    });
    assert.equal(accepted.status, 204);
    const after = await me();
    assert.equal(after.texts[1].accepted, true);
    assert.equal(after.acceptedVersion, 3);
  });
});
