import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeHub, setTransport, type FakeHub } from '../shell';
import { initI18n } from '../resources/i18n';
import { compactPosition, placeCallWindow, topRightPosition, trayStateFor, updateTray } from './windows';

const monitor = (x: number, y: number, width: number, height: number, scaleFactor: number) => ({
  name: 'm',
  position: { x, y },
  size: { width, height },
  scaleFactor,
});

beforeAll(async () => {
  localStorage.setItem('velmora.settings', JSON.stringify({ language: 'tr' }));
  await initI18n();
});

describe('placement', () => {
  const m2x = monitor(0, 0, 2880, 1800, 2);
  it.each([
    ['toast on macOS', topRightPosition(m2x, { width: 720, height: 200 }, 18, 28), { x: 2124, y: 92 }],
    ['toast elsewhere', topRightPosition(m2x, { width: 720, height: 200 }, 18, 0), { x: 2124, y: 36 }],
    ['compact window', compactPosition(m2x, { width: 600, height: 400 }), { x: 2200, y: 160 }],
    // Wider than the monitor: its left edge.
    ['too wide', compactPosition(monitor(0, 0, 1280, 800, 1), { width: 1500, height: 400 }), { x: 0, y: 80 }],
    // A monitor left of the main one keeps the window inside it.
    [
      'negative origin',
      compactPosition(monitor(-1920, 0, 1920, 1080, 1), { width: 600, height: 400 }),
      { x: -640, y: 80 },
    ],
  ])('%s', (_n, got, want) => {
    expect(got).toEqual(want);
  });

  let hub: FakeHub;
  beforeEach(() => {
    hub = createFakeHub();
    setTransport(hub.window('main'));
  });

  it('moves the call window on the main window’s monitor; a failure only warns', async () => {
    hub.monitor = m2x;
    hub.windows.get('call-toast')!.size = { width: 720, height: 200 };
    await placeCallWindow('call-toast');
    expect(hub.windows.get('call-toast')!.position).toEqual({ x: 2124, y: 36 });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    hub.handle('plugin:window|outer_size', () => {
      throw 'pencere yok';
    });
    await placeCallWindow('call-compact');
    expect(warn.mock.calls[0][0]).toBe(
      '[arama] call-compact yerleşimi düştü — pencere son konumda gösterilecek:',
    );
    warn.mockRestore();
  });
});

describe('status bar', () => {
  it.each([
    [
      { unread: 3, missed: 2, snoozeLabel: null, callLabel: null },
      5,
      "Velmora'yı aç · 5",
      'Bildirimleri duraklat',
    ],
    [
      { unread: 0, missed: 0, snoozeLabel: '25 dk kaldı', callLabel: null },
      0,
      "Velmora'yı aç",
      'Bildirimler duraklatıldı · 25 dk kaldı',
    ],
  ])('%j sends unread %d', (summary, unread, open, snoozeTitle) => {
    const s = trayStateFor(summary);
    expect(s.unread).toBe(unread);
    expect(s.labels.open).toBe(open);
    expect(s.labels.snooze_title).toBe(snoozeTitle);
    expect(s.labels.snooze_off).toBe('Bildirimleri sürdür');
  });

  it('hands the state to update_tray with snake-case keys', async () => {
    const hub = createFakeHub();
    setTransport(hub.window('main'));
    hub.handle('update_tray', () => null);
    updateTray({ unread: 1, missed: 0, snoozeLabel: null, callLabel: 'Aramaya dön' });
    await hub.flush();
    const state = (hub.callsOf('update_tray')[0].args as { state: Record<string, unknown> }).state;
    expect(Object.keys(state)).toEqual(['unread', 'call_label', 'snooze_label', 'labels']);
    expect(state.call_label).toBe('Aramaya dön');
  });
});
