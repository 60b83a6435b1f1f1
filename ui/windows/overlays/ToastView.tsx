// The store's toast: a bar near the bottom edge; its action does not close it.
import { AlertCircle, CheckCircle2 } from 'lucide-react';
import type { ToastAction } from '../../store';
import { buttonProps } from '../../resources/components';
import type { ThemeTokens } from '../../resources/theme';

export function ToastView({
  t,
  text,
  kind = 'error',
  action,
}: {
  t: ThemeTokens;
  text: string;
  kind?: 'ok' | 'error';
  action?: ToastAction | null;
}) {
  const Icon = kind === 'ok' ? CheckCircle2 : AlertCircle;
  return (
    <div
      className="toastView"
      data-kind={kind}
      role="status"
      style={{
        position: 'fixed',
        bottom: 18,
        left: '50%',
        transform: 'translateX(-50%)',
        maxWidth: 480,
        zIndex: 55,
        background: t.win,
        borderRadius: 12,
        border: `0.5px solid ${t.border}`,
        padding: '10px 14px',
        display: 'flex',
        alignItems: 'center',
        gap: 9,
        fontSize: 12.5,
        color: t.text,
        animation: 'toastIn 0.25s ease-out',
      }}
    >
      <Icon size={15} color={kind === 'ok' ? t.ok : t.danger} />
      <span>{text}</span>
      {action && (
        <span
          {...buttonProps(action.run, action.label)}
          onClick={action.run}
          style={{ fontWeight: 600, color: t.brand, cursor: 'pointer' }}
        >
          {action.label}
        </span>
      )}
    </div>
  );
}
