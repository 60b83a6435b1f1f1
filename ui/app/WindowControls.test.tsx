import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createFakeHub, listen, setTransport } from '../shell';
import { isMacPlatform, shortcutLabelFor } from './platform';
import { WindowControls } from './WindowControls';

// Texts are checked by key here; the tables have their own tests.
vi.mock('../resources/i18n', async (orig) => ({
  ...(await orig<typeof import('../resources/i18n')>()),
  translate: (key: string) => key,
}));

afterEach(cleanup);

describe('platform helpers', () => {
  it.each([
    [{ platform: 'MacIntel' }, true],
    [{ platform: 'macOS' }, true],
    [{ platform: 'Linux x86_64' }, false],
    [{ platform: 'Win32' }, false],
    [{}, false],
    [undefined, false],
  ])('%o is mac: %s', (nav, mac) => {
    expect(isMacPlatform(nav)).toBe(mac);
  });

  it('labels shortcuts per platform', () => {
    expect(shortcutLabelFor(true, 'K')).toBe('⌘K');
    expect(shortcutLabelFor(false, 'K')).toBe('Ctrl+K');
  });
});

describe('WindowControls', () => {
  it('renders nothing on macOS', () => {
    const { container } = render(<WindowControls isMac />);
    expect(container.innerHTML).toBe('');
  });

  it.each([
    [true, ['chat:window.minimize', 'chat:window.maximize', 'common:close']],
    [false, ['chat:window.minimize', 'common:close']],
  ])('maximizable %s draws %o', (maximizable, labels) => {
    render(<WindowControls isMac={false} maximizable={maximizable} />);
    const buttons = screen.getAllByRole('button');
    expect(buttons.map((b) => b.getAttribute('aria-label'))).toEqual(labels);
    expect(buttons.every((b) => b.tabIndex === 0 && b.classList.contains('winCtl'))).toBe(true);
    expect(buttons.at(-1)!.classList.contains('winCtlClose')).toBe(true);
  });

  it('acts on the current window by click, Enter and Space; close goes through the close request', async () => {
    const hub = createFakeHub();
    setTransport(hub.window('main'));
    const closeRequests: unknown[] = [];
    await listen('window:close-requested', (e) => closeRequests.push(e.payload));
    render(<WindowControls isMac={false} />);
    const [min, max, close] = screen.getAllByRole('button');
    fireEvent.click(min);
    const enter = fireEvent.keyDown(max, { key: 'Enter' });
    const space = fireEvent.keyDown(close, { key: ' ' });
    await hub.flush();
    expect(enter).toBe(false); // default suppressed
    expect(space).toBe(false);
    expect(hub.windows.get('main')).toMatchObject({ minimized: true, maximized: true, closed: false });
    expect(closeRequests).toEqual([{ label: 'main' }]);
  });
});
