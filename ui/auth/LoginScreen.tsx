// The `login` window: workspace choice, sign-in, password reset and the invitation flow. Its
// state lives for the page's life, so hiding and showing the window keeps the step and fields.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { ChevronRight, CircleCheck, ShieldCheck, UserCog } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { BASE_DOMAIN } from '../generated/build-settings';
import { startDragOnMouseDown } from '../app/drag';
import { emitEvent, onEvent, unlistenSafe } from '../shell/events';
import { workspaceMemory } from '../prefs/settings';
import { WindowControls } from '../app/WindowControls';
import { BrandMark, Button, TextField, WindowTitle, buttonProps } from '../resources/components';
import { useTheme } from '../resources/theme';
import { api, isApiError } from '../net/api';
import { normalizeWorkspaceInput } from '../net/hosts';
import { hasSession, storeSession } from '../net/session';
import { getCurrentWindow } from '../shell';
import { signInErrorLine, type ErrorLine } from './errors';
import { ErrorText } from './ErrorText';
import { InviteFlow } from './InviteFlow';
import { EyeToggle, NoticeStep, StepHeader } from './parts';
import { ResetCodeStep } from './ResetCodeStep';
import { PasswordField } from './PasswordField';
import { passwordAcceptable } from './password';
import { keepFrame, takeOverSavedFrame } from './savedFrame';
import { hideCurrentWindow, hideWindow, showWindow } from './windows';

export type LoginStep =
  'tenant' | 'login' | 'reset-email' | 'reset-code' | 'reset-new' | 'reset-done' | 'reset-admin' | 'invite';

/** The host sign-in talks to: the typed workspace, or the last one only while nothing is typed. */
export function effectiveHost(input: string, lastWorkspace: string | null): string {
  const typed = input.trim();
  if (typed) return normalizeWorkspaceInput(typed)?.host ?? '';
  return normalizeWorkspaceInput(lastWorkspace ?? '')?.host ?? '';
}

const onEnter = (run: () => void) => (e: KeyboardEvent) => {
  if (e.key === 'Enter') run();
};

/** What a submit would be refused for; each one marks its field. */
export type FormGap = 'workspace' | 'host' | 'email' | 'password' | 'resetEmail';

/** Why a sign-in does not run: an e-mail without "@", an empty password, no host to ask. */
export function signInGaps(email: string, password: string, host: string): FormGap[] {
  const gaps: FormGap[] = [];
  if (!host) gaps.push('host');
  if (!email.includes('@')) gaps.push('email');
  if (!password) gaps.push('password');
  return gaps;
}

export function LoginScreen() {
  const { t } = useTheme();
  const { t: tr } = useTranslation('auth');
  const [step, setStep] = useState<LoginStep>('tenant');
  const [workspace, setWorkspace] = useState('');
  const [typed, setTyped] = useState('');
  // Each arrival gets its own number, so the same link opened again starts the flow afresh.
  const [invitation, setInvitation] = useState<{ slug: string; token: string; n: number } | null>(null);
  const arrivals = useRef(0);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [resetEmail, setResetEmail] = useState('');
  const [resetTicket, setResetTicket] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [resetMode, setResetMode] = useState('self');
  const [visible, setVisible] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorLine | null>(null);
  const [resetError, setResetError] = useState<ErrorLine | null>(null);
  // Fields a refused submit marked; editing a field clears its mark.
  const [gaps, setGaps] = useState<readonly FormGap[]>([]);
  const fields = useRef<Partial<Record<FormGap, HTMLElement | null>>>({});
  const inviteArrived = useRef(false);
  const busyRef = useRef(false);

  const last = workspaceMemory.lastWorkspace();
  const host = effectiveHost(workspace, last);

  useEffect(() => {
    const closing = getCurrentWindow().onCloseRequested(() => void hideCurrentWindow());
    const invites = onEvent<{ slug?: unknown; token?: unknown } | null>('deep-link:invite', (payload) => {
      const slug = payload?.slug;
      const token = payload?.token;
      if (typeof slug !== 'string' || typeof token !== 'string' || !slug || !token) return;
      inviteArrived.current = true;
      setInvitation({ slug, token, n: ++arrivals.current });
      setStep('invite');
      void showWindow('login');
    });
    void hasSession().then((signedIn) => {
      if (signedIn && !inviteArrived.current) void hideWindow('login');
    });
    // Takes over from the frame drawn from storage, if any, and keeps this first frame for the
    // next start to draw before the page's scripts have run.
    takeOverSavedFrame(window);
    const keep = requestAnimationFrame(() => keepFrame(window, '.loginScreen[data-step="tenant"]'));
    return () => {
      cancelAnimationFrame(keep);
      unlistenSafe(closing);
      unlistenSafe(invites);
    };
  }, []);

  // One request of this screen at a time, even when two clicks land before a re-render.
  const run = useCallback(async (work: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await work();
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }, []);

  const refuse = (found: readonly FormGap[]) => {
    setGaps(found);
    const first = found.find((g) => g !== 'host') ?? found[0];
    fields.current[first]?.focus();
  };
  const marked = (gap: FormGap) => gaps.includes(gap);
  const edited = (gap: FormGap) => {
    if (gaps.includes(gap)) setGaps(gaps.filter((g) => g !== gap));
  };
  const go = (next: LoginStep) => {
    setGaps([]);
    setStep(next);
  };

  const selectWorkspace = (text: string) => {
    const trimmed = text.trim();
    if (trimmed.length <= 1) {
      refuse(['workspace']);
      return;
    }
    setWorkspace(trimmed);
    setError(null);
    go('login');
  };

  const signIn = () => {
    const found = signInGaps(email, password, host);
    if (found.length > 0) {
      refuse(found);
      return;
    }
    if (busyRef.current) return;
    void run(async () => {
      setError(null);
      try {
        const reply = await api.login(host, email.trim(), password);
        setResetMode(String(reply.tenant?.policies?.passwordResetMode ?? 'self'));
        await storeSession(host, reply);
        workspaceMemory.setLastWorkspace(host);
        emitEvent('auth:changed', { authed: true });
        await showWindow('main');
        await hideWindow('login');
        setPassword('');
      } catch (e) {
        setError(signInErrorLine(e));
      }
    });
  };

  const forgot = () => {
    setResetEmail(email);
    setResetError(null);
    go(resetMode === 'admin' ? 'reset-admin' : 'reset-email');
  };

  const sendCode = () => {
    if (!resetEmail.includes('@')) {
      refuse(['resetEmail']);
      return;
    }
    void run(async () => {
      try {
        await api.resetRequest(host, resetEmail.trim());
        setStep('reset-code');
      } catch (e) {
        // Only the admin-mode answer changes the path: nothing tells whether the address exists.
        setStep(isApiError(e) && e.code === 'RESET_ADMIN_MODE' ? 'reset-admin' : 'reset-code');
      }
    });
  };

  const verifyCode = async (code: string): Promise<boolean> => {
    let ok = false;
    await run(async () => {
      try {
        const answer = await api.resetVerify(host, resetEmail.trim(), code);
        setResetTicket(answer?.resetTicket ?? '');
        setResetError(null);
        setStep('reset-new');
        ok = true;
      } catch {
        ok = false;
      }
    });
    return ok;
  };

  const updatePassword = () => {
    if (!passwordAcceptable(newPassword)) return;
    void run(async () => {
      setResetError(null);
      try {
        await api.resetComplete(host, resetTicket, newPassword);
        setStep('reset-done');
      } catch (e) {
        // The person must not be told the password changed when it did not.
        setResetError({ key: isApiError(e) ? 'auth:reset.new.failed' : 'auth:err.network' });
      }
    });
  };

  const backToLogin = (clear: boolean) => () => {
    if (clear) {
      setNewPassword('');
      setPassword('');
    }
    go('login');
  };

  const inviteExit = ({ login }: { login: boolean }) => {
    const slug = invitation?.slug ?? '';
    inviteArrived.current = false;
    setInvitation(null);
    if (login) {
      setWorkspace(slug);
      setError(null);
      setStep('login');
    } else setStep('tenant');
  };

  const lastHost = last ? (normalizeWorkspaceInput(last)?.host ?? last) : null;
  let view;
  switch (step) {
    case 'tenant':
      view = (
        <div className="step-tenant">
          <div
            className="stepTitle"
            style={{ fontSize: 16, fontWeight: 600, color: t.text, marginBottom: 12 }}
          >
            {tr('auth:tenant.heading')}
          </div>
          {lastHost && last && (
            <div
              {...buttonProps(() => selectWorkspace(last))}
              onClick={() => selectWorkspace(last)}
              className="lastWorkspace"
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 8,
                padding: 10,
                borderRadius: 10,
                border: `0.5px solid ${t.border}`,
                cursor: 'pointer',
              }}
            >
              <div style={{ flex: 1 }}>
                <div style={{ fontSize: 13.5, color: t.text, fontWeight: 500 }}>{lastHost}</div>
                <div style={{ fontSize: 11.5, color: t.muted }}>{tr('auth:tenant.lastWorkspace')}</div>
              </div>
              <ChevronRight size={16} color={t.muted} />
            </div>
          )}
          <div style={{ textAlign: 'center', fontSize: 11.5, color: t.muted, margin: '12px 0' }}>
            {tr(lastHost ? 'auth:tenant.or' : 'auth:tenant.orAddress')}
          </div>
          <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
            <TextField
              ref={(el) => {
                fields.current.workspace = el;
              }}
              className="authInput workspaceInput"
              autoFocus
              value={typed}
              invalid={marked('workspace')}
              placeholder={tr('auth:tenant.workspacePlaceholder')}
              onChange={(e) => {
                setTyped(e.target.value);
                edited('workspace');
              }}
              onKeyDown={onEnter(() => selectWorkspace(typed))}
              style={{ flex: 1, minWidth: 0 }}
            />
            {!typed.includes('.') && (
              <span style={{ fontSize: 13, color: t.muted }}>{`.${BASE_DOMAIN}`}</span>
            )}
          </div>
          <Button
            t={t}
            label={tr('auth:tenant.continue')}
            onClick={() => selectWorkspace(typed)}
            style={{ width: '100%', marginTop: 12 }}
          />
        </div>
      );
      break;
    case 'login':
      view = (
        <div className="step-login">
          <div
            {...buttonProps(() => go('tenant'))}
            ref={(el) => {
              fields.current.host = el;
            }}
            onClick={() => go('tenant')}
            className="workspaceRow"
            aria-invalid={marked('host') || undefined}
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 6,
              padding: 9,
              borderRadius: 10,
              background: t.brandSubtle,
              border: `1px solid ${marked('host') ? t.danger : 'transparent'}`,
              cursor: 'pointer',
              marginBottom: 12,
            }}
          >
            <span style={{ flex: 1, fontSize: 13, color: t.text }}>
              {host || `${tr('auth:login.workspaceFallback')}.${BASE_DOMAIN}`}
            </span>
            <ChevronRight size={15} color={t.muted} />
          </div>
          <label style={{ display: 'block', fontSize: 12, color: t.text2 }}>
            {tr('auth:login.emailLabel')}
            <TextField
              ref={(el) => {
                fields.current.email = el;
              }}
              className="authInput emailInput"
              type="email"
              autoFocus
              value={email}
              invalid={marked('email')}
              placeholder={tr('auth:login.emailPlaceholder')}
              onChange={(e) => {
                setEmail(e.target.value);
                edited('email');
              }}
              onKeyDown={onEnter(signIn)}
              style={{ marginTop: 4 }}
            />
          </label>
          <label style={{ display: 'block', fontSize: 12, color: t.text2, marginTop: 10 }}>
            {tr('auth:login.passwordLabel')}
            <TextField
              ref={(el) => {
                fields.current.password = el;
              }}
              className="authInput passwordInput"
              type={visible ? 'text' : 'password'}
              value={password}
              invalid={marked('password')}
              onChange={(e) => {
                setPassword(e.target.value);
                edited('password');
              }}
              onKeyDown={onEnter(signIn)}
              end={<EyeToggle visible={visible} onToggle={() => setVisible((v) => !v)} />}
              style={{ marginTop: 4 }}
            />
          </label>
          <ErrorText line={error} />
          <Button
            t={t}
            label={tr(busy ? 'auth:login.signingIn' : 'auth:login.signIn')}
            disabled={busy}
            onClick={signIn}
            style={{ width: '100%', marginTop: 12 }}
          />
          <div style={{ textAlign: 'center', marginTop: 10 }}>
            <span
              {...buttonProps(forgot)}
              onClick={forgot}
              className="forgotLink"
              style={{ fontSize: 12, color: t.link, cursor: 'pointer' }}
            >
              {tr('auth:login.forgotPassword')}
            </span>
          </div>
        </div>
      );
      break;
    case 'reset-email':
      view = (
        <div className="step-reset-email">
          <StepHeader
            title={tr('auth:reset.email.title')}
            sub={tr('auth:reset.email.sub')}
            onBack={() => go('login')}
          />
          <TextField
            ref={(el) => {
              fields.current.resetEmail = el;
            }}
            className="authInput resetEmailInput"
            type="email"
            autoFocus
            value={resetEmail}
            invalid={marked('resetEmail')}
            placeholder={tr('auth:login.emailPlaceholder')}
            onChange={(e) => {
              setResetEmail(e.target.value);
              edited('resetEmail');
            }}
            onKeyDown={onEnter(sendCode)}
          />
          <Button
            t={t}
            label={tr(busy ? 'common:sending' : 'auth:reset.email.sendCode')}
            disabled={busy}
            onClick={sendCode}
            style={{ width: '100%', marginTop: 12 }}
          />
        </div>
      );
      break;
    case 'reset-code':
      view = (
        <ResetCodeStep
          email={resetEmail}
          busy={busy}
          onBack={() => go('reset-email')}
          onVerify={verifyCode}
          onResend={() => void api.resetRequest(host, resetEmail.trim()).catch(() => {})}
        />
      );
      break;
    case 'reset-new':
      view = (
        <div className="step-reset-new">
          <StepHeader
            title={tr('auth:reset.new.title')}
            sub={tr('auth:reset.new.sub')}
            onBack={() => go('reset-code')}
          />
          <PasswordField
            value={newPassword}
            onChange={(v) => {
              setNewPassword(v);
              setResetError(null);
            }}
          />
          <ErrorText line={resetError} />
          <Button
            t={t}
            label={tr(busy ? 'auth:reset.new.updating' : 'auth:reset.new.updatePassword')}
            disabled={busy || !passwordAcceptable(newPassword)}
            onClick={updatePassword}
            style={{ width: '100%', marginTop: 12 }}
          />
        </div>
      );
      break;
    case 'reset-done':
      view = (
        <NoticeStep
          className="step-reset-done"
          icon={CircleCheck}
          iconColor={t.ok}
          title={tr('auth:reset.done.title')}
          body={tr('auth:reset.done.sub')}
          action={tr('auth:backToLogin')}
          onAction={backToLogin(true)}
        />
      );
      break;
    case 'reset-admin':
      view = (
        <NoticeStep
          className="step-reset-admin"
          icon={UserCog}
          iconColor={t.brand}
          title={tr('auth:reset.admin.title')}
          body={tr('auth:reset.admin.body')}
          action={tr('auth:backToLogin')}
          onAction={backToLogin(false)}
        />
      );
      break;
    case 'invite':
      view = invitation ? (
        <InviteFlow key={invitation.n} slug={invitation.slug} token={invitation.token} onExit={inviteExit} />
      ) : null;
      break;
  }

  return (
    <div
      className="loginScreen"
      data-step={step}
      style={{ height: '100vh', display: 'flex', flexDirection: 'column', background: t.win }}
    >
      <div
        className="titleBar"
        onMouseDown={startDragOnMouseDown}
        style={{
          height: 38,
          flexShrink: 0,
          position: 'relative',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
        }}
      >
        <WindowTitle
          text="velmora"
          style={{ fontSize: 12.5, fontWeight: 500, color: t.text2, pointerEvents: 'none' }}
        />
        <WindowControls maximizable={false} />
      </div>
      <div style={{ flex: 1, overflowY: 'auto', padding: '10px 36px' }}>
        <div
          style={{
            display: 'flex',
            flexDirection: 'column',
            alignItems: 'center',
            gap: 6,
            margin: '8px 0 18px',
          }}
        >
          <BrandMark color={t.brand} />
          <span style={{ fontSize: 18, fontWeight: 600, color: t.text }}>velmora</span>
        </div>
        {view}
      </div>
      <div
        style={{
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          gap: 6,
          padding: 10,
          fontSize: 11,
          color: t.muted,
        }}
      >
        <ShieldCheck size={13} />
        {tr('auth:footer')}
      </div>
    </div>
  );
}
