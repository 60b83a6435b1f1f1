// Pieces the sign-in window's steps share: the step header with its back arrow, the notice steps
// with an icon, a text and one button, and the eye toggle of the password fields.
import type { LucideIcon } from 'lucide-react';
import { ArrowLeft, Eye, EyeOff } from 'lucide-react';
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

/** Shows or masks the password; sits inside the field's right end (`TextField`'s `end`). */
export function EyeToggle({ visible, onToggle }: { visible: boolean; onToggle: () => void }) {
  const { t } = useTheme();
  const Icon = visible ? EyeOff : Eye;
  return (
    <span
      {...buttonProps(onToggle)}
      onClick={onToggle}
      onMouseDown={(e) => e.preventDefault()}
      className="eyeToggle"
      data-visible={visible || undefined}
      style={{ cursor: 'pointer', display: 'flex', padding: 4, borderRadius: 6 }}
    >
      <Icon size={16} color={t.muted} />
    </span>
  );
}
