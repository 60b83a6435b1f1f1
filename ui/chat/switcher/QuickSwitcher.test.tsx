import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n, translate } from '../../resources/i18n';
import type { ChatItem, DirectoryPerson } from '../../resources/presenters';
import { ThemeProvider } from '../../resources/theme';
import { appStore } from '../../store';
import { QuickSwitcher } from './QuickSwitcher';
import { filterEntries, moveHighlight, switcherEntries } from './switcherEntries';

beforeAll(async () => {
  await initI18n();
});

const chat = (id: string, over: Partial<ChatItem> = {}): ChatItem => ({
  id,
  type: 'direct',
  name: id,
  initials: 'X',
  group: false,
  last: '',
  time: '',
  ...over,
});
const person = (userId: string, name: string, title = ''): DirectoryPerson => ({
  userId,
  name,
  title,
  initials: 'X',
  ext: '',
  dept: '',
  loc: '',
});

const CHATS = [
  chat('dm-can', {
    name: 'Can Öz',
    peerUserId: 'u-can',
    title: 'Muhasebe',
    lastActivityAt: '2026-01-02T00:00:00Z',
  }),
  chat('g-fin', {
    name: 'Finans İşleri',
    type: 'group',
    group: true,
    lastActivityAt: '2026-01-01T00:00:00Z',
  }),
];
const PEOPLE = [
  person('u-can', 'Can Öz', 'Muhasebe'),
  person('u-ivan', 'Ivan Petrov', 'Satış'),
  person('u-isil', 'Işıl Kaya'),
];

describe('switcher entries', () => {
  const all = switcherEntries({ chats: CHATS, directory: PEOPLE, me: null, avatarByUser: new Map() });

  it('lists conversations first, then only the people without a direct conversation', () => {
    expect(all.map((e) => [e.key, e.subtitle])).toEqual([
      ['cdm-can', 'Muhasebe'],
      ['cg-fin', 'chat:switcher.group'],
      ['pu-ivan', 'Satış'],
      ['pu-isil', ''],
    ]);
  });

  it.each([
    ['ivan', ['pu-ivan']],
    ['IVAN', ['pu-ivan']],
    ['işl', ['cg-fin']],
    ['işil', ['pu-isil']],
    ['ışıl', ['pu-isil']],
    ['öz', ['cdm-can']],
    ['', ['cdm-can', 'cg-fin', 'pu-ivan', 'pu-isil']],
    ['zz', []],
  ])('"%s" finds %j', (text, keys) => {
    expect(filterEntries(all, text).map((e) => e.key)).toEqual(keys);
  });

  it('moves the highlight without wrapping round', () => {
    expect([
      moveHighlight(0, -1, 3),
      moveHighlight(2, 1, 3),
      moveHighlight(1, 1, 3),
      moveHighlight(0, 1, 0),
    ]).toEqual([0, 2, 2, 0]);
  });
});

const initial = appStore.getState();
let selectChat: ReturnType<typeof vi.fn>;
let openChatWithPerson: ReturnType<typeof vi.fn>;
beforeEach(() => {
  selectChat = vi.fn();
  openChatWithPerson = vi.fn(async () => {});
  appStore.setState({
    chats: CHATS,
    directory: PEOPLE,
    me: { userId: 'u-me' },
    switcherOpen: true,
    selectChat: selectChat as never,
    openChatWithPerson: openChatWithPerson as never,
  });
});
afterEach(() => {
  cleanup();
  appStore.setState(initial, true);
});

const mount = () =>
  render(
    <ThemeProvider>
      <QuickSwitcher />
    </ThemeProvider>,
  );
const input = () => document.querySelector('.switcherInput') as HTMLInputElement;
const highlighted = () =>
  document.querySelector('.switcherRow[data-highlighted="true"]')?.getAttribute('data-key');

describe('QuickSwitcher', () => {
  it('keeps the highlight on the first entry at ArrowUp and returns it there when the text changes', () => {
    mount();
    expect(document.activeElement).toBe(input());
    fireEvent.keyDown(input(), { key: 'ArrowUp' });
    expect(highlighted()).toBe('cdm-can');
    fireEvent.keyDown(input(), { key: 'ArrowDown' });
    fireEvent.keyDown(input(), { key: 'ArrowDown' });
    expect(highlighted()).toBe('pu-ivan');
    fireEvent.change(input(), { target: { value: 'a' } });
    expect(highlighted()).toBe('cdm-can');
  });

  it('Enter on a person without a conversation opens one with them, then closes', async () => {
    mount();
    fireEvent.change(input(), { target: { value: 'ivan' } });
    await act(async () => fireEvent.keyDown(input(), { key: 'Enter' }));
    expect(openChatWithPerson).toHaveBeenCalledWith('u-ivan');
    expect(selectChat).not.toHaveBeenCalled();
    expect(appStore.getState().switcherOpen).toBe(false);
  });

  it('a click opens a conversation; no match names the text; a press outside closes', () => {
    mount();
    fireEvent.click(document.querySelector('.switcherRow[data-key="cg-fin"]')!);
    expect(selectChat).toHaveBeenCalledWith('g-fin');
    cleanup();
    appStore.setState({ switcherOpen: true });
    mount();
    fireEvent.change(input(), { target: { value: 'yok' } });
    expect(document.querySelector('.switcherEmpty')!.textContent).toBe(
      translate('chat:switcher.noResult', { sorgu: 'yok' }),
    );
    fireEvent.mouseDown(document.querySelector('.switcherScrim')!);
    expect(appStore.getState().switcherOpen).toBe(false);
  });
});
