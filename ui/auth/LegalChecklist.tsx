// One card per legal document: its title, source and version, the text, and the tick.
import { Check, FileText, Info, ShieldCheck } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { buttonProps } from '../resources/components';
import { useTheme } from '../resources/theme';
import { legalDocTitle, sortLegalDocs, type LegalChecks, type LegalDoc } from './legal';
import { LegalText } from './LegalText';

function iconFor(kind: string) {
  if (kind === 'aydinlatma') return ShieldCheck;
  if (kind === 'acik_riza') return Info;
  return FileText;
}

function DocCard({
  doc,
  ticked,
  onToggle,
  compact,
}: {
  doc: LegalDoc;
  ticked: boolean;
  onToggle: () => void;
  compact: boolean;
}) {
  const { t } = useTheme();
  const { t: tr, i18n } = useTranslation('auth');
  const Icon = iconFor(doc.kind);
  const title = doc.title || legalDocTitle(doc.kind);
  const optional = doc.requirement === 'optional_consent';
  const checkKey = `auth:legal.check.${doc.kind}`;
  const checkLabel = i18n.exists(checkKey) ? tr(checkKey) : title;
  return (
    <div
      data-kind={doc.kind}
      className="legalCard"
      style={{ border: `0.5px solid ${t.border}`, borderRadius: 10, padding: 10, marginBottom: 8 }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 7 }}>
        <Icon size={15} color={t.brand} />
        <span style={{ flex: 1, fontWeight: 600, fontSize: 13, color: t.text }}>{title}</span>
        <span
          className="legalBadge"
          style={{
            fontSize: 10.5,
            padding: '1px 6px',
            borderRadius: 6,
            background: t.brandSubtle,
            color: t.brand,
          }}
        >
          {tr(optional ? 'auth:legal.optional' : 'auth:legal.required')}
        </span>
      </div>
      <div className="legalSource" style={{ fontSize: 11, color: t.muted, margin: '3px 0 6px' }}>
        {tr('auth:legal.source.line', {
          kaynak: tr(doc.source === 'tenant' ? 'auth:legal.source.tenant' : 'auth:legal.source.default'),
          surum: doc.version,
        })}
      </div>
      <div
        className="legalBox"
        style={{
          maxHeight: compact ? 96 : 150,
          overflowY: 'auto',
          background: t.input,
          borderRadius: 8,
          padding: 8,
        }}
      >
        {doc.content.trim() ? (
          <LegalText content={doc.content} size="sm" />
        ) : (
          <span style={{ fontSize: 11.5, color: t.muted }}>{tr('auth:legal.emptyText')}</span>
        )}
      </div>
      <div style={{ marginTop: 7 }}>
        {doc.requirement === 'acknowledge' ? (
          <span
            {...buttonProps(onToggle)}
            onClick={onToggle}
            className="legalAck"
            aria-pressed={ticked}
            style={{
              display: 'inline-flex',
              alignItems: 'center',
              gap: 5,
              fontSize: 12,
              cursor: 'pointer',
              color: ticked ? t.ok : t.brand,
            }}
          >
            {ticked && <Check size={13} />}
            {tr(ticked ? 'auth:legal.acknowledged' : 'auth:legal.acknowledge')}
          </span>
        ) : (
          <label style={{ display: 'flex', gap: 6, fontSize: 12, color: t.text, cursor: 'pointer' }}>
            <input type="checkbox" checked={ticked} onChange={onToggle} />
            <span>
              {checkLabel}
              {optional && (
                <span style={{ display: 'block', color: t.muted, fontSize: 11 }}>
                  {tr('auth:legal.optionalHint')}
                </span>
              )}
            </span>
          </label>
        )}
      </div>
    </div>
  );
}

export function LegalChecklist({
  docs,
  checks,
  onChange,
  compact = false,
}: {
  docs: readonly LegalDoc[];
  checks: LegalChecks;
  onChange: (next: LegalChecks) => void;
  compact?: boolean;
}) {
  return (
    <div className="legalChecklist">
      {sortLegalDocs(docs).map((doc) => (
        <DocCard
          key={doc.kind}
          doc={doc}
          compact={compact}
          ticked={checks[doc.kind] === true}
          onToggle={() => onChange({ ...checks, [doc.kind]: checks[doc.kind] !== true })}
        />
      ))}
    </div>
  );
}
