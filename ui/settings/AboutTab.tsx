// About: version, the update check and install, what is new, legal documents and licences.
import { ChevronRight } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { CLIENT_VERSION } from '../net/api';
import { legalDocTitle, sortLegalDocs } from '../auth/legal';
import { BrandMark, Button, buttonProps } from '../resources/components';
import { useTheme } from '../resources/theme';
import { Heading, TextLink } from './parts';
import type { LegalDocItem, UpdateView } from './useAbout';

export interface AboutTabProps {
  update: UpdateView;
  docs: LegalDocItem[] | null;
  docsError: boolean;
  onCheck: () => void;
  onInstall: () => void;
  onRetryDocs: () => void;
  onOpenDoc: (title: string, markdown: string) => void;
}

function Row({ title, sub, onOpen }: { title: string; sub?: string; onOpen: () => void }) {
  const { t } = useTheme();
  return (
    <div
      className="aboutRow"
      {...buttonProps(onOpen, title)}
      onClick={onOpen}
      style={{
        display: 'flex',
        alignItems: 'center',
        padding: '9px 0',
        cursor: 'pointer',
        borderBottom: `0.5px solid ${t.border}`,
      }}
    >
      <div style={{ flex: 1 }}>
        <div style={{ fontSize: 13, color: t.text }}>{title}</div>
        {sub && <div style={{ fontSize: 11.5, color: t.muted, marginTop: 2 }}>{sub}</div>}
      </div>
      <ChevronRight size={15} color={t.muted} />
    </div>
  );
}

export function AboutTab({
  update,
  docs,
  docsError,
  onCheck,
  onInstall,
  onRetryDocs,
  onOpenDoc,
}: AboutTabProps) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('settings');
  const installLabel = !update.installing
    ? tr('settings:about.updateNow', { surum: update.pending?.version ?? '' })
    : update.progress != null
      ? tr('settings:about.downloading', { yuzde: Math.round(update.progress * 100) })
      : tr('settings:about.preparing');
  return (
    <div data-tab="about">
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, marginBottom: 12 }}>
        <BrandMark color={t.brand} size={44} />
        <div>
          <div style={{ fontSize: 17, fontWeight: 600, color: t.text }}>velmora</div>
          <div style={{ fontSize: 12, color: t.muted }}>
            {tr('settings:about.version', { surum: CLIENT_VERSION })}
          </div>
        </div>
      </div>
      {update.pending ? (
        <div>
          <span className="updateButton">
            <Button t={t} label={installLabel} disabled={update.installing} onClick={onInstall} />
          </span>
          <div style={{ fontSize: 11.5, color: t.muted, marginTop: 6 }}>
            {tr('settings:about.updateNote')}
          </div>
        </div>
      ) : (
        <Button t={t} variant="ghost" label={tr('settings:about.check')} onClick={onCheck} />
      )}
      {update.status && (
        <div className="updateStatus" style={{ fontSize: 12.5, color: t.text2, marginTop: 8 }}>
          {update.status}
        </div>
      )}
      <Heading text={tr('settings:about.whatsNew.heading')} />
      {[1, 2, 3].map((i) => (
        <div key={i} style={{ fontSize: 12.5, color: t.text2, lineHeight: '18px' }}>
          · {tr(`settings:about.whatsNew.item${String(i)}`)}
        </div>
      ))}
      <Heading text={tr('settings:about.legalHeading')} />
      {docs === null && !docsError && (
        <div style={{ fontSize: 12.5, color: t.muted }}>{tr('common:loading')}</div>
      )}
      {docsError && (
        <div className="legalError" style={{ fontSize: 12.5, color: t.danger }}>
          {tr('settings:about.legalError')} ·{' '}
          <TextLink label={tr('settings:about.legalRetry')} onClick={onRetryDocs} />
        </div>
      )}
      {docs &&
        sortLegalDocs(docs).map((d) => {
          const title = d.title || legalDocTitle(d.kind);
          return (
            <Row
              key={`${d.kind}:${String(d.version)}`}
              title={title}
              sub={d.source === 'tenant' ? tr('settings:about.tenantPublished') : undefined}
              onOpen={() =>
                onOpenDoc(
                  tr('settings:about.docVersion', { baslik: title, surum: d.version }),
                  d.content ?? '',
                )
              }
            />
          );
        })}
      <Heading text={tr('settings:about.appHeading')} />
      <Row
        title={tr('settings:about.licenses.title')}
        onOpen={() => onOpenDoc(tr('settings:about.licenses.title'), tr('settings:about.licenses.body'))}
      />
    </div>
  );
}
