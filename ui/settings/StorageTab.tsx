// Storage: the two local caches with their size and count; clearing is done by the main window.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { formatBytes } from '../resources/presenters/format';
import { useTheme } from '../resources/theme';
import { MEDIA_CACHE_SETTLE_MS, MSG_CACHE_SETTLE_MS } from './constants';
import { TabTitle, TextLink } from './parts';
import { clearCache, mediaCacheStats, msgdbStats, type MediaCacheStats, type MsgDbStats } from './services';

function Card({
  title,
  stats,
  desc,
  clearing,
  onClear,
}: {
  title: string;
  stats: string;
  desc: string;
  clearing: boolean;
  onClear: () => void;
}) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('settings');
  return (
    <div
      style={{ border: `0.5px solid ${t.border}`, borderRadius: 10, padding: '12px 14px', marginBottom: 12 }}
    >
      <div style={{ display: 'flex', alignItems: 'baseline', gap: 8 }}>
        <div style={{ flex: 1, fontSize: 13.5, fontWeight: 500, color: t.text }}>{title}</div>
        <TextLink
          label={clearing ? tr('settings:storage.clearing') : tr('settings:storage.clear')}
          busy={clearing}
          onClick={onClear}
        />
      </div>
      <div className="cacheStats" style={{ fontSize: 12.5, color: t.text2, margin: '4px 0 6px' }}>
        {stats}
      </div>
      <div style={{ fontSize: 11.5, color: t.muted, lineHeight: '16px' }}>{desc}</div>
    </div>
  );
}

export function StorageTab() {
  const { t: tr } = useTranslation('settings');
  const [msg, setMsg] = useState<MsgDbStats | null>(null);
  const [media, setMedia] = useState<MediaCacheStats | null>(null);
  const [clearingMsg, setClearingMsg] = useState(false);
  const [clearingMedia, setClearingMedia] = useState(false);
  const mounted = useRef(true);

  const reload = useCallback(() => {
    void msgdbStats().then((s) => mounted.current && setMsg(s));
    void mediaCacheStats().then((s) => mounted.current && setMedia(s));
  }, []);

  // The tab mounts each time it is opened, so the figures are fresh on every opening.
  useEffect(() => {
    mounted.current = true;
    reload();
    return () => {
      mounted.current = false;
    };
  }, [reload]);

  const clear = (cmd: 'clearMsgCache' | 'clearMediaCache') => {
    const msgCache = cmd === 'clearMsgCache';
    if (msgCache ? clearingMsg : clearingMedia) return;
    (msgCache ? setClearingMsg : setClearingMedia)(true);
    clearCache(cmd);
    setTimeout(
      () => {
        if (!mounted.current) return;
        reload();
        (msgCache ? setClearingMsg : setClearingMedia)(false);
      },
      msgCache ? MSG_CACHE_SETTLE_MS : MEDIA_CACHE_SETTLE_MS,
    );
  };

  const figure = (bytes: number | undefined, count: number | undefined, key: string) =>
    bytes == null || count == null ? '—' : tr(key, { boyut: formatBytes(bytes), count });

  return (
    <div data-tab="storage">
      <TabTitle>{tr('settings:storage.title')}</TabTitle>
      <Card
        title={tr('settings:storage.msg.title')}
        stats={figure(msg?.dbBytes, msg?.messages, 'settings:storage.msg.stats')}
        desc={tr('settings:storage.msg.desc')}
        clearing={clearingMsg}
        onClear={() => clear('clearMsgCache')}
      />
      <Card
        title={tr('settings:storage.media.title')}
        stats={figure(media?.bytes, media?.files, 'settings:storage.media.stats')}
        desc={tr('settings:storage.media.desc')}
        clearing={clearingMedia}
        onClear={() => clear('clearMediaCache')}
      />
    </div>
  );
}
