// Screens drawn instead of the frame: forced password change, disabled account, suspended
// workspace.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { KeyRound, PauseCircle, UserX } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { appStore, useAppStore } from '../../store';
import { Button } from '../../resources/components';
import type { ThemeTokens } from '../../resources/theme';
import { emitEvent } from '../../shell/events';
import { hideWindow, showWindow } from '../../app/windows';

function Card({
  t,
  width,
  icon,
  title,
  children,
  className,
}: {
  t: ThemeTokens;
  width: number;
  icon: ReactNode;
  title: string;
  children: ReactNode;
  className: string;
}) {
  return (
    <div
      className={className}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 60,
        background: t.desk,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      <div
        style={{
          width,
          background: t.win,
          borderRadius: 16,
          border: `0.5px solid ${t.border}`,
          padding: 28,
          textAlign: 'center',
        }}
      >
        <div
          style={{
            width: 68,
            height: 68,
            borderRadius: 18,
            margin: '0 auto 14px',
            background: t.brandSubtle,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
          }}
        >
          {icon}
        </div>
        <div style={{ fontSize: 17, fontWeight: 600, color: t.text, marginBottom: 8 }}>{title}</div>
        {children}
      </div>
    </div>
  );
}

const bodyStyle = (t: ThemeTokens) => ({
  fontSize: 13,
  color: t.text2,
  lineHeight: '19px',
  marginBottom: 14,
});

export function ForcedPasswordScreen({ t }: { t: ThemeTokens }) {
  const { t: tr } = useTranslation('common');
  const [redirecting, setRedirecting] = useState(false);
  const clicked = useRef(false);
  const go = () => {
    if (clicked.current) return;
    clicked.current = true;
    setRedirecting(true);
    void appStore.getState().logout();
  };
  return (
    <Card
      t={t}
      width={440}
      className="forcedPasswordScreen"
      icon={<KeyRound size={30} color={t.brand} />}
      title={tr('common:system.forcePw.title')}
    >
      <div style={bodyStyle(t)}>{tr('common:system.forcePw.body')}</div>
      <Button
        t={t}
        style={{ width: '100%', height: 42 }}
        label={redirecting ? tr('common:system.forcePw.redirecting') : tr('common:system.forcePw.action')}
        onClick={go}
      />
      <div style={{ fontSize: 11.5, color: t.muted, marginTop: 10 }}>{tr('common:system.forcePw.note')}</div>
    </Card>
  );
}

function companyName(tenant: unknown, fallback: string): string {
  const name = (tenant as { name?: unknown } | null)?.name;
  return typeof name === 'string' && name ? name : fallback;
}

export function AccountDisabledScreen({ t }: { t: ThemeTokens }) {
  const { t: tr } = useTranslation('common');
  const tenant = useAppStore((s) => s.tenant);
  useEffect(() => {
    void appStore.getState().wipeAllLocal();
  }, []);
  const back = () => {
    const s = appStore.getState();
    s.setFullState(null);
    s.setAuthed(false);
    emitEvent('auth:changed', { authed: false });
    void showWindow('login').catch(() => {});
    void hideWindow('main').catch(() => {});
  };
  return (
    <Card
      t={t}
      width={420}
      className="accountDisabledScreen"
      icon={<UserX size={30} color={t.danger} />}
      title={tr('common:system.disabled.title')}
    >
      <div style={bodyStyle(t)}>
        {tr('common:system.disabled.body', {
          sirket: companyName(tenant, tr('common:system.companyFallback')),
        })}
      </div>
      <Button
        t={t}
        style={{ width: '100%', height: 42 }}
        label={tr('common:system.disabled.backToLogin')}
        onClick={back}
      />
      <div style={{ fontSize: 11.5, color: t.muted, marginTop: 10 }}>
        {tr('common:system.disabled.contactAdmin')}
      </div>
    </Card>
  );
}

export function WorkspaceSuspendedScreen({ t }: { t: ThemeTokens }) {
  const { t: tr } = useTranslation('common');
  const tenant = useAppStore((s) => s.tenant);
  return (
    <Card
      t={t}
      width={420}
      className="workspaceSuspendedScreen"
      icon={<PauseCircle size={30} color={t.brand} />}
      title={tr('common:system.suspended.title')}
    >
      <div style={bodyStyle(t)}>
        {tr('common:system.suspended.body', {
          sirket: companyName(tenant, tr('common:system.companyFallback')),
        })}
      </div>
      <div style={{ fontSize: 11.5, color: t.muted }}>{tr('common:system.suspended.contactAdmin')}</div>
    </Card>
  );
}
