// The front end's media modules (ui/media, run in Node as the main page) against the workspace
// server and its storage host over HTTPS inside the private test network. A stand-in plays the
// native media commands: the media cache as a map, and upload_to_url as a PUT with progress
// events, taking its parameters from the request headers as the native command does.
//   tests/netns/run node --test tests/workspace/media-client.test.mjs
import assert from 'node:assert/strict';
import { File } from 'node:buffer';
import { after, before, beforeEach, describe, it } from 'node:test';

import { until, useWorkspaceServer } from './mainPages.mjs';
import { createDesktop, openPage } from './rest/page.mjs';
import { SEED, workspace } from './rest/index.mjs';
import { objstore } from './routes/objstore.mjs';
import { uploads as served } from './routes/uploads.mjs';

const PORT = 10343;
const ws = useWorkspaceServer({ port: PORT, controlPort: 10399 });
const HOST = ws.host;
let desktop;
let page;
let media;
let sent;

function mediaDesktop() {
  const base = createDesktop();
  const baseInvoke = base.invoke.bind(base);
  const sinks = new Set();
  const emit = (event, payload) => sinks.forEach((s) => s({ event, payload }));
  let nextListener = 1;
  const cache = new Map();
  async function put(headers, body) {
    await base.gate?.();
    const url = new URL(headers['x-up-url']);
    url.port = String(PORT);
    const total = body.byteLength;
    for (let loaded = 65_536; loaded < total; loaded += 65_536)
      emit('upload:progress', { id: headers['x-up-id'], loaded, total });
    const res = await globalThis.fetch(url, {
      method: headers['x-up-method'],
      headers: JSON.parse(headers['x-up-headers']),
      body: Buffer.from(body),
    });
    await res.arrayBuffer();
    emit('upload:progress', { id: headers['x-up-id'], loaded: total, total });
    return res.status;
  }
  return Object.assign(base, {
    cache,
    subscribe: (sink) => sinks.add(sink),
    async invoke(cmd, args = {}, headers = {}) {
      switch (cmd) {
        case 'plugin:event|listen':
          return nextListener++;
        case 'plugin:event|unlisten':
          return null;
        case 'media_cache_get':
          return cache.get(args.fileId) ?? new ArrayBuffer(0);
        case 'media_cache_put':
          cache.set(headers.fileId, args);
          return null;
        case 'upload_to_url':
          return put(headers, args);
        default:
          return baseInvoke(cmd, args);
      }
    },
  });
}

// The main store's state functions, enough for the queue.
function miniStore() {
  const state = {
    me: { userId: 'u-ada' },
    msgs: { g1: [] },
    chats: [{ id: 'g1', type: 'group', name: 'Ops', initials: 'O', group: true, last: '', time: '' }],
  };
  const set = (p) => Object.assign(state, typeof p === 'function' ? p(state) : p);
  return { state, set, get: () => state };
}

const bytes = (n) => Uint8Array.from({ length: n }, (_, i) => i & 0xff);

/** Queues a file of `size` bytes for g1 and starts its upload; gives the message id. */
function upload(name, type, size, set, get) {
  const id = media.uploads.enqueueUpload('g1', new File([bytes(size)], name, { type }), set, get);
  media.uploads.scheduleUpload(id, set);
  return id;
}

before(async () => {
  desktop = mediaDesktop();
  page = await openPage(desktop);
  media = {
    uploads: await page.load('/ui/media/uploads.ts'),
    urls: await page.load('/ui/media/urls.ts'),
  };
});
after(() => page?.close());
beforeEach(async () => {
  workspace.reset();
  objstore.puts.length = 0;
  workspace.conversations.seed({
    id: 'g1',
    type: 'group',
    name: 'Ops',
    members: ['u-ada', 'u-can'],
    count: 0,
  });
  await page.session.storeSession(HOST, await page.api.login(HOST, 'ada@acme.test', SEED.password));
  sent = [];
  Object.assign(media.uploads.uploadDeps, {
    sendMessage: async (m) => void sent.push(m),
    jitter: () => 0,
  });
});

describe('media client', () => {
  it('uploads a picture through the queue and serves its thumbnail from the media cache afterwards', async () => {
    const { state, set, get } = miniStore();
    const progress = [];
    const tracking = (p) => {
      set(p);
      const f = state.msgs.g1[0]?.file;
      if (f) progress.push(f.progress);
    };
    const id = upload('p.png', 'image/png', 150_000, tracking, get);
    await until(() => sent.length === 1);
    const fileId = sent[0].fileRef;
    assert.deepEqual(sent[0], {
      conversationId: 'g1',
      body: '',
      type: 'file',
      fileRef: fileId,
      clientMessageId: id,
    });
    assert.equal(served.files.get(fileId).completed, true);
    assert.deepEqual(
      objstore.puts.map((p) => [p.path, p.length]),
      [[`/up/${fileId}`, 150_000]],
    );
    assert.deepEqual([...new Set(progress)], [0, 44, 87, 99]);
    assert.equal(state.msgs.g1[0].img.fileId, fileId);
    assert.equal(state.msgs.g1[0].file, undefined);

    const url = await media.urls.getThumbnailUrl(fileId);
    assert.match(url, /^blob:/);
    await until(() => desktop.cache.has(`thumb_${fileId}`));
    media.urls.clearMediaUrls();
    const requests = ws.server.stats.requests.length;
    await media.urls.getThumbnailUrl(fileId);
    assert.equal(ws.server.stats.requests.length, requests, 'served from the native cache');
  });

  it('retries a registration answered 429 and fails a plain 400 at once', async () => {
    const { state, set, get } = miniStore();
    const registrations = () => ws.server.stats.requests.filter((r) => r.path === '/api/v1/files').length;
    const before = registrations();
    served.switches.createFaults = ['429', '429', '429'];
    upload('a.pdf', 'application/pdf', 10, set, get);
    await until(() => sent.length === 1);
    assert.equal(registrations() - before, 4);

    served.switches.createFaults = ['400'];
    const bad = upload('b.pdf', 'application/pdf', 10, set, get);
    await until(() => state.msgs.g1.find((m) => m.id === bad)?.state === 'failed');
    assert.equal(state.msgs.g1.find((m) => m.id === bad).file.failed, true);
    assert.equal(registrations() - before, 5);
  });

  it('tells an Office document without a rendition from a failed one', async () => {
    const { set, get } = miniStore();
    upload('d.docx', 'application/msword', 4, set, get);
    await until(() => sent.length === 1);
    const docId = sent[0].fileRef;
    for (const [status, state] of [
      [503, 'unavailable'],
      [500, 'error'],
    ]) {
      served.switches.officePdf = status;
      media.urls.clearMediaUrls();
      const failure = await media.urls.getOfficePdfUrl(docId).then(
        () => null,
        (e) => e,
      );
      assert.equal(media.urls.officeFailureState(failure), state);
    }
    served.switches.officePdf = null;
    assert.match(await media.urls.getOfficePdfUrl(docId), /^blob:/);
  });

  it('a sign-out during the PUT leaves the file unconfirmed and the message unsent', async () => {
    const { set, get } = miniStore();
    let release;
    const started = new Promise((resolve) => {
      desktop.gate = () => {
        resolve();
        return new Promise((r) => (release = r));
      };
    });
    upload('a.pdf', 'application/pdf', 8, set, get);
    await started;
    media.uploads.resetUploads();
    release();
    await until(() => objstore.puts.length === 1);
    await new Promise((r) => setTimeout(r, 300));
    const [file] = served.files.values();
    assert.equal(file.completed, false);
    assert.equal(
      ws.server.stats.requests.filter((r) => r.path.endsWith(`/files/${file.id}/complete`)).length,
      0,
    );
    assert.deepEqual(sent, []);
    desktop.gate = null;
  });
});
