// What the settings window asks of a signed-in user's account: the devices and their revocation,
// and the synced client settings that GET /me returns.
//   POST /__control/rest/account {knowsSuppressPush?, legalTextsFail?}
//     knowsSuppressPush: PUT /me/settings keeps suppressMobilePushWhenActive (and /me returns it)
//     legalTextsFail: GET /kvkk/texts answers 500
import { API, HttpError, authorise, jsonBody, route, sendEmpty, sendJson } from './envelope.mjs';

const SYNCED = ['readReceipts', 'showOnline', 'notifSound', 'showMessagePreview'];

export function accountSwitches(store) {
  store.accountSwitches ??= { knowsSuppressPush: false, legalTextsFail: false };
  return store.accountSwitches;
}

export function registerDevices(router, store, isConnected = () => false) {
  const sw = () => accountSwitches(store);
  router
    .add(
      'GET',
      `${API}/me/devices`,
      route((c) => {
        const { user, deviceId } = authorise(store, c);
        const items = [...store.devices.values()]
          .filter((d) => d.userId === user.id && !d.revoked)
          .map((d) => ({
            id: d.id,
            name: d.deviceName,
            platform: d.platform,
            appVersion: d.appVersion,
            lastSeenAt: d.lastSeenAt,
            isConnected: isConnected(d.id),
            current: d.id === deviceId,
          }));
        sendJson(c.res, 200, { items });
      }),
    )
    .add(
      'POST',
      new RegExp(`^${API}/me/devices/([^/]+)/revoke$`),
      route((c) => {
        const { user } = authorise(store, c);
        const id = decodeURIComponent(c.params[0]);
        const device = store.devices.get(id);
        if (!device || device.userId !== user.id || device.revoked) {
          throw new HttpError(404, 'NOT_FOUND', 'no such device');
        }
        device.revoked = true;
        store.revokeDevice(id);
        sendEmpty(c.res);
      }),
    )
    .add(
      'PUT',
      `${API}/me/settings`,
      route((c) => {
        const { user } = authorise(store, c);
        const body = jsonBody(c);
        const keys = sw().knowsSuppressPush ? [...SYNCED, 'suppressMobilePushWhenActive'] : SYNCED;
        for (const key of keys) {
          if (key in body && typeof body[key] !== 'boolean') {
            throw new HttpError(400, 'VALIDATION_FAILED', `${key} must be a boolean`);
          }
        }
        for (const key of keys) if (key in body) user.settings[key] = body[key];
        if (sw().knowsSuppressPush && !('suppressMobilePushWhenActive' in user.settings)) {
          user.settings.suppressMobilePushWhenActive = false;
        }
        sendEmpty(c.res);
      }),
    )
    .add(
      'POST',
      '/__control/rest/account',
      route((c) => {
        const patch = jsonBody(c);
        for (const key of Object.keys(patch)) {
          if (!(key in sw())) throw new HttpError(400, 'UNKNOWN_SWITCH', key);
        }
        Object.assign(sw(), patch);
        if (sw().knowsSuppressPush) {
          for (const u of store.users.values()) u.settings.suppressMobilePushWhenActive ??= false;
        }
        sendJson(c.res, 200, sw());
      }),
    );
}
