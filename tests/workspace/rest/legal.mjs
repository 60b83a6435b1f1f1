// The workspace's legal texts and their acceptance by a signed-in user.
//   POST /__control/rest/kvkk/publish {kind, version?, content?}  a new version (default: next)
import { API, HttpError, authorise, jsonBody, route, sendEmpty, sendJson, tenantOf } from './envelope.mjs';

export function registerLegal(router, store) {
  router
    .add(
      'GET',
      `${API}/kvkk/texts`,
      route((c) => {
        tenantOf(store, c);
        if (store.accountSwitches?.legalTextsFail)
          throw new HttpError(500, 'INTERNAL', 'legal texts unavailable');
        sendJson(c.res, 200, JSON.parse(JSON.stringify(store.legalDocs)));
      }),
    )
    .add(
      'POST',
      `${API}/kvkk/accept`,
      route((c) => {
        const { user } = authorise(store, c);
        const { version, kind = 'aydinlatma' } = jsonBody(c);
        const doc = store.legalDoc(kind);
        if (!doc) throw new HttpError(404, 'NOT_FOUND', 'no such legal text');
        if (version !== doc.version) throw new HttpError(409, 'KVKK_VERSION_STALE', 'the text changed');
        user.kvkkAccepted[kind] = version;
        sendEmpty(c.res);
      }),
    )
    .add(
      'POST',
      '/__control/rest/kvkk/publish',
      route((c) => {
        const { kind, version, content } = jsonBody(c);
        const doc = store.legalDoc(kind);
        if (!doc) throw new HttpError(404, 'NOT_FOUND', 'no such legal text');
        doc.version = typeof version === 'number' ? version : doc.version + 1;
        if (typeof content === 'string') doc.content = content;
        sendJson(c.res, 200, JSON.parse(JSON.stringify(doc)));
      }),
    );
}
