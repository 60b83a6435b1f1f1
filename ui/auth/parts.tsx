// Pieces the sign-in window's steps share: the step header with its back arrow, and the notice
// steps with an icon, a text and one button.
import type { LucideIcon } from 'lucide-react';
import { ArrowLeft } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Button, buttonProps } from '../resources/components';
import { useTheme } from '../resources/theme';

export function StepHeader({ title, sub, onBack }: { title: string; sub: string; onBack?: () => void }) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('auth');
  return (
    <div style={{ display: 'flex', gap: 8, marginBottom: 12 }}>
      {onBack && (
        <span
          {...buttonProps(onBack, tr('common:back'))}
          onClick={onBack}
          style={{ cursor: 'pointer', display: 'flex' }}
        >
          <ArrowLeft size={18} color={t.brand} />
        </span>
      )}
      <div>
        <div className="stepTitle" style={{ fontSize: 16, fontWeight: 600, color: t.text }}>
          {title}
        </div>
        <div style={{ fontSize: 12.5, color: t.text2 }}>{sub}</div>
      </div>
    </div>
  );
}

export function NoticeStep({
  className,
  icon: Icon,
  iconColor,
  title,
  body,
  action,
  onAction,
}: {
  className: string;
  icon: LucideIcon;
  iconColor: string;
  title: string;
  body: string;
  action: string;
  onAction: () => void;
}) {
  const { t } = useTheme();
  return (
    <div className={className} style={{ textAlign: 'center' }}>
      <Icon size={34} color={iconColor} />
      <div className="stepTitle" style={{ fontSize: 16, fontWeight: 600, color: t.text, marginTop: 8 }}>
        {title}
      </div>
      <div style={{ fontSize: 12.5, color: t.text2, margin: '4px 0 14px' }}>{body}</div>
      <Button t={t} label={action} onClick={onAction} style={{ width: '100%' }} />
    </div>
  );
}
