import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n, translate } from '../../resources/i18n';
import type { ChatItem } from '../../resources/presenters';
import { ThemeProvider } from '../../resources/theme';
import { appStore } from '../../store';
import { ChatListPanel } from './ChatListPanel';
import { chatFilterMatches, settledFilter, shownChats, splitChats, type ChatFilter } from './listModel';

beforeAll(async () => {
  await initI18n();
});

const chat = (id: string, over: Partial<ChatItem> = {}): ChatItem => ({
  id,
  type: 'direct',
  name: `Kişi ${id}`,
  initials: 'K',
  group: false,
  last: `son ${id}`,
  time: '',
  lastActivityAt: '2026-01-01T10:00:00Z',
  ...over,
});

// A small list that has one of everything the filters look at.
const LIST: ChatItem[] = [
  chat('plain', { lastActivityAt: '2026-01-01T12:00:00Z' }),
  chat('unread', { unread: 2 }),
  chat('marked', { markedUnread: true }),
  chat('mention', { unread: 1, unreadMention: true }),
  chat('fav', { favorite: true }),
  chat('grp', { type: 'group', group: true }),
  chat('arch', { archived: true, unread: 4, favorite: true, group: true, unreadMention: true }),
];

describe('chat list rules', () => {
  it.each<[ChatFilter, string[]]>([
    [null, ['plain', 'unread', 'marked', 'mention', 'fav', 'grp']],
    ['unread', ['unread', 'marked', 'mention']],
    ['mention', ['mention']],
    ['favorite', ['fav']],
    ['group', ['grp']],
  ])('filter %s shows %j and never the archived conversation', (filter, ids) => {
    const split = splitChats(LIST);
    expect(
      shownChats(split, filter)
        .map((c) => c.id)
        .sort(),
    ).toEqual([...ids].sort());
    expect(chatFilterMatches(LIST[6], filter)).toBe(false);
  });

  it('counts active conversations only and orders pinned first, then newest', () => {
    const split = splitChats([
      ...LIST,
      chat('pin', { pinned: true, lastActivityAt: '2020-01-01T00:00:00Z' }),
    ]);
    expect([split.unreadCount, split.mentionCount, split.archivedUnread]).toEqual([3, 1, 4]);
    expect(split.active.slice(0, 2).map((c) => c.id)).toEqual(['pin', 'plain']);
    expect(split.archived.map((c) => c.id)).toEqual(['arch']);
  });

  it('a counting filter left with nothing returns to the whole list', () => {
    const none = splitChats([chat('a')]);
    expect([
      settledFilter('unread', none),
      settledFilter('mention', none),
      settledFilter('group', none),
    ]).toEqual([null, null, 'group']);
  });
});

const initial = appStore.getState();
let actions: Record<string, ReturnType<typeof vi.fn>>;

beforeEach(() => {
  actions = {
    selectChat: vi.fn(),
    markChatRead: vi.fn(),
    markUnread: vi.fn(async () => {}),
    togglePin: vi.fn(async () => {}),
    toggleFavorite: vi.fn(async () => {}),
    setMuteDuration: vi.fn(async () => {}),
    setArchived: vi.fn(async () => {}),
    deleteChat: vi.fn(async () => {}),
    openDialog: vi.fn(),
    setSwitcher: vi.fn(),
  };
  appStore.setState({
    ...(actions as object),
    chats: LIST,
    booting: false,
    sel: null,
    drafts: {},
    reactionCues: {},
    archivedView: false,
    me: { userId: 'u-me', name: 'Ada' },
  });
});
afterEach(() => {
  cleanup();
  appStore.setState(initial, true);
});

const mount = () =>
  render(
    <ThemeProvider>
      <ChatListPanel />
    </ThemeProvider>,
  );
const rowIds = () => [...document.querySelectorAll('.chatRow')].map((r) => r.getAttribute('data-chat-id'));
const chip = (f: string) => document.querySelector(`.filterChip[data-filter="${f}"]`) as HTMLButtonElement;
const rowOf = (id: string) => document.querySelector(`.chatRow[data-chat-id="${id}"]`) as HTMLElement;

describe('ChatListPanel', () => {
  it('the unread chip gives way to "all" once the last unread conversation is read', () => {
    mount();
    expect(chip('unread').textContent).toContain('3');
    fireEvent.click(chip('unread'));
    expect(document.querySelector('.archivedEntry')).toBeNull();
    expect(rowIds().sort()).toEqual(['marked', 'mention', 'unread']);
    act(() =>
      appStore.setState({
        chats: LIST.map((c) =>
          c.archived ? c : { ...c, unread: 0, markedUnread: undefined, unreadMention: undefined },
        ),
      }),
    );
    expect(chip('all').getAttribute('aria-pressed')).toBe('true');
    expect(chip('all').textContent).toBe(translate('chat:list.chipAll'));
    expect(rowIds()).toHaveLength(6);
    // With no count left the chip is dimmed and inert.
    expect(chip('unread').disabled).toBe(true);
    expect(chip('mention').disabled).toBe(true);
  });

  it('shows the archived entry only without a filter and closes the archived view when it empties', () => {
    mount();
    const entry = document.querySelector('.archivedEntry') as HTMLElement;
    expect(entry.getAttribute('aria-label')).toBe(translate('chat:list.archivedEntryAria', { count: 1 }));
    expect(rowIds()).not.toContain('arch');
    fireEvent.click(chip('favorite'));
    expect(rowIds()).toEqual(['fav']);
    expect(document.querySelector('.archivedEntry')).toBeNull();
    act(() => appStore.setState({ archivedView: true }));
    expect(rowIds()).toEqual(['arch']);
    act(() => appStore.setState({ chats: LIST.map((c) => ({ ...c, archived: undefined })) }));
    expect(appStore.getState().archivedView).toBe(false);
  });

  it('a pinned row with unread shows its count and no pin; the open row hides its draft', () => {
    appStore.setState({
      chats: [chat('p', { pinned: true, unread: 3 }), chat('q', { pinned: true }), chat('s'), chat('d')],
      sel: 's',
      drafts: { s: 'kendi taslağım', d: '  başka taslak  ' },
    });
    mount();
    const pinned = rowOf('p');
    expect(within(pinned).getByText('3')).toBeTruthy();
    expect(pinned.querySelector('.signPinned')).toBeNull();
    expect(rowOf('q').querySelector('.signPinned')).not.toBeNull();
    expect(rowOf('s').querySelector('.chatLine')!.textContent).toBe('son s');
    expect(rowOf('d').querySelector('.chatLine')!.textContent).toBe(
      `${translate('chat:list.draft')}başka taslak`,
    );
    expect(rowOf('p').getAttribute('aria-label')).toBe(
      `Kişi p${translate('chat:list.rowUnread', { count: 3 })}`,
    );
    fireEvent.keyDown(rowOf('d'), { key: 'Enter' });
    expect(actions.selectChat).toHaveBeenCalledWith('d');
  });

  it('puts no more of a 200,000-letter preview or draft into a row than one line shows', () => {
    const long = 'ağaçlık'.repeat(30_000);
    appStore.setState({
      chats: [chat('l', { last: `Can: ${long}` }), chat('d')],
      sel: null,
      drafts: { d: long },
    });
    mount();
    for (const [id, lead] of [
      ['l', `Can: ${long}`],
      ['d', `${translate('chat:list.draft')}${long}`],
    ]) {
      const line = rowOf(id).querySelector('.chatLine')!.textContent!;
      expect(line.length).toBeLessThan(400);
      expect(line.endsWith('…')).toBe(true);
      expect(lead.startsWith(line.slice(0, -1))).toBe(true);
    }
  });

  it('shows six fading skeleton rows while booting and the first-chat text for an empty list', () => {
    appStore.setState({ booting: true });
    const { unmount } = mount();
    const rows = document.querySelectorAll<HTMLElement>('.chatSkeleton > div');
    expect(rows).toHaveLength(6);
    expect(rows[5].style.opacity).toBe(String(1 - 5 * 0.13));
    unmount();
    appStore.setState({ booting: false, chats: [] });
    mount();
    expect(screen.getByText(translate('chat:list.firstChat'))).toBeTruthy();
    expect(document.querySelector('.filterChips')).toBeNull();
  });
});

describe('row menu', () => {
  const openMenu = (id: string) => fireEvent.contextMenu(rowOf(id), { clientX: 40, clientY: 50 });
  const items = () =>
    [...document.querySelectorAll('[role="menuitem"]')].map((b) => b.getAttribute('data-item'));
  const choose = (item: string) =>
    fireEvent.click(document.querySelector(`[role="menuitem"][data-item="${item}"]`) as HTMLElement);

  it('lists the actions after the row flags, and the archived menu its three', () => {
    mount();
    openMenu('unread');
    expect(items()).toEqual(['markRead', 'pin', 'addFavorite', 'mute', 'archive', 'copyLink', 'delete']);
    fireEvent.mouseDown(document.body);
    act(() =>
      appStore.setState({
        chats: [chat('m', { mutedUntil: '2999-01-01T00:00:00Z', pinned: true, favorite: true })],
      }),
    );
    openMenu('m');
    expect(items()).toEqual([
      'markUnread',
      'unpin',
      'removeFavorite',
      'unmute',
      'archive',
      'copyLink',
      'delete',
    ]);
    expect(rowOf('m').querySelector('.signMuted')).not.toBeNull();
    choose('unmute');
    expect(actions.setMuteDuration).toHaveBeenCalledWith('m', 'off');
    act(() => appStore.setState({ chats: LIST, archivedView: true }));
    openMenu('arch');
    expect(items()).toEqual(['unarchive', 'copyLink', 'delete']);
  });

  it('"mute" turns into the choice of how long, and "8 hours" mutes for 8 h', () => {
    mount();
    openMenu('plain');
    choose('mute');
    expect(screen.getByText(translate('chat:list.muteHow'))).toBeTruthy();
    expect(items()).toEqual(['8h', '1w', 'forever']);
    choose('8h');
    expect(actions.setMuteDuration).toHaveBeenCalledWith('plain', '8h');
    expect(document.querySelector('[role="menu"]')).toBeNull();
  });

  it('copies the deep link and tells whether the clipboard took it', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    mount();
    openMenu('grp');
    await act(async () => choose('copyLink'));
    expect(writeText).toHaveBeenCalledWith('velmora://chat/grp');
    expect(appStore.getState().toast).toBe(translate('chat:toast.copyLinkOk'));
    writeText.mockRejectedValueOnce(new Error('denied'));
    openMenu('grp');
    await act(async () => choose('copyLink'));
    expect(appStore.getState().toast).toBe(translate('chat:toast.copyLinkFailed'));
  });

  it('asks before deleting, with the group text for a group, and deletes on confirmation', async () => {
    mount();
    openMenu('grp');
    choose('delete');
    const confirm = appStore.getState().confirm!;
    expect(confirm.body).toBe(translate('chat:list.deleteBodyGroup', { ad: 'Kişi grp' }));
    expect(confirm.actionLabel).toBe(translate('chat:list.deleteAction'));
    expect(actions.deleteChat).not.toHaveBeenCalled();
    await confirm.onConfirm();
    expect(actions.deleteChat).toHaveBeenCalledWith('grp');
  });
});
