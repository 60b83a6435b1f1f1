// GET /api/v1/me/files of the workspace server: the files of my conversations by kind and name,
// newest first, paged by cursor, with the switch that repeats a file on the next page.
//   tests/netns/run node --test tests/workspace/me-files.test.mjs
import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';

import { tokenOf, useWorkspaceServer } from './mainPages.mjs';
import { workspace, SEED } from './rest/index.mjs';
import { seedSharedFile, uploads } from './routes/uploads.mjs';

const { origin: ORIGIN } = useWorkspaceServer({ port: 10643, controlPort: 10679 });
const ACME = `${ORIGIN}/api/v1`;
let ada;
const at = (n) => new Date(Date.UTC(2026, 0, n)).toISOString();

async function files(query) {
  const res = await globalThis.fetch(`${ACME}/me/files?${new globalThis.URLSearchParams(query)}`, {
    headers: { authorization: `Bearer ${ada}` },
  });
  return { status: res.status, json: await res.json() };
}

beforeEach(async () => {
  workspace.reset();
  uploads.files.clear();
  uploads.switches.repeatFileIds = false;
  workspace.conversations.seed({
    id: 'g1',
    type: 'group',
    name: 'Ops',
    members: ['u-ada', 'u-can'],
    count: 1,
  });
  workspace.conversations.seed({ id: 'g2', type: 'group', name: 'Gizli', members: ['u-can'], count: 1 });
  const shared = (n, name, mime, conversationId = 'g1') =>
    seedSharedFile({ ownerId: 'u-can', conversationId, name, mime, sentAt: at(n) });
  shared(1, 'İSTANBUL.pdf', 'application/pdf');
  shared(2, 'foto.png', 'image/png');
  shared(3, 'film.mp4', 'video/mp4');
  shared(4, 'rapor.docx', 'application/msword');
  shared(5, 'baskasinin.pdf', 'application/pdf', 'g2');
  ada = await tokenOf(ORIGIN, SEED.users[0].email);
});

const names = (r) => r.json.items.map((f) => f.name);

describe('GET /me/files', () => {
  it('lists the files of my conversations newest first, by kind and by name', async () => {
    const all = await files({ type: 'all', limit: 50 });
    assert.deepEqual(names(all), ['rapor.docx', 'film.mp4', 'foto.png', 'İSTANBUL.pdf']);
    assert.deepEqual(Object.keys(all.json.items[0]).sort(), [
      'conversationId',
      'conversationName',
      'conversationType',
      'fileId',
      'mime',
      'name',
      'sentAt',
      'sizeBytes',
    ]);
    assert.equal(all.json.nextCursor, null);
    assert.deepEqual(names(await files({ type: 'media' })), ['film.mp4', 'foto.png']);
    assert.deepEqual(names(await files({ type: 'file' })), ['rapor.docx', 'İSTANBUL.pdf']);
    assert.deepEqual(names(await files({ type: 'all', q: 'istanbul' })), ['İSTANBUL.pdf']);
    assert.equal((await files({ type: 'odd' })).status, 400);
  });

  it('names a group by its name and a direct conversation by the other member', async () => {
    workspace.conversations.seed({ id: 'd1', type: 'direct', members: ['u-ada', 'u-can'], count: 1 });
    seedSharedFile({ ownerId: 'u-can', conversationId: 'd1', name: 'not.txt', mime: 'text/plain', sentAt: at(6) });
    const byName = Object.fromEntries((await files({ type: 'all' })).json.items.map((f) => [f.name, f]));
    const can = SEED.users.find((u) => u.id === 'u-can');
    assert.equal(byName['not.txt'].conversationName, can.name);
    assert.equal(byName['not.txt'].conversationType, 'direct');
    assert.equal(byName['foto.png'].conversationName, 'Ops');
  });

  it('pages by cursor, and the switch repeats the last file of the page before', async () => {
    const first = await files({ type: 'all', limit: 3 });
    assert.equal(first.json.nextCursor, '3');
    assert.deepEqual(names(await files({ type: 'all', limit: 3, cursor: '3' })), ['İSTANBUL.pdf']);
    uploads.switches.repeatFileIds = true;
    assert.deepEqual(names(await files({ type: 'all', limit: 3, cursor: '3' })), [
      'foto.png',
      'İSTANBUL.pdf',
    ]);
    assert.equal((await files({ cursor: '-1' })).status, 400);
  });
});
