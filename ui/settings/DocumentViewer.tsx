// A legal document or the licence list over the window; a press outside the card closes it.
import { X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { LegalText } from '../auth/LegalText';
import { buttonProps } from '../resources/components';
import { SCRIM_COLOR } from '../resources/theme/palette';
import { useTheme } from '../resources/theme';

export function DocumentViewer({
  title,
  markdown,
  onClose,
}: {
  title: string;
  markdown: string;
  onClose: () => void;
}) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('common');
  return (
    <div
      className="documentViewer"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 20,
        background: SCRIM_COLOR,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      <div
        role="dialog"
        aria-label={title}
        style={{
          width: 520,
          maxHeight: 420,
          display: 'flex',
          flexDirection: 'column',
          background: t.win,
          borderRadius: 12,
          border: `0.5px solid ${t.border}`,
          overflow: 'hidden',
        }}
      >
        <div
          style={{
            display: 'flex',
            alignItems: 'center',
            padding: '12px 16px',
            borderBottom: `0.5px solid ${t.border}`,
          }}
        >
          <div style={{ flex: 1, fontSize: 14, fontWeight: 600, color: t.text }}>{title}</div>
          <span
            {...buttonProps(onClose, tr('common:close'))}
            onClick={onClose}
            className="viewerClose"
            style={{ cursor: 'pointer', display: 'flex' }}
          >
            <X size={16} color={t.muted} />
          </span>
        </div>
        <div style={{ overflowY: 'auto', padding: '12px 16px' }}>
          <LegalText content={markdown} size="md" />
        </div>
      </div>
    </div>
  );
}
