// The main window's timers: splash minimum, status bar and badge, idle lock, idle presence,
// snooze expiry; and the once-at-mount steps (watchdog answer, screen-lock state, lock:changed).
import { useEffect, useRef } from 'react';
import { appStore, totalUnread, useAppStore } from '../../store';
import { invoke } from '../../shell';
import { currentLanguage, onLanguageChanged, translate } from '../../resources/i18n';
import { api } from '../../net/api';
import { emitEvent, onEvent, unlistenSafe } from '../../shell/events';
import { trayStateOf } from '../../app/notifications';
import { setDockBadge, updateTray } from '../../app/windows';
import {
  IDLE_CHECK_MS,
  IDLE_POLL_MS,
  TRAY_REFRESH_MS,
  idlePresenceState,
  shouldIdleLock,
  snoozeExpiryDelay,
  splashRemaining,
} from './rules';

function pong(): void {
  invoke('main_pong', {
    watchdogTitle: translate('notifications:watchdog.title'),
    watchdogBody: translate('notifications:watchdog.body'),
  }).catch(() => {});
}

function summary() {
  try {
    return trayStateOf(appStore.getState() as never);
  } catch {
    // Before the notification rules are configured: the counts the store has.
    const s = appStore.getState();
    return { unread: totalUnread(s.chats), missed: 0, snoozeLabel: null, callLabel: null };
  }
}

export function useFrameTimers(mountedAt: number, lastInput: { current: number }): void {
  const splash = useAppStore((s) => s.splash);
  const booting = useAppStore((s) => s.booting);
  const snoozeUntil = useAppStore((s) => s.snoozeUntil);
  const chats = useAppStore((s) => s.chats);
  // Read by the summary's missed count: a change must draw the badge again.
  useAppStore((s) => s.callHistory);
  useAppStore((s) => s.callsSeenAt);
  const call = useAppStore((s) => s.call);
  const locked = useAppStore((s) => s.locked);
  const osLocked = useAppStore((s) => s.osLocked);
  const authed = useAppStore((s) => s.authed);
  const lastLanguage = useRef(currentLanguage());

  // Splash: at least 600 ms after mount, at most 1,600 ms while the boot goes on.
  useEffect(() => {
    if (!splash) return;
    const t = setTimeout(
      () => appStore.setState({ splash: false }),
      splashRemaining(Date.now() - mountedAt, booting),
    );
    return () => clearTimeout(t);
  }, [splash, booting, mountedAt]);

  // Badge and status bar follow the counts, the snooze and the call.
  const s0 = summary();
  useEffect(() => {
    const s = summary();
    setDockBadge(s.unread + (s.missed || 0));
    updateTray(s);
  }, [s0.unread, s0.missed, snoozeUntil, call]);

  // A hidden active call keeps its elapsed time current in the status bar.
  const hiddenActive = call.phase === 'active' && call.hidden === true;
  useEffect(() => {
    if (!hiddenActive) return;
    const t = setInterval(() => updateTray(summary()), TRAY_REFRESH_MS);
    return () => clearInterval(t);
  }, [hiddenActive, chats, snoozeUntil]);

  // Menu texts and the device locale follow the UI language.
  useEffect(
    () =>
      onLanguageChanged(() => {
        updateTray(summary());
        const lang = currentLanguage();
        if (appStore.getState().authed && lang !== lastLanguage.current) {
          lastLanguage.current = lang;
          api.updateDeviceLocale(lang).catch(() => {});
        }
      }),
    [],
  );

  // Idle lock: only input in this window counts.
  useEffect(() => {
    const t = setInterval(() => {
      const s = appStore.getState();
      if (shouldIdleLock(s, Date.now() - lastInput.current)) {
        s.setLocked(true);
        s.setSocketActivity('idle');
      }
    }, IDLE_CHECK_MS);
    return () => clearInterval(t);
  }, [lastInput]);

  // Idle presence from the OS-wide idle time.
  useEffect(() => {
    let cancelled = false;
    const poll = () => {
      const s = appStore.getState();
      if (!s.authed || s.locked) return;
      invoke<number>('idle_ms').then(
        (ms) => {
          if (cancelled || typeof ms !== 'number') return;
          const now = appStore.getState();
          now.setSocketActivity(idlePresenceState(ms, now.call.phase));
        },
        () => {},
      );
    };
    poll();
    const t = setInterval(poll, IDLE_POLL_MS);
    return () => {
      cancelled = true;
      clearInterval(t);
    };
  }, [authed]);

  // Snooze expiry.
  useEffect(() => {
    const delay = snoozeExpiryDelay(snoozeUntil, Date.now());
    if (delay === null) return;
    if (delay === 0) {
      appStore.getState().setSnooze('off');
      return;
    }
    const t = setTimeout(() => appStore.getState().setSnooze('off'), delay);
    return () => clearTimeout(t);
  }, [snoozeUntil]);

  // Watchdog answer: at mount and on every ping.
  useEffect(() => {
    pong();
    const sub = onEvent('app:ping', pong);
    return () => unlistenSafe(sub);
  }, []);

  // Screen lock: listen first, then ask for the current state.
  useEffect(() => {
    invoke<boolean>('os_lock_state').then(
      (l) => appStore.getState().setOsLocked(l === true),
      () => {},
    );
  }, []);

  // Other windows cover themselves while either lock holds.
  useEffect(() => {
    emitEvent('lock:changed', { locked: locked || osLocked });
  }, [locked, osLocked]);
}
