import { afterAll, beforeEach, describe, expect, it } from 'vitest';
import { applyLanguage, translate } from '../../resources/i18n';
import type { ChatItem, ConversationRecord } from '../../resources/presenters';
import { forgetChatTexts, localizedChatItem, madePreview, remakeChatTexts } from './chatTexts';

const ME = 'u-me';
const records: ConversationRecord[] = [
  {
    id: 'mine',
    type: 'direct',
    peer: { userId: 'u-ada', name: 'Ada' },
    lastMessage: { senderId: ME, preview: 'hi' },
  },
  {
    id: 'task',
    type: 'group',
    group: { name: 'Ops' },
    lastMessage: {
      type: 'system',
      preview: '{"kind":"task_completed","params":{"actorName":"Ada","title":"Q3"}}',
    },
  },
  { id: 'note', type: 'direct', peer: { userId: ME, name: 'Me' } },
];

beforeEach(async () => {
  forgetChatTexts();
  await applyLanguage('en');
});
afterAll(() => applyLanguage('tr'));

const lines = (chats: ChatItem[]) => chats.map((c) => [c.name, c.last]);

describe('chat-list texts after a switch of language', () => {
  it('previews, event lines and made-up names are made again; the same list when nothing changed', async () => {
    const chats = records.map((r) => localizedChatItem(r, ME));
    expect(lines(chats)).toEqual([
      ['Ada', 'You: hi'],
      ['Ops', 'Ada completed “Q3”'],
      ['Notebook', 'New chat'],
    ]);
    await applyLanguage('tr');
    const tr = remakeChatTexts(chats);
    expect(lines(tr)).toEqual([
      ['Ada', 'Siz: hi'],
      ['Ops', 'Ada "Q3" görevini tamamladı'],
      ['Not Defteri', 'Yeni sohbet'],
    ]);
    expect(tr[2].initials).toBe('ND');
    expect(remakeChatTexts(tr)).toBe(tr);
    await applyLanguage('en');
    expect(lines(remakeChatTexts(tr))).toEqual(lines(chats));
  });

  it('a text replaced by something unregistered is left alone; a newer made preview wins', async () => {
    const item = localizedChatItem(records[0], ME);
    const replaced = { ...item, last: 'typed elsewhere' };
    const newer = {
      ...item,
      last: madePreview('mine', () => translate('chat:preview.mine', { onizleme: 'new' })),
    };
    await applyLanguage('tr');
    expect(remakeChatTexts([replaced])[0]).toBe(replaced);
    expect(remakeChatTexts([newer])[0].last).toBe('Siz: new');
  });
});
