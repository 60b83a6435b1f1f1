import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n, translate } from '../../resources/i18n';
import type { CallEntry, ChatItem } from '../../resources/presenters';
import { ThemeProvider } from '../../resources/theme';
import { appStore } from '../../store';
import { PresenceMenu } from './PresenceMenu';
import { Rail } from './Rail';

beforeAll(async () => {
  await initI18n();
});

const chat = (id: string, unread?: number): ChatItem => ({
  id,
  type: 'direct',
  name: id,
  initials: 'X',
  group: false,
  last: '',
  time: '',
  ...(unread ? { unread } : {}),
});
const call = (id: string, dir: CallEntry['dir'], startedAtMs: number, outcome = 'missed'): CallEntry => ({
  id,
  callId: id,
  dir,
  peerName: 'Can',
  peerTitle: '',
  kind: 'audio',
  when: '',
  startedAtMs,
  outcome,
});

const initial = appStore.getState();
let actions: Record<string, ReturnType<typeof vi.fn>>;
beforeEach(() => {
  actions = {
    setTab: vi.fn(),
    setSnooze: vi.fn(),
    setStatus: vi.fn(async () => {}),
    setAppearOffline: vi.fn(async () => {}),
    openDialog: vi.fn(),
  };
  appStore.setState({
    ...(actions as object),
    tab: 'chats',
    me: { userId: 'u-ada', name: 'ada yılmaz' },
    myStatus: 'dnd',
    statusMessage: 'Toplantıdayım',
    chats: [chat('a', 2), chat('b', 5), chat('c')],
    callHistory: [
      call('1', 'missed', 500),
      call('2', 'missed', 2000),
      call('3', 'out', 3000, 'no_answer'),
      call('4', 'in', 4000, 'completed'),
    ],
    callsSeenAt: 1000,
    activityUnread: 4,
    taskCounts: { changedSince: 6, serverTime: '2026-01-02T00:00:00Z', since: '2026-01-01T00:00:00Z' },
    tasksSeenAt: null,
    tenant: { slug: 'acme', policies: { tasksEnabled: true } },
    snoozeUntil: null,
  });
});
afterEach(() => {
  cleanup();
  appStore.setState(initial, true);
});

const mount = (node: React.ReactNode) => render(<ThemeProvider>{node}</ThemeProvider>);
const badges = () =>
  Object.fromEntries(
    [...document.querySelectorAll('.railTab')].map((b) => [
      b.getAttribute('data-tab'),
      b.querySelector('.railBadge')?.textContent ?? null,
    ]),
  );

describe('Rail', () => {
  it('shows each tab with its badge, and the tasks tab only while tasks are on', () => {
    mount(<Rail />);
    expect(badges()).toEqual({
      chats: '7',
      calls: '2',
      directory: null,
      files: null,
      activity: '4',
      tasks: '6',
    });
    fireEvent.click(document.querySelector('.railTab[data-tab="calls"]')!);
    expect(actions.setTab).toHaveBeenCalledWith('calls');
    act(() => appStore.setState({ tenant: { slug: 'acme', policies: {} }, activityUnread: 0 }));
    expect(Object.keys(badges())).toEqual(['chats', 'calls', 'directory', 'files', 'activity']);
    expect(badges().activity).toBeNull();
  });

  it('shows the snooze chip while snoozed, and pressing it resumes notifications', () => {
    appStore.setState({ snoozeUntil: Date.now() + 30 * 60_000 - 5_000 });
    mount(<Rail />);
    const chipEl = document.querySelector('.snoozeChip') as HTMLElement;
    expect(chipEl.textContent).toContain(translate('chat:rail.snoozeShortMin', { count: 30 }));
    expect(chipEl.getAttribute('data-tip')!.endsWith(` · ${translate('chat:rail.snoozeResume')}`)).toBe(true);
    fireEvent.click(chipEl);
    expect(actions.setSnooze).toHaveBeenCalledWith('off');
  });

  it('names me and my status on the avatar, with my initials', () => {
    mount(<Rail />);
    const avatar = document.querySelector('.railAvatar') as HTMLElement;
    expect(avatar.textContent).toBe('AY');
    expect(avatar.getAttribute('aria-label')).toBe(
      translate('chat:rail.avatar', { ad: 'ada yılmaz', durum: translate('chat:presence.dnd') }),
    );
    fireEvent.click(avatar);
    expect(appStore.getState().avatarMenu).toBe(true);
  });
});

describe('PresenceMenu', () => {
  it('marks the current choice, sets another, toggles appearing offline and closes on a press outside', () => {
    appStore.setState({ avatarMenu: true, prefs: { ...appStore.getState().prefs, showOnline: true } });
    mount(<PresenceMenu />);
    expect(document.querySelector('.presenceStatusMessage')!.textContent).toBe('“Toplantıdayım”');
    const checked = [...document.querySelectorAll('[role="menuitem"]')].filter((b) =>
      b.querySelector('svg.lucide-check'),
    );
    expect(checked.map((b) => b.getAttribute('data-item'))).toEqual(['dnd']);
    fireEvent.click(document.querySelector('[data-item="busy"]')!);
    expect(actions.setStatus).toHaveBeenCalledWith('busy');
    fireEvent.click(document.querySelector('[role="switch"]')!);
    expect(actions.setAppearOffline).toHaveBeenCalledWith(true);
    fireEvent.click(document.querySelector('[data-item="signOut"]')!);
    expect(actions.openDialog).toHaveBeenCalledWith('logout');
    fireEvent.mouseDown(document.body);
    expect(appStore.getState().avatarMenu).toBe(false);
  });
});
