import { cleanup, render } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { applyLanguage, initI18n } from '../../resources/i18n';
import type { ChatItem } from '../../resources/presenters';
import { ThemeProvider } from '../../resources/theme';
import { appStore, type AppState, type Presence } from '../../store';
import { ConversationHeader } from './ConversationHeader';

const initial = appStore.getState();
const chat: ChatItem = {
  id: 'c1',
  type: 'direct',
  name: 'Selin Koç',
  initials: 'SK',
  group: false,
  peerUserId: 'u2',
  last: '',
  time: '',
};
const live = (online: boolean, status: string | null): Presence => ({
  online,
  status,
  lastSeen: null,
  statusMessage: null,
});

beforeAll(async () => {
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});
afterEach(() => {
  cleanup();
  appStore.setState(initial, true);
});
afterAll(() => applyLanguage('tr'));

const header = (presence: Presence | null, fallback: Partial<ChatItem> = {}) => {
  appStore.setState({
    me: { userId: 'me' },
    presence: presence ? { u2: presence } : {},
  } as Partial<AppState>);
  render(
    <ThemeProvider>
      <ConversationHeader chat={{ ...chat, ...fallback }} />
    </ThemeProvider>,
  );
  return {
    line: document.querySelector('.convSubtitle')?.textContent,
    dot: document.querySelector('[data-presence]')?.getAttribute('data-presence') ?? 'none',
  };
};

describe('the conversation header names the presence its dot shows', () => {
  it.each([
    ['tr', live(true, 'busy'), 'Meşgul', 'busy'],
    ['tr', live(true, 'dnd'), 'Rahatsız etmeyin', 'busy'],
    ['tr', live(true, 'available'), 'çevrimiçi', 'online'],
    ['tr', live(true, 'away'), 'uzakta', 'away'],
    ['tr', live(false, 'busy'), 'çevrimdışı', 'none'],
    ['en', live(true, 'busy'), 'Busy', 'busy'],
    ['en', live(true, 'dnd'), 'Do not disturb', 'busy'],
    ['en', live(true, 'available'), 'online', 'online'],
  ])('%s: %j reads %j', async (lang, presence, text, dot) => {
    await applyLanguage(lang);
    expect(header(presence)).toEqual({ line: text, dot });
  });

  it('uses the chat row until live presence arrives, and keeps the status message after the text', async () => {
    await applyLanguage('tr');
    expect(header(null, { online: true, status: 'dnd' })).toEqual({ line: 'Rahatsız etmeyin', dot: 'busy' });
    cleanup();
    const busy = { ...live(true, 'busy'), statusMessage: 'Toplantıda' };
    expect(header(busy).line).toBe('Meşgul · "Toplantıda"');
  });
});
