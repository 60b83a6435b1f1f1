import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n, translate } from '../../resources/i18n';
import { ThemeProvider } from '../../resources/theme';
import { appStore, type ConnState } from '../../store';
import { ConnectionBanner } from './ConnectionBanner';

beforeAll(async () => {
  await initI18n();
});

const initial = appStore.getState();
beforeEach(() => {
  vi.useFakeTimers();
  appStore.setState({ authed: true, conn: 'connected' });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  appStore.setState(initial, true);
});

type Step = [atMs: number, change: ConnState | 'signOut' | null, expected: string];

const shown = () => document.querySelector('.connBanner')?.getAttribute('data-state');
const announced = () => document.querySelector('.connAnnounce')?.textContent ?? '';

// Each row: a timeline of connection changes from t = 0, with the bar state expected right after
// each step (the change applied, then the clock moved to that instant).
const TIMELINES: { name: string; steps: Step[]; heard?: string }[] = [
  {
    name: 'a drop shorter than the delay never shows the bar',
    steps: [
      [0, 'offline', 'hidden'],
      [1000, 'connected', 'hidden'],
      [3000, null, 'hidden'],
    ],
  },
  {
    name: 'offline for 3 s shows the bar after 1.2 s and plays "resolving" once on return',
    steps: [
      [0, 'offline', 'hidden'],
      [1199, null, 'hidden'],
      [1200, null, 'offline'],
      [3000, 'connected', 'resolving'],
      [3100, 'flash', 'resolving'],
      [3550, null, 'hidden'],
    ],
    heard: 'chat:conn.connected',
  },
  {
    name: 'the delay reads the latest state when it fires',
    steps: [
      [0, 'reconnecting', 'hidden'],
      [600, 'offline', 'hidden'],
      [1200, null, 'offline'],
      [1500, 'reconnecting', 'syncing'],
    ],
    heard: 'chat:conn.connecting',
  },
  {
    name: 'a drop during "resolving" shows the bar at once and keeps it',
    steps: [
      [0, 'offline', 'hidden'],
      [1200, null, 'offline'],
      [2000, 'connected', 'resolving'],
      [2200, 'reconnecting', 'syncing'],
      [3000, null, 'syncing'],
    ],
  },
  {
    name: 'signed out the banner stays hidden',
    steps: [
      [0, 'offline', 'hidden'],
      [200, 'signOut', 'hidden'],
      [5000, null, 'hidden'],
    ],
  },
];

describe('ConnectionBanner', () => {
  it.each(TIMELINES)('$name', ({ steps, heard }) => {
    render(
      <ThemeProvider>
        <ConnectionBanner />
      </ThemeProvider>,
    );
    let now = 0;
    for (const [at, change, expected] of steps) {
      act(() => vi.advanceTimersByTime(at - now));
      now = at;
      if (change === 'signOut') act(() => appStore.setState({ authed: false }));
      else if (change) act(() => appStore.setState({ conn: change }));
      expect([at, shown()]).toEqual([at, expected]);
    }
    if (heard) expect(announced()).toBe(translate(heard));
  });

  it('announces each shown state in a polite live region, and nothing for the hidden bar', () => {
    render(
      <ThemeProvider>
        <ConnectionBanner />
      </ThemeProvider>,
    );
    const region = document.querySelector('.connAnnounce')!;
    expect(region.getAttribute('aria-live')).toBe('polite');
    act(() => appStore.setState({ conn: 'reconnecting' }));
    act(() => vi.advanceTimersByTime(1200));
    expect(announced()).toBe(translate('chat:conn.connecting'));
    act(() => appStore.setState({ conn: 'offline' }));
    expect(announced()).toBe(translate('chat:conn.offline'));
    expect(document.querySelector('.connBar')?.getAttribute('data-tip')).toBe(translate('chat:conn.offline'));
    act(() => appStore.setState({ conn: 'connected' }));
    act(() => vi.advanceTimersByTime(550));
    // The last text stays after the bar is gone.
    expect([shown(), announced()]).toEqual(['hidden', translate('chat:conn.connected')]);
  });
});
