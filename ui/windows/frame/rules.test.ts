import { describe, expect, it, vi } from 'vitest';
import type { AppState } from '../../store';
import {
  derivedTone,
  dropAccepted,
  dropToastKey,
  escapeTarget,
  idlePresenceState,
  shortcutFor,
  shouldIdleLock,
  snoozeExpiryDelay,
  splashRemaining,
  trayChoice,
  SNOOZE_FOREVER,
} from './rules';

// A store state with spies for every action the rules may call.
function stateWith(fields: Partial<AppState> = {}): AppState {
  const base: Record<string, unknown> = {
    tab: 'chats',
    sel: 'c1',
    switcherOpen: false,
    chatSearch: null,
    viewer: null,
    dialog: null,
    avatarMenu: false,
    detailOpen: false,
    archivedView: false,
    ...fields,
  };
  return new Proxy(base, {
    get(target, key: string) {
      if (!(key in target)) target[key] = vi.fn();
      return target[key];
    },
  }) as unknown as AppState;
}

const key = (
  k: string,
  mods: Partial<{ meta: boolean; ctrl: boolean; shift: boolean; text: boolean }> = {},
) => ({
  key: k,
  metaKey: mods.meta ?? false,
  ctrlKey: mods.ctrl ?? true,
  shiftKey: mods.shift ?? false,
  inTextField: mods.text ?? false,
});

describe('shortcuts', () => {
  it.each([
    [key('k'), 'setSwitcher', [true]],
    [key('K', { meta: true, ctrl: false }), 'setSwitcher', [true]],
    [key('n'), 'openDialog', ['newchat']],
    [key('f'), 'setChatSearch', ['']],
    [key('1'), 'setTab', ['chats']],
    [key('6'), 'setTab', ['tasks']],
    [key('U', { shift: true }), 'selectNextUnread', []],
    [key('r', { shift: true }), 'markChatRead', ['c1']],
    [key('t', { shift: true }), 'newTaskForSelected', []],
    [key('ArrowDown'), 'selectAdjacentChat', [1]],
    [key('ArrowUp'), 'selectAdjacentChat', [-1]],
  ])('%j calls %s(%j)', (input, action, args) => {
    const s = stateWith();
    const found = shortcutFor(input, s);
    expect(found?.preventDefault).toBe(true);
    found?.run(s, { showSettings: vi.fn() });
    expect(s[action as keyof AppState]).toHaveBeenCalledWith(...args);
  });

  it.each([
    ['no modifier', key('k', { ctrl: false })],
    ['the search outside the chats tab', key('f')],
    ['an arrow while typing', key('ArrowDown', { text: true })],
    ['modifier+7', key('7')],
  ])('ignores %s', (_n, input) => {
    expect(shortcutFor(input, stateWith({ tab: 'calls' } as Partial<AppState>))).toBeNull();
  });

  it('modifier+, shows the settings window', () => {
    const showSettings = vi.fn();
    shortcutFor(key(','), stateWith())?.run(stateWith(), { showSettings });
    expect(showSettings).toHaveBeenCalled();
  });

  it.each([
    [{ viewer: {}, switcherOpen: true }, 'setViewer', [null]],
    [{ switcherOpen: true, dialog: 'newchat' }, 'setSwitcher', [false]],
    [{ dialog: 'newchat' }, 'openDialog', [null]],
    // The legal-acceptance dialog does not close: the next layer does.
    [{ dialog: 'kvkk', avatarMenu: true }, 'setAvatarMenu', [false]],
    [{ dialog: 'kvkk', chatSearch: 'x' }, 'setChatSearch', [null]],
    [{ detailOpen: true }, 'setDetail', [false]],
    [{ archivedView: true }, 'setArchivedView', [false]],
  ])('Escape over %j calls %s', (fields, action, args) => {
    const s = stateWith(fields as Partial<AppState>);
    escapeTarget(s)?.(s);
    expect(s[action as keyof AppState]).toHaveBeenCalledWith(...args);
    expect(shortcutFor(key('Escape', { ctrl: false }), s)?.preventDefault).toBe(false);
  });

  it('Escape with only the legal dialog open closes nothing', () => {
    expect(escapeTarget(stateWith({ dialog: 'kvkk' } as Partial<AppState>))).toBeNull();
  });
});

describe('status-bar choices', () => {
  it.each([
    ['open', { kind: 'open' }],
    ['settings', { kind: 'settings' }],
    ['call', { kind: 'call' }],
    ['snooze:today', { kind: 'snooze', preset: 'today' }],
    ['snooze:45', null],
    ['quit', null],
  ])('%s → %j', (id, want) => {
    expect(trayChoice(id)).toEqual(want);
  });
});

describe('timers', () => {
  it.each([
    [300, false, 300],
    [0, true, 1600],
    [1700, true, 0],
    [700, false, 0],
  ])('splash after %d ms (booting %j) waits %d more', (elapsed, booting, want) => {
    expect(splashRemaining(elapsed, booting)).toBe(want);
  });

  const prefs = (idleMinutes: number) => ({ idleMinutes }) as AppState['prefs'];
  it.each([
    [5, true, false, 300_001, true],
    [5, true, false, 300_000, false],
    [0, true, false, 10_000_000, false],
    [5, false, false, 300_001, false],
    [5, true, true, 300_001, false],
  ])('idle lock: %d min, authed %j, locked %j, idle %d ms → %j', (m, authed, locked, idle, want) => {
    expect(shouldIdleLock({ prefs: prefs(m), authed, locked }, idle)).toBe(want);
  });

  it.each([
    [599_999, 'idle', 'active'],
    [600_000, 'idle', 'idle'],
    [1_200_000, 'outgoing', 'active'],
    [1_200_000, 'active', 'active'],
  ])('OS idle %d ms during %s → %s', (ms, phase, want) => {
    expect(idlePresenceState(ms, phase)).toBe(want);
  });

  it.each([
    [null, null],
    [SNOOZE_FOREVER, null],
    [999, 0],
    [1_000 + 1_800_000, 1_800_500],
  ])('snooze until %j → %j', (until, want) => {
    expect(snoozeExpiryDelay(until, 1_000)).toBe(want);
  });
});

describe('file drops', () => {
  it.each([
    [{ tab: 'chats', sel: 'c1', locked: false, fullState: null }, true],
    [{ tab: 'calls', sel: 'c1', locked: false, fullState: null }, false],
    [{ tab: 'chats', sel: null, locked: false, fullState: null }, false],
    [{ tab: 'chats', sel: 'c1', locked: true, fullState: null }, false],
  ])('%j accepted: %j', (s, want) => {
    expect(dropAccepted(s as never)).toBe(want);
  });

  it.each([
    [2, 2, null],
    [1, 2, 'chat:toast.dropSomeFailed'],
    [0, 1, 'chat:toast.dropFolderOrTooBig'],
  ])('%d of %d read → %j', (read, dropped, want) => {
    expect(dropToastKey(read, dropped)).toBe(want);
  });
});

describe('tone fallback', () => {
  it.each([
    ['ringtone', { phase: 'incoming', direction: 'in' }, 'available', 'ringtone'],
    ['ringtone', { phase: 'incoming', direction: 'in' }, 'dnd', null],
    ['ringback', { phase: 'outgoing', remoteRinging: true }, 'available', 'ringback'],
    ['ringback', { phase: 'outgoing', remoteRinging: false }, 'available', null],
    ['busy', { phase: 'ended', endReason: 'busy', direction: 'out' }, 'available', 'busy'],
    ['busy', { phase: 'ended', endReason: 'busy', direction: 'in' }, 'available', null],
  ])('%s during %j (%s) plays %j', (req, call, myStatus, want) => {
    expect(derivedTone(req as never, { call, myStatus } as never)).toBe(want);
  });
});
