// Call routes of the workspace server: the ICE configuration, the call history kept from the
// calls that ended on the realtime side, and the telephone-line status, each with a switch.
//
// Test control, on the HTTPS port of any test host:
//   GET  /__control/calls             switches, stored call reports, live calls
//   POST /__control/calls             {switches: {...}, users: {<id>: {pstnEnabled, pstnClientReady}}}
//   POST /__control/calls/reset       no calls, no history, no reports, default switches
// The switch `turn` {secret, urls} adds a relay to the ICE configuration, with credentials of
// coturn's shared-secret scheme made per request (see tests/e2e/turn.mjs).
import crypto from 'node:crypto';

import { calls } from '../realtime/index.mjs';
import { API, HttpError, authorise, jsonBody, route, sendEmpty, sendJson } from './envelope.mjs';

const ICE = { iceServers: [{ urls: ['stun:turn.velmora.test:3478'] }], iceTransportPolicy: 'all' };
const TURN_TTL_SEC = 3600;

export function defaultRouteSwitches() {
  return { iceNotConfigured: false, pstnStatus: null, turn: null };
}

/** Time-limited relay credentials: the user name carries its expiry, the password is its HMAC. */
export function turnCredentials(
  secret,
  userId,
  ttlSec = TURN_TTL_SEC,
  nowSec = Math.floor(Date.now() / 1000),
) {
  const username = `${nowSec + ttlSec}:${userId}`;
  return { username, credential: crypto.createHmac('sha1', secret).update(username).digest('base64') };
}

function iceConfigFor(userId) {
  const ice = JSON.parse(JSON.stringify(ICE));
  const turn = routeSwitches.turn;
  if (turn?.secret && Array.isArray(turn.urls))
    ice.iceServers.push({ urls: [...turn.urls], ...turnCredentials(turn.secret, userId) });
  return ice;
}

const routeSwitches = defaultRouteSwitches();

export function registerCalls(router, workspace) {
  const before = router.routes.length;
  router
    .add(
      'GET',
      `${API}/rtc/ice-config`,
      route((c) => {
        const { user } = authorise(workspace, c);
        if (routeSwitches.iceNotConfigured)
          throw new HttpError(503, 'RTC_NOT_CONFIGURED', 'no relay configured');
        sendJson(c.res, 200, iceConfigFor(user.id));
      }),
    )
    .add(
      'GET',
      `${API}/calls/history`,
      route((c) => {
        const { user } = authorise(workspace, c);
        const items = calls.history
          .filter((e) => e.ownerId === user.id)
          .map(({ ownerId: _o, ...rest }) => rest);
        sendJson(c.res, 200, { items, nextCursor: null });
      }),
    )
    .add(
      'DELETE',
      new RegExp(`^${API.replace(/\//g, '\\/')}\\/calls\\/history\\/([^/]+)$`),
      route((c) => {
        const { user } = authorise(workspace, c);
        const id = decodeURIComponent(c.url.pathname.split('/').pop());
        const i = calls.history.findIndex((e) => e.id === id && e.ownerId === user.id);
        if (i < 0) throw new HttpError(404, 'NOT_FOUND', 'no such entry');
        calls.history.splice(i, 1);
        sendEmpty(c.res);
      }),
    )
    .add(
      'GET',
      `${API}/pstn/status`,
      route((c) => {
        const { user } = authorise(workspace, c);
        if (!routeSwitches.pstnStatus || user.pstnEnabled !== true)
          throw new HttpError(404, 'NOT_FOUND', 'no telephone line');
        sendJson(c.res, 200, JSON.parse(JSON.stringify(routeSwitches.pstnStatus)));
      }),
    )
    .add(
      '*',
      /^\/__control\/calls(?:\/.*)?$/,
      route((c) => {
        const sub = c.url.pathname.slice('/__control/calls'.length);
        if (c.req.method === 'GET' && sub === '')
          return sendJson(c.res, 200, {
            switches: { ...calls.switches, ...routeSwitches },
            reports: calls.reports,
            live: [...calls.calls.keys()],
          });
        if (c.req.method !== 'POST') throw new HttpError(404, 'NOT_FOUND', 'no such control');
        if (sub === '/reset') {
          calls.reset();
          Object.assign(routeSwitches, defaultRouteSwitches());
          return sendEmpty(c.res);
        }
        if (sub !== '') throw new HttpError(404, 'NOT_FOUND', 'no such control');
        const body = jsonBody(c);
        for (const [k, v] of Object.entries(body.switches ?? {})) {
          if (k in routeSwitches) routeSwitches[k] = v;
          else if (k in calls.switches) calls.switches[k] = v;
          else throw new HttpError(400, 'VALIDATION_FAILED', `unknown switch ${k}`);
        }
        for (const [id, flags] of Object.entries(body.users ?? {})) {
          const user = workspace.users.get(id);
          if (!user) throw new HttpError(404, 'NOT_FOUND', `no user ${id}`);
          if ('pstnEnabled' in flags) user.pstnEnabled = flags.pstnEnabled === true;
          if ('pstnClientReady' in flags) user.pstnClientReady = flags.pstnClientReady === true;
        }
        return sendEmpty(c.res);
      }),
    );
  // In front of the conversations module's empty call-history stand-in, which stands first.
  router.routes.unshift(...router.routes.splice(before));
}
