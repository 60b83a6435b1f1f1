import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// Two windows share local storage and one event bus; each provider below stands for one window's provider.
const bus = vi.hoisted(() => {
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  return {
    handlers,
    failEmit: false,
    emitted: [] as unknown[],
    reset() {
      handlers.clear();
      this.failEmit = false;
      this.emitted = [];
    },
  };
});

vi.mock('../../shell/events', () => ({
  emitEvent: (name: string, payload: unknown) => {
    if (bus.failEmit) throw new Error('emit failed');
    bus.emitted.push({ name, payload });
    for (const h of bus.handlers.get(name) ?? []) h(payload);
  },
  onEvent: async (name: string, handler: (p: unknown) => void) => {
    if (!bus.handlers.has(name)) bus.handlers.set(name, new Set());
    bus.handlers.get(name)!.add(handler);
    return () => bus.handlers.get(name)!.delete(handler);
  },
  unlistenSafe: (p: Promise<() => void>) => void p.then((f) => f()),
}));

vi.mock('../../prefs/settings', () => ({
  loadSettings: () => ({
    themeMode: 'system',
    ...JSON.parse(localStorage.getItem('velmora.settings') ?? '{}'),
  }),
  saveSettings: (s: object) => localStorage.setItem('velmora.settings', JSON.stringify(s)),
}));

// The OS dark-mode query, switchable by the test.
const os = vi.hoisted(() => ({ dark: false, listeners: new Set<(e: { matches: boolean }) => void>() }));
vi.stubGlobal('matchMedia', (q: string) => ({
  media: q,
  get matches() {
    return os.dark;
  },
  addEventListener: (_: string, l: (e: { matches: boolean }) => void) => os.listeners.add(l),
  removeEventListener: (_: string, l: (e: { matches: boolean }) => void) => os.listeners.delete(l),
}));

const { ThemeProvider, useTheme } = await import('./ThemeProvider');

function Probe({ name }: { name: string }) {
  const { t, dark, mode, setMode } = useTheme();
  return (
    <div data-testid={name} data-win={t.win} data-dark={String(dark)} data-mode={mode}>
      <button onClick={() => setMode('dark')}>{`${name}-dark`}</button>
      <button onClick={() => setMode('light')}>{`${name}-light`}</button>
    </div>
  );
}

const root = document.documentElement;
const probe = (name: string) => screen.getByTestId(name).dataset;

beforeEach(() => {
  localStorage.clear();
  bus.reset();
  os.dark = false;
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('ThemeProvider', () => {
  it('turns every window dark from one window and stores the mode', async () => {
    render(
      <>
        <ThemeProvider>
          <Probe name="main" />
        </ThemeProvider>
        <ThemeProvider variant="dialog">
          <Probe name="settings" />
        </ThemeProvider>
      </>,
    );
    await act(async () => {});
    expect(probe('main').dark).toBe('false');
    expect(root.getAttribute('data-theme')).toBe('light');
    expect(root.style.getPropertyValue('--scrollbar')).toBe('#C3CDCE');

    await act(async () => screen.getByText('settings-dark').click());
    expect(probe('main')).toMatchObject({ dark: 'true', mode: 'dark', win: '#0F1719' });
    expect(probe('settings')).toMatchObject({ dark: 'true', win: '#1E2A2D' });
    expect(bus.emitted).toEqual([{ name: 'theme:mode', payload: { mode: 'dark' } }]);
    expect(JSON.parse(localStorage.getItem('velmora.settings')!).themeMode).toBe('dark');
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(root.style.getPropertyValue('--scrollbar')).toBe('#2B383B');
    expect(root.style.getPropertyValue('--focus')).toBe('#178A93');
    expect(root.style.getPropertyValue('--row-hover')).toBe('#1A2528');

    await act(async () => screen.getByText('main-light').click());
    expect(probe('settings')).toMatchObject({ dark: 'false', win: '#FFFFFF' });
  });

  it('starts a later page from the stored mode', async () => {
    localStorage.setItem('velmora.settings', JSON.stringify({ themeMode: 'dark' }));
    render(
      <ThemeProvider>
        <Probe name="w" />
      </ThemeProvider>,
    );
    expect(probe('w').dark).toBe('true');
  });

  it.each([
    ['system', false, false],
    ['system', true, true],
    ['light', true, false],
    ['sepia', true, false],
  ])('mode %s with OS dark %s gives dark %s', (mode, osDark, want) => {
    localStorage.setItem('velmora.settings', JSON.stringify({ themeMode: mode }));
    os.dark = osDark;
    render(
      <ThemeProvider>
        <Probe name="w" />
      </ThemeProvider>,
    );
    expect(probe('w').dark).toBe(String(want));
  });

  it('follows the OS switching to dark while in system mode, and stops listening on unmount', async () => {
    const { unmount } = render(
      <ThemeProvider>
        <Probe name="w" />
      </ThemeProvider>,
    );
    expect(probe('w').dark).toBe('false');
    os.dark = true;
    act(() => os.listeners.forEach((l) => l({ matches: true })));
    expect(probe('w').dark).toBe('true');
    unmount();
    await act(async () => {});
    expect(os.listeners.size).toBe(0);
    expect(bus.handlers.get('theme:mode')?.size ?? 0).toBe(0);
  });

  it('keeps the new mode when the emit fails', async () => {
    bus.failEmit = true;
    render(
      <ThemeProvider>
        <Probe name="w" />
      </ThemeProvider>,
    );
    await act(async () => screen.getByText('w-dark').click());
    expect(probe('w').dark).toBe('true');
    expect(JSON.parse(localStorage.getItem('velmora.settings')!).themeMode).toBe('dark');
  });

  it('refuses use outside a provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe name="x" />)).toThrow('useTheme, ThemeProvider içinde kullanılmalı');
  });
});
