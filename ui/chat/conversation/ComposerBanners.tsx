// The strips above the composer's field: the message under edit, or the message replied to,
// each with its cancel button.
import type { CSSProperties, ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Pencil, X } from 'lucide-react';
import { clipPreview } from '../../resources/previewText';
import type { ThemeTokens } from '../../resources/theme';
import { iconButtonStyle } from './composerStyle';

const ellipsis: CSSProperties = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' };

function Banner(props: { t: ThemeTokens; className: string; onCancel: () => void; children: ReactNode }) {
  const { t } = useTranslation();
  const tokens = props.t;
  return (
    <div
      className={props.className}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '6px 14px',
        fontSize: 12,
        color: tokens.text2,
      }}
    >
      {props.children}
      <button
        type="button"
        aria-label={t('chat:action.cancel')}
        onClick={props.onCancel}
        style={{ ...iconButtonStyle(tokens), width: 22, height: 22 }}
      >
        <X size={13} />
      </button>
    </div>
  );
}

export function EditBanner({
  t: tokens,
  text,
  onCancel,
}: {
  t: ThemeTokens;
  text: string;
  onCancel: () => void;
}) {
  const { t } = useTranslation();
  return (
    <Banner t={tokens} className="editBanner" onCancel={onCancel}>
      <Pencil size={13} />
      <b>{t('chat:composer.editing')}</b>
      <span style={{ flex: 1, ...ellipsis }}>{clipPreview(text)}</span>
    </Banner>
  );
}

export function ReplyBanner(props: {
  t: ThemeTokens;
  reply: { name: string; text: string };
  onCancel: () => void;
}) {
  const { t: tokens, reply } = props;
  return (
    <Banner t={tokens} className="replyBanner" onCancel={props.onCancel}>
      <div style={{ flex: 1, minWidth: 0, borderLeft: `3px solid ${tokens.brand}`, paddingLeft: 8 }}>
        <div style={{ fontWeight: 600 }}>{reply.name}</div>
        <div style={ellipsis}>{clipPreview(reply.text)}</div>
      </div>
    </Banner>
  );
}
