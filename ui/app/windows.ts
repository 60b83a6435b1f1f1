// Window helpers every front-end part uses: show, hide, place the call windows at fixed distances
// from the top-right corner of the screen, the application badge and the status-bar summary.
import {
  getAllWindowLabels,
  getCurrentWindow,
  getWindow,
  invoke,
  type Monitor,
  type PhysicalSize,
  type ShellWindow,
} from '../shell';
import { translate } from '../resources/i18n';
import type { TraySummary } from './notifications/types';
import { IS_MAC } from './platform';

export const TOAST_MARGIN = 18;
export const MAC_TOP_INSET = IS_MAC ? 28 : 0;
export const COMPACT_RIGHT_GAP = 40;
export const COMPACT_TOP_GAP = 80;

/** The snake-case labels of the status-bar menu. */
export interface TrayLabels {
  open: string;
  snooze_title: string;
  snooze_30: string;
  snooze_60: string;
  snooze_today: string;
  snooze_forever: string;
  snooze_off: string;
  settings: string;
  quit: string;
}

export interface TrayState {
  unread: number;
  call_label: string | null;
  snooze_label: string | null;
  labels: TrayLabels;
}

interface Point {
  x: number;
  y: number;
}

/** The window's handle when a window has that label. */
export async function win(label: string): Promise<ShellWindow | null> {
  const labels = await getAllWindowLabels();
  return labels.includes(label) ? getWindow(label) : null;
}

export async function showWindow(label: string, focus = true): Promise<void> {
  const w = await win(label);
  if (!w) return;
  await w.show();
  if (focus) await w.setFocus();
}

export async function hideWindow(label: string): Promise<void> {
  const w = await win(label);
  if (w) await w.hide();
}

// Rounds halves upwards, as the placement rules ask.
const round = (v: number) => Math.floor(v + 0.5);

export function clampToMonitor(p: Point, s: PhysicalSize, m: Monitor): Point {
  const maxX = m.position.x + m.size.width - s.width;
  const maxY = m.position.y + m.size.height - s.height;
  return {
    x: Math.min(Math.max(p.x, m.position.x), Math.max(m.position.x, maxX)),
    y: Math.min(Math.max(p.y, m.position.y), Math.max(m.position.y, maxY)),
  };
}

export function topRightPosition(m: Monitor, s: PhysicalSize, margin: number, inset: number): Point {
  const k = m.scaleFactor;
  const p = {
    x: round(m.position.x + m.size.width - s.width - margin * k),
    y: round(m.position.y + (inset + margin) * k),
  };
  return clampToMonitor(p, s, m);
}

export function compactPosition(m: Monitor, s: PhysicalSize): Point {
  const k = m.scaleFactor;
  const p = {
    x: round(m.position.x + m.size.width - s.width - COMPACT_RIGHT_GAP * k),
    y: round(m.position.y + COMPACT_TOP_GAP * k),
  };
  return clampToMonitor(p, s, m);
}

async function place(label: string, at: (m: Monitor, s: PhysicalSize) => Point): Promise<void> {
  const w = await win(label);
  if (!w) return;
  const monitor = await getCurrentWindow().currentMonitor();
  if (!monitor) return;
  const size = await w.outerSize();
  await w.setPosition(at(monitor, size));
}

export function placeTopRight(label: string, margin = TOAST_MARGIN): Promise<void> {
  return place(label, (m, s) => topRightPosition(m, s, margin, MAC_TOP_INSET));
}

export function placeCompact(label = 'call-compact'): Promise<void> {
  return place(label, compactPosition);
}

/** Never fails: a window that cannot be placed is shown where it last was. */
export async function placeCallWindow(label: string): Promise<void> {
  try {
    await (label === 'call-toast' ? placeTopRight(label) : placeCompact(label));
  } catch (e) {
    console.warn(`[arama] ${label} yerleşimi düştü — pencere son konumda gösterilecek:`, e);
  }
}

export function setDockBadge(count: number): void {
  getCurrentWindow()
    .setBadgeCount(count > 0 ? count : 0)
    .catch(() => {});
}

/** The `update_tray` state of a summary, with the menu texts in the current language. */
export function trayStateFor(summary: TraySummary): TrayState {
  const total = summary.unread + (summary.missed || 0);
  return {
    unread: total,
    call_label: summary.callLabel ?? null,
    snooze_label: summary.snoozeLabel ?? null,
    labels: {
      open: total > 0 ? translate('common:tray.openUnread', { count: total }) : translate('common:tray.open'),
      snooze_title: summary.snoozeLabel
        ? translate('common:tray.snoozedTitle', { etiket: summary.snoozeLabel })
        : translate('common:tray.snoozeTitle'),
      snooze_30: translate('common:tray.snoozeMin30'),
      snooze_60: translate('common:tray.snoozeHour1'),
      snooze_today: translate('common:tray.snoozeToday'),
      snooze_forever: translate('common:tray.snoozeUntilReopen'),
      snooze_off: translate('common:tray.snoozeOff'),
      settings: translate('common:tray.settings'),
      quit: translate('common:tray.quit'),
    },
  };
}

export function updateTray(summary: TraySummary): void {
  invoke('update_tray', { state: trayStateFor(summary) }).catch(() => {});
}
