import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createFakeHub, setTransport, type FakeHub } from '../shell';
import { CRASH_RELOAD_KEY, STABLE_MS } from './crash';
import { CrashShield } from './CrashShield';

// Texts are checked by key here; the tables have their own tests.
vi.mock('../resources/i18n', async (orig) => ({
  ...(await orig<typeof import('../resources/i18n')>()),
  translate: (key: string) => key,
}));

let hub: FakeHub;
let errors: unknown[][];

function shieldLines(): string[] {
  return errors
    .map((a) => a[0])
    .filter((l): l is string => typeof l === 'string' && l.startsWith('[kalkan]'));
}

const boom = { on: false };
function Screen() {
  if (boom.on) throw new Error('render exploded');
  return <div>screen</div>;
}

function mount(label: string) {
  const reload = vi.fn();
  const view = render(
    <CrashShield label={label} reload={reload}>
      <Screen />
    </CrashShield>,
  );
  const rerenderBroken = () => {
    boom.on = true;
    view.rerender(
      <CrashShield label={label} reload={reload}>
        <Screen />
      </CrashShield>,
    );
  };
  return { reload, view, rerenderBroken };
}

function globalError(error: unknown) {
  const ev = new Event('error') as Event & { error?: unknown };
  Object.defineProperty(ev, 'error', { value: error });
  act(() => void window.dispatchEvent(ev));
}

function rejection(reason: unknown) {
  const ev = new Event('unhandledrejection') as Event & { reason?: unknown };
  Object.defineProperty(ev, 'reason', { value: reason });
  act(() => void window.dispatchEvent(ev));
}

beforeEach(() => {
  vi.useFakeTimers();
  boom.on = false;
  sessionStorage.clear();
  hub = createFakeHub();
  errors = [];
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args));
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('CrashShield in a standard window', () => {
  it('reloads once, then shows the fallback within the calm period, then reloads again after it', async () => {
    setTransport(hub.window('main'));
    const first = mount('main');
    vi.setSystemTime(1_000);
    first.rerenderBroken();
    expect(first.reload).toHaveBeenCalledTimes(1);
    expect(sessionStorage.getItem(CRASH_RELOAD_KEY)).toBe('1000');
    expect(shieldLines()).toEqual(['[kalkan] main crash (render) → auto-reload']);
    cleanup();

    // The reloaded page crashes again within 15 s.
    boom.on = false;
    const second = mount('main');
    await vi.advanceTimersByTimeAsync(5_000);
    second.rerenderBroken();
    expect(second.reload).not.toHaveBeenCalled();
    expect(screen.getByRole('button').textContent).toBe('chat:crash.reload');
    expect(shieldLines()[1]).toBe('[kalkan] main crash (render) → fallback');
    cleanup();

    // A page that stays calm for 15 s frees the reload again.
    boom.on = false;
    const third = mount('main');
    await vi.advanceTimersByTimeAsync(STABLE_MS);
    expect(sessionStorage.getItem(CRASH_RELOAD_KEY)).toBeNull();
    globalError(new Error('late'));
    expect(third.reload).toHaveBeenCalledTimes(1);
    expect(shieldLines()[2]).toBe('[kalkan] main crash (global-error) → auto-reload');
  });

  it('a crash stops the calm timer, so the page never frees its own claim', async () => {
    const { reload } = mount('settings');
    sessionStorage.setItem(CRASH_RELOAD_KEY, '1');
    globalError(new Error('x'));
    await vi.advanceTimersByTimeAsync(STABLE_MS * 2);
    expect(sessionStorage.getItem(CRASH_RELOAD_KEY)).toBe('1');
    expect(reload).not.toHaveBeenCalled();
    expect(screen.getByText('chat:crash.title')).toBeTruthy();
  });

  it.each([
    ['a text rejection', () => rejection('Command x not found')],
    ['an AbortError', () => rejection(Object.assign(new Error('aborted'), { name: 'AbortError' }))],
    ['a non-error global', () => globalError('boom')],
  ])('ignores %s without a line', (_name, fire) => {
    const { reload } = mount('main');
    fire();
    expect(reload).not.toHaveBeenCalled();
    expect(shieldLines()).toEqual([]);
    expect(screen.getByText('screen')).toBeTruthy();
  });

  it('counts errors only while the screen is up', () => {
    sessionStorage.setItem(CRASH_RELOAD_KEY, '1');
    const { reload } = mount('login');
    globalError(new Error('first'));
    globalError(new Error('second'));
    rejection(new Error('third'));
    expect(shieldLines()).toEqual(['[kalkan] login crash (global-error) → fallback']);
    expect(reload).not.toHaveBeenCalled();
  });

  it('treats storage that fails as a taken claim', () => {
    const { reload } = mount('main');
    vi.stubGlobal('sessionStorage', {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {},
      removeItem: () => {},
    });
    globalError(new Error('x'));
    expect(reload).not.toHaveBeenCalled();
    expect(shieldLines()).toEqual(['[kalkan] main crash (global-error) → fallback']);
  });
});

describe('CrashShield in call windows', () => {
  beforeEach(() => setTransport(hub.window('call-video')));

  it('during a live call ignores uncaught errors, falls back on render errors, reloads once the call ends', async () => {
    const { reload, rerenderBroken } = mount('call-video');
    await hub.flush();
    hub.emit('call:state', { phase: 'active', callId: 'c1' });
    await hub.flush();

    globalError(new Error('media hiccup'));
    expect(screen.getByText('screen')).toBeTruthy();
    expect(shieldLines()).toEqual(['[kalkan] call-video crash (global-error) → ignore']);

    rerenderBroken();
    expect(shieldLines()[1]).toBe('[kalkan] call-video crash (render) → fallback');
    expect(screen.getByText('calls:crash.end')).toBeTruthy();
    expect(reload).not.toHaveBeenCalled();
    expect(sessionStorage.getItem(CRASH_RELOAD_KEY)).toBeNull();

    hub.emit('call:state', { phase: 'active' });
    await hub.flush();
    expect(reload).not.toHaveBeenCalled();
    hub.emit('call:state', { phase: 'ended' });
    hub.emit('call:state', { phase: 'idle' });
    await hub.flush();
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('keeps the fallback when the reload was taken less than 15 s ago', async () => {
    sessionStorage.setItem(CRASH_RELOAD_KEY, String(Date.now()));
    const { reload, rerenderBroken } = mount('call-compact');
    await hub.flush();
    hub.emit('call:state', { phase: 'active' });
    await hub.flush();
    rerenderBroken();
    hub.emit('call:state', { phase: 'ended' });
    await hub.flush();
    expect(reload).not.toHaveBeenCalled();
    expect(screen.getByText('calls:crash.title')).toBeTruthy();
  });

  it('before any call state a crash counts as outside a call', () => {
    const { reload } = mount('call-video');
    globalError(new Error('x'));
    expect(reload).toHaveBeenCalledTimes(1);
    expect(shieldLines()).toEqual(['[kalkan] call-video crash (global-error) → auto-reload']);
  });

  it.each([
    ['call-toast', ['calls:crash.hide'], 'calls:crash.toastBody', []],
    ['call-compact', ['calls:crash.hide', 'calls:crash.end'], 'calls:crash.body', [{ cmd: 'hide' }]],
  ])('%s fallback: buttons %o', async (label, buttons, body, hideCmds) => {
    setTransport(hub.window(label));
    sessionStorage.setItem(CRASH_RELOAD_KEY, '1');
    const seen: unknown[] = [];
    hub.handle('plugin:event|emit_to', (args) => void seen.push((args as { payload: unknown }).payload));
    const { rerenderBroken } = mount(label);
    rerenderBroken();
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(buttons);
    expect(screen.getByText(body)).toBeTruthy();
    fireEvent.click(screen.getByText('calls:crash.hide'));
    await hub.flush();
    expect(seen).toEqual(hideCmds);
    expect(hub.windows.get(label)!.visible).toBe(false);
    expect(hub.callsOf('plugin:window|hide').map((c) => c.args)).toEqual([{ label }]);
  });

  it('removes its call listener even when unmounted before the listener was ready', async () => {
    const { view } = mount('call-toast');
    view.unmount();
    await hub.flush();
    expect(hub.callsOf('plugin:event|unlisten').map((c) => c.args)).toEqual([
      { event: 'call:state', eventId: expect.any(Number) },
    ]);
  });
});
