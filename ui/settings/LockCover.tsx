// While the main window is locked this window is covered too; the cover takes every click.
import { useTranslation } from 'react-i18next';
import { BrandMark } from '../resources/components';
import { useTheme } from '../resources/theme';

export function LockCover() {
  const { t } = useTheme();
  const { t: tr } = useTranslation('settings');
  return (
    <div
      className="settingsLockCover"
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 60,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 8,
        background: t.win,
        backdropFilter: 'blur(18px)',
      }}
    >
      <BrandMark color={t.brand} size={48} />
      <div style={{ fontSize: 16, fontWeight: 600, color: t.text }}>{tr('settings:locked.title')}</div>
      <div style={{ fontSize: 12.5, color: t.muted }}>{tr('settings:locked.sub')}</div>
    </div>
  );
}
