// The banner above the chat list when the system refuses notifications: opens the system's
// notification settings, or goes away until the next start.
import { useTranslation } from 'react-i18next';
import { BellOff, X } from 'lucide-react';
import { invoke } from '../../shell';
import { buttonProps } from '../../resources/components';
import type { ThemeTokens } from '../../resources/theme';
import { useAppStore } from '../../store';

export function NotificationPermissionBanner({ t }: { t: ThemeTokens }) {
  const { t: tr } = useTranslation('common');
  const setPermBanner = useAppStore((s) => s.setPermBanner);
  const open = () => void invoke('open_privacy_settings', { target: 'notifications' }).catch(() => {});
  return (
    <div
      className="permBanner"
      style={{
        margin: '0 12px 8px',
        borderRadius: 11,
        padding: '10px 12px',
        background: t.surface,
        border: `0.5px solid ${t.border}`,
        display: 'flex',
        gap: 10,
      }}
    >
      <div
        style={{
          width: 30,
          height: 30,
          borderRadius: 8,
          background: t.brandSubtle,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
        }}
      >
        <BellOff size={15} color={t.brand} />
      </div>
      <div style={{ flex: 1 }}>
        <div style={{ fontSize: 12.5, fontWeight: 600, color: t.text }}>{tr('common:system.perm.title')}</div>
        <div style={{ fontSize: 11.5, color: t.text2, margin: '2px 0 4px' }}>
          {tr('common:system.perm.body')}
        </div>
        <span
          {...buttonProps(open, tr('common:system.perm.openSettings'))}
          onClick={open}
          style={{ fontSize: 11.5, color: t.link, cursor: 'pointer' }}
        >
          {tr('common:system.perm.openSettings')}
        </span>
      </div>
      <span
        {...buttonProps(() => setPermBanner(false), tr('common:close'))}
        onClick={() => setPermBanner(false)}
        style={{ cursor: 'pointer' }}
      >
        <X size={14} color={t.muted} />
      </span>
    </div>
  );
}
