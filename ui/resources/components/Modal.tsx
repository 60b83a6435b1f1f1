// Dialog frame over the scrim, and the header the directory and settings dialogs share.
import type { ReactNode } from 'react';
import { ChevronLeft, X } from 'lucide-react';
import { translate } from '../i18n';
import { FONT_STACK, SCRIM_COLOR, type ThemeTokens } from '../theme/palette';
import { KeyChip } from './controls';
import { buttonProps } from './keyboard';

export function Modal({
  t,
  w = 480,
  children,
  onClose,
}: {
  t: ThemeTokens;
  w?: number;
  children?: ReactNode;
  onClose?: () => void;
}) {
  return (
    <div
      data-qa="modal-cover"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose?.();
      }}
      style={{
        position: 'absolute',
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
        onMouseDown={(e) => e.stopPropagation()}
        style={{
          width: w,
          maxHeight: 560,
          background: t.win,
          borderRadius: 16,
          border: `0.5px solid ${t.border}`,
          boxShadow: '0 24px 60px rgba(7,42,51,0.35)',
          display: 'flex',
          flexDirection: 'column',
          overflow: 'hidden',
          fontFamily: FONT_STACK,
        }}
      >
        {children}
      </div>
    </div>
  );
}

export function DialogHeader({
  t,
  title,
  onBack,
  onClose,
}: {
  t: ThemeTokens;
  title: ReactNode;
  onBack?: () => void;
  onClose?: () => void;
}) {
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '14px 16px',
        borderBottom: `0.5px solid ${t.border}`,
        fontFamily: FONT_STACK,
      }}
    >
      {onBack && (
        <span
          {...buttonProps(onBack, translate('common:back'))}
          onClick={onBack}
          style={{ display: 'flex', cursor: 'pointer' }}
        >
          <ChevronLeft size={19} color={t.brand} strokeWidth={2.2} />
        </span>
      )}
      <div style={{ flex: 1, minWidth: 0, fontSize: 15, fontWeight: 600, color: t.text }}>{title}</div>
      <KeyChip t={t} style={{ fontSize: 10.5 }}>
        esc
      </KeyChip>
      {onClose && (
        <span
          {...buttonProps(onClose, translate('common:close'))}
          onClick={onClose}
          style={{ display: 'flex', cursor: 'pointer' }}
        >
          <X size={17} color={t.text2} />
        </span>
      )}
    </div>
  );
}
