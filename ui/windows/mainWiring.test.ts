import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { createFakeHub, setTransport, type FakeHub } from '../shell';
import { initI18n } from '../resources/i18n';
import { appStore, deps, storedInitials } from '../store';
import { initialFields } from '../store/state';
import { wireMainWindow } from './mainWiring';

let hub: FakeHub;
beforeAll(async () => {
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
  wireMainWindow();
});

beforeEach(() => {
  hub = createFakeHub();
  setTransport(hub.window('main'));
  hub.handle('notif_show', () => null);
  hub.handle('plugin:notification|is_permission_granted', () => true);
  appStore.setState({ ...initialFields(storedInitials()) });
});

describe('the main window’s wiring', () => {
  const chat = { id: 'c1', name: 'Ada Yılmaz', lastSeq: 5, myLastReadSeq: 4, unread: 1 };
  const message = { id: 'm5', seq: 5, incoming: true, text: 'Merhaba', kind: 'text', who: 'Ada' };

  it.each([
    ['an unfocused window', { windowFocused: false, sel: 'c1' }, 1],
    ['the open chat of a focused window', { windowFocused: true, sel: 'c1' }, 0],
  ])('a message in %s raises %d notification(s) through the store’s rules', async (_n, fields, shown) => {
    appStore.setState({ authed: true, me: { userId: 'u-can' }, chats: [chat as never], ...fields });
    await deps.notifications.notifyMessage(chat as never, message as never);
    await hub.flush();
    const calls = hub.callsOf('notif_show');
    expect(calls).toHaveLength(shown);
    if (shown) expect((calls[0].args as { id: string }).id).toBe('velmora:msg:c1:5');
    // Either way the message counts as notified.
    expect(JSON.parse(localStorage.getItem('velmora.notifiedUpTo') ?? '{}')).toEqual({ c1: 5 });
  });
});
