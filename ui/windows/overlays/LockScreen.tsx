// The app lock's cover: the user signs in again with their password to go on. One check runs at
// a time; a sign-out link is the way out for someone who cannot unlock.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { AlertCircle } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { api, isApiError } from '../../net/api';
import { loadProfile, readSession, storeSession, type SignInReply } from '../../net/session';
import { appStore, useAppStore } from '../../store';
import { BrandMark, Button, buttonProps } from '../../resources/components';
import type { ThemeTokens } from '../../resources/theme';

export function lockErrorKey(error: unknown): string {
  if (isApiError(error) && error.status === 401) return 'common:system.lock.errWrong';
  if (isApiError(error) && error.status === 429) return 'common:system.lock.errTooMany';
  return 'common:system.lock.errFailed';
}

export async function relogin(password: string): Promise<void> {
  const session = await readSession();
  // A page started under a kept lock may not have loaded `me` yet: the cached profile is the same user.
  const cached = (loadProfile()?.user as { email?: unknown } | undefined)?.email;
  const email = appStore.getState().me?.email ?? (typeof cached === 'string' ? cached : undefined);
  if (!session || !email) throw new Error('no session');
  const reply = await api.login(session.host, email, password);
  await storeSession(session.host, reply as unknown as SignInReply);
}

export function LockScreen({ t }: { t: ThemeTokens }) {
  const { t: tr } = useTranslation('common');
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const running = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  const logout = useAppStore((s) => s.logout);

  useEffect(() => input.current?.focus(), []);

  const submit = async () => {
    if (!password || running.current) return;
    running.current = true;
    setChecking(true);
    setError(null);
    try {
      await relogin(password);
      setPassword('');
      appStore.getState().setLocked(false);
    } catch (e) {
      setError(lockErrorKey(e));
    } finally {
      running.current = false;
      setChecking(false);
    }
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter') void submit();
  };

  // Focus goes round inside the card: nothing under the cover can be reached with Tab.
  const card = useRef<HTMLDivElement>(null);
  const trapTab = (e: KeyboardEvent) => {
    if (e.key !== 'Tab' || !card.current) return;
    const items = Array.from(
      card.current.querySelectorAll<HTMLElement>('input, button, [tabindex]:not([tabindex="-1"])'),
    );
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey
      ? at <= 0
        ? items.length - 1
        : at - 1
      : at < 0 || at === items.length - 1
        ? 0
        : at + 1;
    e.preventDefault();
    items[next].focus();
  };

  return (
    <div
      className="lockScreen"
      onKeyDown={trapTab}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 50,
        background: 'rgba(7,42,51,0.35)',
        backdropFilter: 'blur(14px)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      <div
        ref={card}
        role="dialog"
        aria-modal="true"
        aria-label={tr('common:system.lock.title')}
        style={{
          width: 340,
          background: t.win,
          borderRadius: 16,
          border: `0.5px solid ${t.border}`,
          padding: '28px 26px 24px',
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          gap: 10,
        }}
      >
        <BrandMark color={t.brand} size={40} />
        <div style={{ fontSize: 16, fontWeight: 600, color: t.text }}>{tr('common:system.lock.title')}</div>
        <div style={{ fontSize: 12.5, color: t.muted, textAlign: 'center' }}>
          {tr('common:system.lock.body')}
        </div>
        <input
          ref={input}
          className="lockPassword"
          type="password"
          value={password}
          placeholder={tr('common:system.lock.passwordPlaceholder')}
          onChange={(e) => {
            setPassword(e.target.value);
            setError(null);
          }}
          onKeyDown={onKey}
          style={{
            width: '100%',
            height: 38,
            boxSizing: 'border-box',
            borderRadius: 10,
            padding: '0 12px',
            background: t.input,
            color: t.text,
            outline: 'none',
            border: `1px solid ${error ? t.danger : t.border}`,
          }}
        />
        {error && (
          <div
            className="lockError"
            style={{ display: 'flex', gap: 6, alignItems: 'center', fontSize: 12, color: t.danger }}
          >
            <AlertCircle size={13} />
            {tr(error)}
          </div>
        )}
        <Button
          t={t}
          label={checking ? tr('common:system.lock.verifying') : tr('common:system.lock.unlock')}
          disabled={!password || checking}
          onClick={() => void submit()}
          style={{ width: '100%', height: 40 }}
        />
        <span
          className="lockSignOut"
          {...buttonProps(() => void logout(), tr('common:presence.signOut'))}
          onClick={() => void logout()}
          style={{ fontSize: 12, color: t.link, cursor: 'pointer', marginTop: 4 }}
        >
          {tr('common:presence.signOut')}
        </span>
      </div>
    </div>
  );
}
