// Accepting an invitation inside the sign-in window: who invited whom where, signing out a user
// already on this device, the password and the legal documents, then the new account signs in.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Building2, TriangleAlert } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { emitEvent, onEvent, unlistenSafe } from '../shell/events';
import { workspaceMemory } from '../prefs/settings';
import { Button, buttonProps } from '../resources/components';
import { useTheme } from '../resources/theme';
import { api, isApiError } from '../net/api';
import { hostFromSlugOrHost, workspaceHost } from '../net/hosts';
import { hasSession, loadProfile, storeSession } from '../net/session';
import { loadLegalDocs } from './consent';
import { inviteCompleteFailure, inviteFatalOutcome, type ErrorLine, type FatalOutcome } from './errors';
import { DISCLOSURE_KIND, allLegalAccepted, buildConsents, type LegalChecks, type LegalDoc } from './legal';
import { LegalChecklist } from './LegalChecklist';
import { PasswordField } from './PasswordField';
import { StepHeader } from './parts';
import { passwordAcceptable } from './password';
import { ErrorText } from './ErrorText';
import { hideWindow, showWindow } from './windows';

export const INVITE_LOGOUT_WAIT_MS = 6000;

export interface InvitePreview {
  invitee: { name: string; email: string };
  tenantName: string;
}

export interface ActiveSessionNotice {
  email: string | null;
  tenantName: string;
  sameTenant: boolean;
}

function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

function toPreview(answer: unknown): InvitePreview {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const invitee = (a.invitee && typeof a.invitee === 'object' ? a.invitee : {}) as Record<string, unknown>;
  return { invitee: { name: str(invitee.name), email: str(invitee.email) }, tenantName: str(a.tenantName) };
}

/** The notice about the user signed in on this device, from the cached profile. */
export function activeSessionNotice(inviteHost: string): ActiveSessionNotice {
  const profile = loadProfile();
  const user = (profile?.user ?? {}) as Record<string, unknown>;
  const tenant = (profile?.tenant ?? {}) as Record<string, unknown>;
  const slug = str(tenant.slug);
  const host = profile?.host || (slug ? workspaceHost(slug) : '');
  return {
    email: str(user.email) || null,
    tenantName: str(tenant.name),
    sameTenant: host !== '' && host === inviteHost,
  };
}

type Stage = 'loading' | 'welcome' | 'password';

export function InviteFlow({
  slug,
  token,
  onExit,
}: {
  slug: string;
  token: string;
  onExit: (result: { login: boolean }) => void;
}) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('auth');
  const host = hostFromSlugOrHost(slug);
  const [stage, setStage] = useState<Stage>('loading');
  const [preview, setPreview] = useState<InvitePreview | null>(null);
  const [fatal, setFatal] = useState<FatalOutcome | null>(null);
  const [loadError, setLoadError] = useState(false);
  const [notice, setNotice] = useState<ActiveSessionNotice | null>(null);
  const [signingOut, setSigningOut] = useState(false);
  const [password, setPassword] = useState('');
  const [docs, setDocs] = useState<LegalDoc[] | null>(null);
  const [checks, setChecks] = useState<LegalChecks>({});
  const [docsError, setDocsError] = useState(false);
  const [docsAttempt, setDocsAttempt] = useState(0);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<ErrorLine | null>(null);
  const signingOutRef = useRef(false);

  const load = useCallback(async () => {
    setStage('loading');
    setLoadError(false);
    setFatal(null);
    try {
      const answer = await api.invitePreview(host, token);
      const notice = (await hasSession()) ? activeSessionNotice(host) : null;
      setNotice(notice);
      setPreview(toPreview(answer));
      setStage('welcome');
    } catch (e) {
      if (isApiError(e)) setFatal(inviteFatalOutcome(e));
      else setLoadError(true);
    }
  }, [host, token]);

  useEffect(() => {
    void load();
  }, [load]);

  useEffect(() => {
    if (stage !== 'password' || docs !== null) return;
    let live = true;
    setDocsError(false);
    loadLegalDocs(host).then(
      (list) => live && setDocs(list),
      () => live && setDocsError(true),
    );
    return () => {
      live = false;
    };
  }, [stage, docs, host, docsAttempt]);

  const signOutAndContinue = async () => {
    if (signingOutRef.current) return;
    signingOutRef.current = true;
    setSigningOut(true);
    let timer: ReturnType<typeof setTimeout> | undefined;
    let listening: Promise<() => void> | undefined;
    await new Promise<void>((resolve) => {
      timer = setTimeout(resolve, INVITE_LOGOUT_WAIT_MS);
      listening = onEvent('auth:wiped', () => resolve());
      // The request goes out only once the listener stands, so a quick answer cannot slip past.
      const ask = () => emitEvent('auth:invite-logout', { via: 'invite' });
      listening.then(ask, ask);
    });
    clearTimeout(timer);
    unlistenSafe(listening);
    setNotice(null);
    signingOutRef.current = false;
    setSigningOut(false);
    setStage('password');
  };

  const aydinlatma = docs?.find((d) => d.kind === DISCLOSURE_KIND) ?? null;
  const canCreate =
    passwordAcceptable(password) &&
    docs !== null &&
    aydinlatma !== null &&
    allLegalAccepted(docs, checks) &&
    preview !== null &&
    !creating;

  const create = async () => {
    if (!canCreate || !docs || !aydinlatma) return;
    setCreating(true);
    setError(null);
    try {
      const reply = await api.inviteComplete(
        host,
        token,
        password,
        aydinlatma.version,
        buildConsents(docs, checks),
      );
      await storeSession(host, reply);
      workspaceMemory.setLastWorkspace(host);
      setPassword('');
      emitEvent('auth:changed', { authed: true });
      await showWindow('main');
      await hideWindow('login');
    } catch (e) {
      const failure = inviteCompleteFailure(e);
      if (failure.kind === 'fatal') setFatal(failure.outcome);
      else {
        if (failure.kind === 'stale') {
          setChecks({});
          setDocs(null);
        }
        setError(failure.line);
      }
    } finally {
      setCreating(false);
    }
  };

  // The workspace this invitation leads to is shown on every view, before anything is decided.
  const serverLine = (
    <div
      className="inviteServer"
      style={{ display: 'flex', gap: 6, fontSize: 11.5, color: t.text2, margin: '8px 0' }}
    >
      <Building2 size={13} />
      <span>{tr('auth:invite.password.server', { adres: host })}</span>
    </div>
  );

  if (fatal) {
    return (
      <div className="inviteFatal" style={{ textAlign: 'center' }}>
        <TriangleAlert size={30} color={t.danger} />
        <div style={{ fontSize: 15, fontWeight: 600, color: t.text, margin: '8px 0 4px' }}>
          {tr(fatal.title)}
        </div>
        <div style={{ fontSize: 12.5, color: t.text2 }}>{tr(fatal.body)}</div>
        {serverLine}
        <Button t={t} label={tr(fatal.cta)} onClick={() => onExit({ login: fatal.login })} />
      </div>
    );
  }

  if (stage === 'loading') {
    return (
      <div className="inviteLoading" style={{ textAlign: 'center' }}>
        {loadError ? (
          <>
            <div style={{ fontSize: 15, fontWeight: 600, color: t.text }}>
              {tr('auth:invite.loadError.title')}
            </div>
            <div style={{ fontSize: 12.5, color: t.text2, margin: '4px 0' }}>
              {tr('auth:invite.loadError.sub')}
            </div>
            {serverLine}
            <Button t={t} label={tr('common:tryAgain')} onClick={() => void load()} />
          </>
        ) : (
          <>
            <div style={{ fontSize: 13, color: t.text2 }}>{tr('auth:invite.verifying')}</div>
            {serverLine}
          </>
        )}
      </div>
    );
  }

  if (stage === 'welcome') {
    const showClause = !!notice && notice.tenantName !== '' && !notice.sameTenant;
    return (
      <div className="inviteWelcome">
        <div style={{ border: `0.5px solid ${t.border}`, borderRadius: 12, padding: 14 }}>
          <div style={{ fontSize: 15, fontWeight: 600, color: t.text }}>
            {tr('auth:invite.welcome.greeting', { ad: preview?.invitee.name ?? '' })}
          </div>
          <div style={{ fontSize: 12.5, color: t.text2, margin: '4px 0' }}>
            <strong>{preview?.tenantName}</strong> {tr('auth:invite.welcome.invitedTo')}
          </div>
          <div style={{ fontSize: 12, color: t.muted }}>{preview?.invitee.email}</div>
        </div>
        {serverLine}
        {notice ? (
          <>
            <p className="inviteActive" style={{ fontSize: 12.5, color: t.text2 }}>
              {tr('auth:invite.active.prefix')}
              <strong>{notice.email ?? tr('auth:invite.active.accountFallback')}</strong>
              {showClause ? tr('auth:invite.active.tenantClause', { sirket: notice.tenantName }) : ''}
              {tr('auth:invite.active.suffix')}
            </p>
            <Button
              t={t}
              variant="danger"
              label={tr(signingOut ? 'auth:invite.active.signingOut' : 'auth:invite.active.signOutContinue')}
              disabled={signingOut}
              onClick={() => void signOutAndContinue()}
              style={{ width: '100%' }}
            />
          </>
        ) : (
          <Button
            t={t}
            label={tr('auth:invite.createPassword')}
            onClick={() => setStage('password')}
            style={{ width: '100%', marginTop: 10 }}
          />
        )}
      </div>
    );
  }

  const back = () => {
    setError(null);
    setStage('welcome');
  };
  const retryDocs = () => {
    setDocs(null);
    setDocsAttempt((n) => n + 1);
  };
  return (
    <div className="invitePassword">
      <StepHeader
        title={tr('auth:invite.password.title')}
        sub={
          preview
            ? tr('auth:invite.password.sub', { email: preview.invitee.email })
            : tr('auth:invite.password.subFallback')
        }
        onBack={back}
      />
      {serverLine}
      <PasswordField
        value={password}
        onChange={(v) => {
          setPassword(v);
          setError(null);
        }}
      />
      <div style={{ fontSize: 12.5, fontWeight: 600, color: t.text, margin: '12px 0 6px' }}>
        {tr('auth:invite.password.legalHeading')}
      </div>
      {docs !== null ? (
        <LegalChecklist docs={docs} checks={checks} onChange={setChecks} compact />
      ) : docsError ? (
        <div className="docsError" style={{ fontSize: 12, color: t.danger }}>
          {tr('auth:invite.password.docsError')}{' '}
          <span {...buttonProps(retryDocs)} onClick={retryDocs} style={{ color: t.link, cursor: 'pointer' }}>
            {tr('common:retryInline')}
          </span>
        </div>
      ) : (
        <div style={{ fontSize: 12, color: t.muted }}>{tr('auth:invite.password.docsLoading')}</div>
      )}
      <ErrorText line={error} />
      <Button
        t={t}
        label={tr(creating ? 'auth:invite.password.creating' : 'auth:invite.password.createAndSignIn')}
        disabled={!canCreate}
        onClick={() => void create()}
        style={{ width: '100%', marginTop: 10 }}
      />
    </div>
  );
}
