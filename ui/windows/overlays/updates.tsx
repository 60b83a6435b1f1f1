// The update card (an optional release) and the wall (a release the client must install).
import { ArrowUpCircle, Download } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { CLIENT_VERSION } from '../../net/api';
import { useAppStore } from '../../store';
import { Button } from '../../resources/components';
import type { ThemeTokens } from '../../resources/theme';

function latestOf(info: Record<string, unknown> | null): string | null {
  const v = info?.latestVersion;
  return typeof v === 'string' && v ? v : null;
}

export function UpdateBanner({ t }: { t: ThemeTokens }) {
  const { t: tr } = useTranslation('common');
  const ready = useAppStore((s) => s.updateReady);
  const staged = useAppStore((s) => s.updateStaged);
  const latest = latestOf(useAppStore((s) => s.updateInfo));
  const setUpdate = useAppStore((s) => s.setUpdate);
  const startUpdate = useAppStore((s) => s.startUpdate);
  const body = staged
    ? tr('common:system.update.bodyStaged')
    : ready
      ? tr('common:system.update.bodyReady')
      : tr('common:system.update.bodyManual');
  return (
    <div
      className="updateBanner"
      style={{
        position: 'fixed',
        right: 20,
        bottom: 20,
        width: 320,
        zIndex: 40,
        background: t.win,
        border: `0.5px solid ${t.border}`,
        borderRadius: 12,
        padding: 14,
        animation: 'bannerIn 0.3s ease-out',
      }}
    >
      <div style={{ display: 'flex', gap: 10 }}>
        <div
          style={{
            width: 32,
            height: 32,
            borderRadius: 9,
            background: t.brandSubtle,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
          }}
        >
          <Download size={16} color={t.brand} />
        </div>
        <div style={{ flex: 1 }}>
          <div style={{ fontSize: 13.5, fontWeight: 600, color: t.text }}>
            {tr('common:system.update.readyTitle')}
            {latest ? ` · v${latest}` : ''}
          </div>
          <div style={{ fontSize: 12, color: t.text2, marginTop: 3, lineHeight: '16px' }}>{body}</div>
        </div>
      </div>
      <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 10 }}>
        <Button
          t={t}
          variant="ghost"
          style={{ height: 30, padding: '0 12px', fontSize: 12.5 }}
          label={ready ? tr('common:system.update.later') : tr('common:system.update.gotIt')}
          onClick={() => setUpdate(null)}
        />
        {ready && (
          <Button
            t={t}
            style={{ height: 30, padding: '0 12px', fontSize: 12.5 }}
            label={staged ? tr('common:system.update.restart') : tr('common:system.update.update')}
            onClick={() => void startUpdate()}
          />
        )}
      </div>
    </div>
  );
}

export function ForcedUpdateWall({ t }: { t: ThemeTokens }) {
  const { t: tr } = useTranslation('common');
  const ready = useAppStore((s) => s.updateReady);
  const progress = useAppStore((s) => s.updateProgress);
  const latest = latestOf(useAppStore((s) => s.updateInfo));
  const downloading = ready && progress !== null;
  const pct = downloading ? Math.round((progress ?? 0) * 100) : 0;
  return (
    <div
      className="forcedUpdateWall"
      data-mode={downloading ? 'downloading' : 'required'}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 50,
        background: 'rgba(7,42,51,0.35)',
        backdropFilter: 'blur(7px)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      <div
        style={{
          width: 400,
          background: t.win,
          borderRadius: 16,
          border: `0.5px solid ${t.border}`,
          padding: 26,
          textAlign: 'center',
        }}
      >
        <div
          style={{
            width: 62,
            height: 62,
            borderRadius: 16,
            margin: '0 auto 12px',
            background: t.brandSubtle,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            animation: downloading ? 'pulse 1.4s ease-in-out infinite' : undefined,
          }}
        >
          <ArrowUpCircle size={28} color={t.brand} />
        </div>
        {downloading ? (
          <>
            <div style={{ fontSize: 16, fontWeight: 600, color: t.text }}>
              {tr('common:system.forced.downloadingTitle')}
            </div>
            <div style={{ fontSize: 12.5, color: t.text2, margin: '6px 0 12px' }}>
              {tr('common:system.forced.downloadingBody', { surumEki: latest ? ` (v${latest})` : '' })}
            </div>
            <div style={{ height: 6, borderRadius: 3, background: t.input, overflow: 'hidden' }}>
              <div
                style={{ height: '100%', width: `${pct}%`, background: t.brand, transition: 'width 0.3s' }}
              />
            </div>
            <div className="wallPct" style={{ fontSize: 12, color: t.muted, marginTop: 6 }}>
              {tr('common:pctValue', { yuzde: pct })}
            </div>
          </>
        ) : (
          <>
            <div style={{ fontSize: 16, fontWeight: 600, color: t.text }}>
              {tr('common:system.forced.requiredTitle')}
            </div>
            <div className="wallBody" style={{ fontSize: 12.5, color: t.text2, margin: '6px 0 8px' }}>
              {tr('common:system.forced.requiredBody', {
                mevcut: CLIENT_VERSION,
                devam: latest ? tr('common:system.forced.latestClause', { surum: latest }) : ' ',
              })}
            </div>
            <div style={{ fontSize: 12, color: t.muted }}>{tr('common:system.forced.messagesSafe')}</div>
          </>
        )}
      </div>
    </div>
  );
}
