// Who reacted to a message, as the bubble's names pop-up asks for it:
//   tests/netns/run node --test tests/workspace/reactions.test.mjs
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { workspace, SEED } from './rest/index.mjs';
import { startWorkspaceServer } from './server.mjs';

const PORT = 10143;
const ACME = `https://acme.velmora.test:${PORT}/api/v1`;
let server;

async function tokenOf(email) {
  const res = await globalThis.fetch(`${ACME}/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email, password: SEED.password, device: {} }),
  });
  return (await res.json()).tokens.accessToken;
}

const get = async (path, token) => {
  const res = await globalThis.fetch(ACME + path, { headers: { authorization: `Bearer ${token}` } });
  return { status: res.status, json: await res.json() };
};

before(async () => {
  server = await startWorkspaceServer({ port: PORT, h1Port: PORT + 1, controlPort: 9809 });
});
after(() => server?.close());

describe('message reactions', () => {
  it('names who reacted, and answers members only', async () => {
    workspace.reset();
    workspace.conversations.seed({ id: 'dm', members: ['u-ada', 'u-can'], count: 3, senderId: 'u-can' });
    const m = workspace.conversations.change('dm', 2, {
      reactions: [{ emoji: '👍', count: 2 }],
      reactors: [
        { emoji: '👍', userId: 'u-ada' },
        { emoji: '👍', userId: 'u-can' },
      ],
    });
    const ada = await tokenOf('ada@acme.test');
    const { status, json } = await get(`/conversations/dm/messages/${m.id}/reactions`, ada);
    assert.equal(status, 200);
    assert.deepEqual(json.items, [
      { emoji: '👍', userId: 'u-ada', name: 'Ada Yılmaz' },
      { emoji: '👍', userId: 'u-can', name: 'Can Demir' },
    ]);
    assert.equal((await get('/conversations/dm/messages/nope/reactions', ada)).status, 404);
    workspace.conversations.seed({ id: 'other', members: ['u-can'], count: 1 });
    const [foreign] = workspace.conversations.messagesOf('other');
    assert.notEqual((await get(`/conversations/other/messages/${foreign.id}/reactions`, ada)).status, 200);
  });
});
