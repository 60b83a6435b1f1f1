import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../resources/i18n';
import { ThemeProvider } from '../resources/theme';
import { clearSession, storeSession } from '../net/session';
import { appStore, configureStore, deps, storedInitials } from '../store';
import { createAppStore } from './store';
import { initialFields } from '../store/state';
import { apiError, createFakeDesktop, signInReply, type FakeDesktop } from '../auth/auth.fixture';
import trCommon from '../resources/locales/tr/common';
import { APP_LOCK_KEY } from '../app/appLock';
import { fillFrameSlots } from './frame/slots';
import { MainWindowFrame } from './MainWindowFrame';
import { registerCallListeners, resetCallListeners } from '../calls/actions';
import { bindCallStore } from '../calls/env';

let desktop: FakeDesktop;
const lock = trCommon.system.lock;

beforeAll(async () => {
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
  fillFrameSlots({
    ChatDetails: ({ floating }) => <div className="details" data-floating={floating ? '1' : '0'} />,
  });
});

beforeEach(async () => {
  localStorage.clear();
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  desktop = createFakeDesktop('main');
  await clearSession();
  for (const cmd of [
    'main_pong',
    'update_tray',
    'plugin:window|set_badge_count',
    'autostart_path_stable',
    'quit_app',
  ])
    desktop.hub.handle(cmd, () => null);
  desktop.hub.handle('os_lock_state', () => false);
  desktop.hub.handle('idle_ms', () => 0);
  desktop.hub.handle('plugin:autostart|is_enabled', () => true);
  appStore.setState({ ...initialFields(storedInitials()) });
  // The boot belongs to the store's own tests: here it only ends the loading.
  appStore.setState({ bootstrap: vi.fn(async () => appStore.setState({ authed: true, booting: false })) });
  desktop.hub.calls.length = 0;
});

const plainRealtime = deps.realtime;
afterEach(() => {
  cleanup();
  configureStore({ realtime: plainRealtime });
  vi.useRealTimers();
});

const mount = () =>
  render(
    <ThemeProvider>
      <MainWindowFrame />
    </ThemeProvider>,
  );
const flush = () => act(() => desktop.hub.flush());
const signIn = () => storeSession('acme.velmora.test', signInReply() as never);

describe('start', () => {
  it('without a session leaves the client signed out in one update and shows nothing', async () => {
    const updates: unknown[] = [];
    const stop = appStore.subscribe((s, prev) => {
      if (s.splash !== prev.splash || s.booting !== prev.booting)
        updates.push([s.authed, s.splash, s.booting]);
    });
    mount();
    await act(async () => {
      await new Promise((r) => setTimeout(r, 900));
    });
    stop();
    expect(updates).toEqual([[false, false, false]]);
    expect(desktop.hub.callsOf('plugin:window|show')).toHaveLength(0);
  });

  it.each([
    [300, 600],
    [2000, 1600],
  ])('a boot of %d ms hides the splash at %d ms', async (bootMs, hideAt) => {
    await signIn();
    vi.useFakeTimers();
    appStore.setState({
      bootstrap: vi.fn(
        () =>
          new Promise<void>((r) =>
            setTimeout(() => (appStore.setState({ authed: true, booting: false }), r()), bootMs),
          ),
      ),
    });
    mount();
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(hideAt - 1));
    expect(appStore.getState().splash).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(appStore.getState().splash).toBe(false);
  });
});

describe('app lock', () => {
  it('locks after the idle minutes without input in this window, and keeps the lock for the next page', async () => {
    await signIn();
    vi.useFakeTimers();
    appStore.setState({ prefs: { ...appStore.getState().prefs, idleMinutes: 5 } });
    const activity = vi.fn();
    configureStore({ realtime: { ...deps.realtime, setSocketActivity: activity } });
    mount();
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(5 * 60_000));
    expect(appStore.getState().locked).toBe(false);
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(appStore.getState().locked).toBe(true);
    expect(activity).toHaveBeenCalledWith('idle');
    expect(localStorage.getItem(APP_LOCK_KEY)).toBe('1');
    // A reload or a relaunch on the same storage starts locked and says so at mount.
    expect(createAppStore().getState().locked).toBe(true);
  });

  it.each([
    [599_999, 'idle', 'active'],
    [600_000, 'idle', 'idle'],
    [20 * 60_000, 'outgoing', 'active'],
  ])('OS idle time %d ms with the call %s reaches the connection as %s', async (ms, phase, expected) => {
    await signIn();
    desktop.hub.handle('idle_ms', () => ms);
    const activity = vi.fn();
    configureStore({ realtime: { ...deps.realtime, setSocketActivity: activity } });
    appStore.setState({ call: { ...appStore.getState().call, phase } as never });
    mount();
    await flush();
    expect(activity).toHaveBeenLastCalledWith(expected);
  });

  it('never locks with idle minutes 0', async () => {
    await signIn();
    vi.useFakeTimers();
    appStore.setState({ prefs: { ...appStore.getState().prefs, idleMinutes: 0 } });
    mount();
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(60 * 60_000));
    expect(appStore.getState().locked).toBe(false);
  });

  it('a page started under a kept lock covers itself and tells the other windows', async () => {
    await signIn();
    localStorage.setItem(APP_LOCK_KEY, '1');
    appStore.setState({ locked: createAppStore().getState().locked });
    mount();
    await flush();
    expect(desktop.emitted('lock:changed')[0]).toEqual({ locked: true });
    expect(document.querySelector('.lockScreen')).not.toBeNull();
    expect(document.querySelector('.frameBody')?.hasAttribute('inert')).toBe(true);
    expect(document.querySelector('.lowerLayers')?.hasAttribute('inert')).toBe(true);
  });

  const unlockWith = async (answer: Parameters<FakeDesktop['route']>[1]) => {
    await signIn();
    appStore.setState({ locked: true, authed: true, me: { userId: 'u-ada', email: 'ada@acme.test' } });
    desktop.route('POST /auth/login', answer);
    mount();
    await flush();
  };
  const field = () => document.querySelector('.lockPassword') as HTMLInputElement;

  it.each([
    [apiError(401, 'INVALID_CREDENTIALS'), lock.errWrong],
    [apiError(429, 'RATE_LIMITED'), lock.errTooMany],
    [apiError(500, 'INTERNAL'), lock.errFailed],
    ['network' as const, lock.errFailed],
  ])('an unlock answered %j shows %j; typing clears it', async (answer, text) => {
    await unlockWith(answer);
    fireEvent.change(field(), { target: { value: 'yanlis' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    await screen.findByText(text);
    expect(appStore.getState().locked).toBe(true);
    fireEvent.change(field(), { target: { value: 'yanlis2' } });
    expect(screen.queryByText(text)).toBeNull();
  });

  it('an empty field sends nothing; Enter twice sends one sign-in; success unlocks and drops the flag', async () => {
    localStorage.setItem(APP_LOCK_KEY, '1');
    await unlockWith({ status: 200, body: signInReply() });
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(desktop.requests).toHaveLength(0);
    fireEvent.change(field(), { target: { value: 'Parola-2026' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    fireEvent.keyDown(field(), { key: 'Enter' });
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
      await desktop.hub.flush();
    });
    expect(desktop.requests.filter((r) => r.path === '/auth/login')).toHaveLength(1);
    expect(appStore.getState().locked).toBe(false);
    expect(localStorage.getItem(APP_LOCK_KEY)).toBeNull();
  });
});

describe('window rules', () => {
  it('closing hides or quits as the setting stands at the moment of the request', async () => {
    mount();
    await flush();
    localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr', minimizeToTray: true }));
    await act(async () => {
      desktop.hub.emitTo('main', 'window:close-requested', { label: 'main' });
      await desktop.hub.flush();
    });
    expect(desktop.hub.callsOf('plugin:window|hide')).toHaveLength(1);
    // Changed in the settings window: the very next close quits.
    localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr', minimizeToTray: false }));
    await act(async () => {
      desktop.hub.emitTo('main', 'window:close-requested', { label: 'main' });
      await desktop.hub.flush();
    });
    expect(desktop.hub.callsOf('quit_app')).toHaveLength(1);
  });

  it.each([
    ['members', null, false, 'closed'],
    ['tasks', 'tasks', true, 'floating'],
  ])('at width 1143 the details panel on %s: %s (%s)', async (_tab, initialTab, open, want) => {
    Object.defineProperty(window, 'innerWidth', { configurable: true, value: 1143 });
    const setDetail = vi.fn((o: boolean) => appStore.setState({ detailOpen: o }));
    appStore.setState({
      tab: 'chats',
      sel: 'c1',
      detailOpen: true,
      detailInitialTab: initialTab as never,
      setDetail,
    });
    mount();
    await flush();
    expect(appStore.getState().detailOpen).toBe(open);
    if (want === 'floating')
      expect(document.querySelector('.details')?.getAttribute('data-floating')).toBe('1');
    Object.defineProperty(window, 'innerWidth', { configurable: true, value: 1280 });
  });

  it('a snooze preset from the status bar reaches the store; an unknown one is ignored', async () => {
    const setSnooze = vi.fn();
    appStore.setState({ setSnooze });
    mount();
    await flush();
    await act(async () => {
      desktop.hub.emit('tray:action', 'snooze:45');
      desktop.hub.emit('tray:action', 'snooze:60');
      await desktop.hub.flush();
    });
    expect(setSnooze.mock.calls).toEqual([['60']]);
  });
});

describe('status bar, badge and call windows', () => {
  const lastTray = () =>
    (
      desktop.hub.callsOf('update_tray').at(-1)?.args as {
        state: { unread: number; call_label: string | null };
      }
    ).state;
  const lastBadge = () => desktop.hub.callsOf('plugin:window|set_badge_count').at(-1)?.args;

  it.each([
    ['no missed call', 3, []],
    ['two unseen missed calls', 5, [1, 2]],
    ['one missed call seen already', 3, [-1]],
  ])('3 unread messages and %s: the badge and the status bar count %d', async (_n, total, missedAgo) => {
    const seenAt = Date.now() - 60_000;
    appStore.setState({
      chats: [{ id: 'c1', name: 'Ada', unread: 3 } as never],
      callsSeenAt: seenAt,
      callHistory: missedAgo.map(
        (n, i) => ({ id: `m${i}`, dir: 'missed', startedAtMs: seenAt + n * 1000 }) as never,
      ),
    });
    mount();
    await flush();
    expect(lastTray().unread).toBe(total);
    expect(lastBadge()).toMatchObject({ count: total });
    if (total === 5) {
      // Opening the calls tab marks them seen.
      await act(async () => {
        appStore.getState().markCallsSeen();
        await desktop.hub.flush();
      });
      expect(lastTray().unread).toBe(3);
      expect(lastBadge()).toMatchObject({ count: 3 });
    }
  });

  it('an active call with hidden windows has the call item with its running time; choosing it restores the call', async () => {
    const callCmd = vi.fn();
    appStore.setState({
      callCmd,
      call: {
        ...appStore.getState().call,
        phase: 'active',
        kind: 'audio',
        hidden: true,
        connectedAt: Date.now() - 65_000,
      } as never,
    });
    mount();
    await flush();
    expect(lastTray().call_label).toBe('Aramaya dön · 01:05');
    await act(async () => {
      desktop.hub.emit('tray:action', 'call');
      await desktop.hub.flush();
    });
    expect(callCmd).toHaveBeenCalledWith('restore');
  });

  it('one command of a call window reaches the store once', async () => {
    const callCmd = vi.fn();
    appStore.setState({ callCmd });
    // Another test made a second store, which took the call logic's binding.
    bindCallStore(appStore.setState as never, appStore.getState);
    resetCallListeners();
    registerCallListeners(() => {});
    mount();
    await flush();
    await act(async () => {
      await desktop.hub
        .window('call-compact')
        .invoke('plugin:event|emit', { event: 'call:cmd', payload: { cmd: 'dtmf', digit: '5' } }, {});
      await desktop.hub.flush();
    });
    expect(callCmd).toHaveBeenCalledTimes(1);
    expect(callCmd).toHaveBeenCalledWith('dtmf', expect.objectContaining({ digit: '5' }));
  });
});

describe('update overlays', () => {
  const upd = trCommon.system.update;
  it.each([
    [{ update: 'optional', updateReady: false }, '.updateBanner', [upd.gotIt]],
    [
      { update: 'optional', updateReady: true, updateStaged: true },
      '.updateBanner',
      [upd.later, upd.restart],
    ],
    [{ update: 'forced', updateReady: false }, '.forcedUpdateWall', ['v1.5.0']],
    [{ update: 'forced', updateReady: true, updateProgress: 0.42 }, '.forcedUpdateWall', ['%42']],
  ])('%j shows %s with %j', async (fields, selector, texts) => {
    appStore.setState(fields as never);
    mount();
    await flush();
    const el = document.querySelector(selector);
    for (const text of texts) expect(el?.textContent).toContain(text);
    if (selector === '.updateBanner' && texts.length === 1)
      expect(el?.querySelectorAll('button')).toHaveLength(1);
  });
});

describe('legal acceptance in main', () => {
  it('draws the dialog the store asks for; an acceptance is recorded and kept in the store', async () => {
    await signIn();
    const { LEGAL_DOCS } = await import('../auth/auth.fixture');
    desktop.route('GET /kvkk/texts', { status: 200, body: LEGAL_DOCS });
    desktop.route('POST /kvkk/accept', { status: 204 });
    const kvkk = {
      currentVersion: 3,
      acceptedVersion: 2,
      texts: [{ kind: 'aydinlatma', requirement: 'acknowledge', currentVersion: 3, accepted: false }],
    };
    appStore.setState({
      authed: true,
      splash: false,
      tenant: { slug: 'acme', name: 'Acme Lojistik' },
      kvkk: kvkk as never,
      dialog: 'kvkk',
    });
    mount();
    await screen.findByText('Aydınlatma');
    await act(() => appStore.getState().acceptKvkk(3, 'aydinlatma'));
    expect(desktop.requests.find((r) => r.path === '/kvkk/accept')?.body).toMatchObject({ version: 3 });
    expect((appStore.getState().kvkk as { acceptedVersion?: number }).acceptedVersion).toBe(3);
  });
});
