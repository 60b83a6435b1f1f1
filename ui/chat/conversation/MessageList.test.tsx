import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../resources/i18n';
import type { ChatItem, MessageView } from '../../resources/presenters';
import { ThemeProvider } from '../../resources/theme';
import { appStore, type AppState } from '../../store';
import { ConversationPane } from './MessageList';

const initial = appStore.getState();
const chat: ChatItem = {
  id: 'c1',
  type: 'direct',
  name: 'Ayşe Yılmaz',
  initials: 'AY',
  group: false,
  peerUserId: 'u2',
  last: '',
  time: '',
};
const msgs: MessageView[] = Array.from({ length: 5 }, (_, i) => ({
  id: `m${String(i + 1)}`,
  seq: i + 1,
  senderId: 'u2',
  in: true,
  text: `mesaj ${String(i + 1)}`,
  time: '',
  sentAt: new Date(2025, 0, 1, 9, i).toISOString(),
}));

beforeAll(async () => {
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

let clearJump: ReturnType<typeof vi.fn>;
beforeEach(() => {
  clearJump = vi.fn(() => appStore.setState({ jump: null }));
  appStore.setState({ ...initial, me: { userId: 'me' }, chats: [chat], clearJump } as Partial<AppState>);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const pane = () =>
  render(
    <ThemeProvider>
      <ConversationPane />
    </ThemeProvider>,
  );

describe('the conversation pane', () => {
  it('shows the empty pane without a selection, and the skeleton until messages load', () => {
    pane();
    expect(screen.getByText('Başlamak için bir sohbet seçin')).toBeTruthy();
    act(() => appStore.setState({ sel: 'c1' }));
    expect(document.querySelector('.msgSkeleton')?.children).toHaveLength(7);
    act(() => appStore.setState({ msgs: { c1: msgs } }));
    expect(document.querySelector('.msgSkeleton')).toBeNull();
    expect(document.querySelector('.msgList')).not.toBeNull();
  });

  it('heads the pane with the typing line, else the peer presence and status message', () => {
    appStore.setState({ sel: 'c1', msgs: { c1: msgs } });
    pane();
    const subtitle = () => document.querySelector('.convSubtitle')?.textContent;
    act(() =>
      appStore.setState({
        presence: { u2: { online: true, status: 'available', lastSeen: null, statusMessage: 'Toplantıda' } },
      }),
    );
    expect(subtitle()).toBe('çevrimiçi · "Toplantıda"');
    act(() => appStore.setState({ typing: { c1: ['u2'] } }));
    expect(subtitle()).toBe('yazıyor…');
  });

  it('rebuilds the list for a jump but not when the jump is cleared 4 s later', () => {
    vi.useFakeTimers();
    appStore.setState({ sel: 'c1', msgs: { c1: msgs } });
    pane();
    const key = () => document.querySelector('.msgList')?.getAttribute('data-list-key');
    const listBefore = document.querySelector('.msgList');
    expect(key()).toBe('c1:0');
    act(() =>
      appStore.setState({ jump: { convId: 'c1', msgId: 'm2', query: 'mesaj', nonce: 111, flashNonce: 111 } }),
    );
    expect(key()).toBe('c1:111');
    const listAtJump = document.querySelector('.msgList');
    expect(listAtJump).not.toBe(listBefore);
    act(() => vi.advanceTimersByTime(3999));
    expect(clearJump).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(clearJump).toHaveBeenCalledOnce();
    expect(key()).toBe('c1:111');
    expect(document.querySelector('.msgList')).toBe(listAtJump);
    // A jump into another conversation does not touch this one's list.
    act(() =>
      appStore.setState({ jump: { convId: 'c9', msgId: 'x', query: '', nonce: 222, flashNonce: 222 } }),
    );
    expect(key()).toBe('c1:111');
  });
});
