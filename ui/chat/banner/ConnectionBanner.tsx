// The 2-px connection bar over the top of the content, and its spoken twin for screen readers.
// A drop must last 1.2 s before it shows, so short blips never flicker the window.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { tipProps } from '../../resources/components';
import { useTheme } from '../../resources/theme';
import { useAppStore } from '../../store';
import {
  announcementOf,
  BANNER_RESOLVE_MS,
  BANNER_SHOW_DELAY_MS,
  connClass,
  onConnChange,
  onShowDelay,
  type BannerState,
  type ConnClass,
} from './bannerState';
import './banner.css';

type Timer = ReturnType<typeof setTimeout>;

export function useBannerState(conn: ConnClass): { state: BannerState; announcement: string | null } {
  const [view, setView] = useState<{ state: BannerState; announcement: string | null }>({
    state: 'hidden',
    announcement: null,
  });
  const state = useRef<BannerState>('hidden');
  const latest = useRef(conn);
  const showTimer = useRef<Timer | null>(null);
  const resolveTimer = useRef<Timer | null>(null);
  latest.current = conn;

  const move = useRef((next: BannerState) => {
    const from = state.current;
    if (next === from) return;
    // Leaving "resolving" early (a new drop) must not let its timer hide the new bar.
    if (from === 'resolving' && resolveTimer.current !== null) {
      clearTimeout(resolveTimer.current);
      resolveTimer.current = null;
    }
    if (next === 'resolving') {
      resolveTimer.current = setTimeout(() => {
        resolveTimer.current = null;
        move.current('hidden');
      }, BANNER_RESOLVE_MS);
    }
    state.current = next;
    const text = announcementOf(from, next);
    setView((v) => ({ state: next, announcement: text ?? v.announcement }));
  });

  useEffect(() => {
    if (conn === 'connected') {
      if (showTimer.current !== null) clearTimeout(showTimer.current);
      showTimer.current = null;
    } else if (showTimer.current === null) {
      showTimer.current = setTimeout(() => {
        showTimer.current = null;
        move.current(onShowDelay(state.current, latest.current));
      }, BANNER_SHOW_DELAY_MS);
    }
    move.current(onConnChange(state.current, conn));
  }, [conn]);

  useEffect(
    () => () => {
      if (showTimer.current !== null) clearTimeout(showTimer.current);
      if (resolveTimer.current !== null) clearTimeout(resolveTimer.current);
    },
    [],
  );
  return view;
}

export function ConnectionBanner() {
  const { t: tr } = useTranslation();
  const { t } = useTheme();
  const conn = useAppStore((s) => connClass(s.conn, s.authed));
  const { state, announcement } = useBannerState(conn);
  const title =
    state === 'offline'
      ? tr('chat:conn.offline')
      : state === 'syncing'
        ? tr('chat:conn.reconnecting')
        : undefined;
  return (
    <div className="connBanner" data-state={state} style={{ position: 'relative', height: 0, zIndex: 20 }}>
      {state !== 'hidden' && (
        <div
          className={`connBar connBar-${state}`}
          aria-hidden="true"
          {...tipProps(title)}
          style={{ background: state === 'offline' ? t.danger : t.brand, color: t.brand }}
        />
      )}
      <div className="connAnnounce" role="status" aria-live="polite">
        {announcement ? tr(announcement) : ''}
      </div>
    </div>
  );
}
