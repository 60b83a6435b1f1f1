// The main window's dialog asking a signed-in user to accept new versions of the legal texts. It
// has no close control and ignores outside clicks: the only way out is accepting.
import { useCallback, useEffect, useState } from 'react';
import { ShieldCheck } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Button, Modal, buttonProps } from '../resources/components';
import { useTheme } from '../resources/theme';
import { legalHost, loadLegalDocs } from './consent';
import {
  DISCLOSURE_KIND,
  allLegalAccepted,
  pendingLegalKinds,
  sortLegalDocs,
  type LegalChecks,
  type LegalDoc,
  type LegalStatus,
} from './legal';
import { LegalChecklist } from './LegalChecklist';

export interface LegalAcceptDialogProps {
  tenant: { slug: string; name?: string } | null;
  kvkk: LegalStatus | null;
  /** Records one acceptance (the store's `acceptKvkk`); a rejection leaves the dialog open. */
  onAccept: (version: number, kind: string, source?: string) => Promise<unknown>;
  /** Every shown document is accepted: the store's dialog becomes none. */
  onDone: () => void;
  loadDocs?: (host: string) => Promise<LegalDoc[]>;
}

export function LegalAcceptDialog({
  tenant,
  kvkk,
  onAccept,
  onDone,
  loadDocs = loadLegalDocs,
}: LegalAcceptDialogProps) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('auth');
  const [docs, setDocs] = useState<LegalDoc[] | null>(null);
  const [checks, setChecks] = useState<LegalChecks>({});
  const [error, setError] = useState(false);
  const [saving, setSaving] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const slug = tenant?.slug ?? null;

  useEffect(() => {
    if (!slug) return;
    let live = true;
    setError(false);
    setDocs(null);
    loadDocs(legalHost(slug)).then(
      (list) => live && setDocs(list),
      () => live && setError(true),
    );
    return () => {
      live = false;
    };
  }, [slug, attempt, loadDocs]);

  const pendingList = pendingLegalKinds(kvkk?.texts);
  const pending = pendingList.length > 0 ? pendingList : [DISCLOSURE_KIND];
  const shown = sortLegalDocs((docs ?? []).filter((d) => pending.includes(d.kind)));
  const enabled = shown.length > 0 && allLegalAccepted(shown, checks) && !saving;

  const accept = useCallback(async () => {
    setSaving(true);
    setError(false);
    try {
      // One after another: an acceptance that went through stays, even when a later one fails.
      for (const doc of shown) {
        if (checks[doc.kind] === true) await onAccept(doc.version, doc.kind, doc.source);
      }
    } catch {
      setError(true);
      setSaving(false);
      return;
    }
    setSaving(false);
    onDone();
  }, [shown, checks, onAccept, onDone]);

  const retry = () => setAttempt((n) => n + 1);
  let body;
  if (error) {
    body = (
      <div className="kvkkError" style={{ fontSize: 12.5, color: t.danger }}>
        {tr('common:kvkk.error')}{' '}
        <span {...buttonProps(retry)} onClick={retry} style={{ color: t.link, cursor: 'pointer' }}>
          {tr('common:retryInline')}
        </span>
      </div>
    );
  }
  if (docs === null && !error) {
    body = <div style={{ fontSize: 12.5, color: t.muted }}>{tr('common:kvkk.loading')}</div>;
  } else if (docs !== null) {
    body = (
      <>
        {body}
        <LegalChecklist docs={shown} checks={checks} onChange={setChecks} />
      </>
    );
  }

  return (
    <Modal t={t} w={540}>
      <div
        style={{ display: 'flex', gap: 10, padding: '16px 18px', borderBottom: `0.5px solid ${t.border}` }}
      >
        <ShieldCheck size={22} color={t.brand} />
        <div>
          <div style={{ fontSize: 15, fontWeight: 600, color: t.text }}>{tr('common:kvkk.title')}</div>
          <div style={{ fontSize: 12, color: t.text2 }}>
            {tr('common:kvkk.subtitle')}
            {tenant?.name ? ` · ${tenant.name}` : ''}
          </div>
        </div>
      </div>
      <div style={{ maxHeight: 360, overflowY: 'auto', padding: '12px 18px' }}>{body}</div>
      <div
        style={{
          display: 'flex',
          justifyContent: 'flex-end',
          padding: '12px 18px',
          borderTop: `0.5px solid ${t.border}`,
        }}
      >
        <Button
          t={t}
          label={tr(saving ? 'common:saving' : 'common:kvkk.accept')}
          disabled={!enabled}
          onClick={() => void accept()}
        />
      </div>
    </Modal>
  );
}
