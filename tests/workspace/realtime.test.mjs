// The realtime half mounted in the HTTPS workspace server, with the REST side's access tokens:
//   tests/netns/run node --test tests/workspace/realtime.test.mjs
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { io } from 'socket.io-client';

import { useWorkspaceServer } from './mainPages.mjs';
import { SEED } from './rest/index.mjs';

const PORT = 9643;
const ORIGIN = `https://acme.velmora.test:${PORT}`;

useWorkspaceServer({ port: PORT, controlPort: 9399 });

async function accessToken() {
  const res = await globalThis.fetch(`${ORIGIN}/api/v1/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      email: 'ada@acme.test',
      password: SEED.password,
      device: { platform: 'windows' },
    }),
  });
  assert.equal(res.status, 200);
  return (await res.json()).tokens.accessToken;
}

function connect(token, transports = ['websocket']) {
  return io(ORIGIN, { auth: { token, protocol: 1 }, transports, reconnection: false, forceNew: true });
}

describe('realtime on the workspace server', () => {
  it('confirms a signed-in connection, acknowledges a message and pages it over REST', async () => {
    const token = await accessToken();
    for (const transports of [['websocket'], ['polling']]) {
      const socket = connect(token, transports);
      try {
        await new Promise((resolve, reject) => {
          socket.once('conn:ready', resolve);
          socket.once('connect_error', reject);
        });
        const ack = await socket.timeout(5000).emitWithAck('msg:send', {
          convId: 'c-rt',
          clientMessageId: `cm-${transports[0]}`,
          body: 'Merhaba',
        });
        assert.equal(ack.ok, true, JSON.stringify(ack));
        assert.ok(ack.data.message.seq >= 1);
      } finally {
        socket.close();
      }
    }
    const page = await globalThis.fetch(`${ORIGIN}/api/v1/conversations/c-rt/messages?afterSeq=0&limit=50`, {
      headers: { authorization: `Bearer ${token}` },
    });
    assert.equal(page.status, 200);
    const body = await page.json();
    assert.equal(JSON.stringify(body).includes('Merhaba'), true);
    assert.equal((await globalThis.fetch(`${ORIGIN}/api/v1/health`, { method: 'HEAD' })).status, 200);
  });

  it('refuses a handshake without a valid access token', async () => {
    const socket = connect('not-a-token');
    try {
      const err = await new Promise((resolve) => socket.once('connect_error', resolve));
      assert.ok(err.data?.code, JSON.stringify(err.data));
    } finally {
      socket.close();
    }
    const page = await globalThis.fetch(`${ORIGIN}/api/v1/conversations/c-rt/messages?afterSeq=0`);
    assert.equal(page.status, 401);
  });
});
