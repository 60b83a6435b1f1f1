// Who reacted to a message, as the bubble's names pop-up asks for it:
//   tests/netns/run node --test tests/workspace/reactions.test.mjs
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { call, useWorkspaceServer } from './mainPages.mjs';
import { workspace } from './rest/index.mjs';

const { origin: ORIGIN, tokenOf } = useWorkspaceServer({ port: 10143, controlPort: 9809 });
const get = (path, token) => call(`${ORIGIN}/api/v1${path}`, { token });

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
