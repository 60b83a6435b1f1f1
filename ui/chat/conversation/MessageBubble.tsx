// One message row: sender line, forward and reply headers, content by type, caption, reactions,
// time and ticks, failure notes, the hover tool bar and the context menu.
import { memo, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import {
  AlertCircle,
  Ban,
  Check,
  CheckCheck,
  Clock,
  Copy,
  CornerUpLeft,
  Forward,
  Lock,
  MoreHorizontal,
  Smile,
} from 'lucide-react';
import { formatBytes, formatTime, type MessageView } from '../../resources/presenters';
import { tipProps, type Point } from '../../resources/components';
import { clipPreview } from '../../resources/previewText';
import { useTheme } from '../../resources/theme';
import { appStore, isTasksEnabled, useAppStore } from '../../store';
import { MessageText } from '../shared/MessageText';
import { copyText, isOfficeMime, isWideText, msgFontSize, statusTick } from './bubbleRules';
import { BubbleMenu } from './BubbleMenu';
import { CancelUpload, FileRow, ImageTile, VoiceTile } from './mediaParts';
import { ProgressLine } from '../shared/ProgressLine';
import { ReactionChips } from './ReactionChips';

export interface MessageBubbleProps {
  message: MessageView;
  convId: string;
  isGroup: boolean;
  firstOfCluster: boolean;
  lastOfCluster: boolean;
  query?: string;
  flashNonce?: number;
  compactTools: boolean;
  replyImage?: string;
  onReply: (m: MessageView) => void;
  onForward: (m: MessageView) => void;
}

const TICK_ICONS = { clock: Clock, alert: AlertCircle, check: Check, double: CheckCheck };

function Meta({ m, light }: { m: MessageView; light: boolean }) {
  const { t } = useTranslation();
  const { t: tokens } = useTheme();
  const readReceipts = useAppStore((s) => s.prefs.readReceipts);
  const metaColour = m.in ? tokens.recvMeta : tokens.sentMeta;
  const tick = m.in ? null : statusTick(m.state, readReceipts);
  const Icon = tick ? TICK_ICONS[tick.icon] : null;
  const tickColour =
    tick?.colour === 'read' ? tokens.readTick : tick?.colour === 'failed' ? '#FFB4B4' : metaColour;
  return (
    <span
      className="msgMeta"
      data-tick={tick ? `${tick.icon}:${tick.colour}` : undefined}
      style={{
        fontSize: 10.5,
        color: light ? '#fff' : metaColour,
        marginLeft: 8,
        whiteSpace: 'nowrap',
        ...(light
          ? { position: 'absolute', right: 8, bottom: 6, textShadow: '0 1px 2px rgba(0,0,0,0.55)' }
          : { float: 'right', marginTop: 4 }),
      }}
    >
      {m.editedAt ? `${t('chat:msg.edited')} ` : ''}
      {/* Made here rather than kept: the time follows the language in force (24 or 12 hours). */}
      {m.sentAt ? formatTime(m.sentAt) : m.time}
      {Icon && tick && (
        <Icon
          size={13}
          strokeWidth={tick.stroke}
          color={tickColour}
          style={{ marginLeft: 3, verticalAlign: -2 }}
        />
      )}
    </span>
  );
}

export const MessageBubble = memo(function MessageBubble(props: MessageBubbleProps) {
  const {
    message: m,
    convId,
    isGroup,
    firstOfCluster,
    lastOfCluster,
    query,
    flashNonce,
    compactTools,
  } = props;
  const { t } = useTranslation();
  const { t: tokens } = useTheme();
  const tasksOn = useAppStore((s) => isTasksEnabled(s.tenant?.policies));
  const fontPref = useAppStore((s) => s.prefs.msgFontSize);
  const font = msgFontSize(fontPref);
  const [menu, setMenu] = useState<Point | null>(null);
  const store = appStore.getState();
  const incoming = m.in;
  const deleted = !!m.deletedAt;
  const live = typeof m.seq === 'number' && !deleted;
  const textColour = incoming ? tokens.recvText : tokens.sentText;
  const linkColour = incoming ? tokens.link : tokens.linkOnBrand;
  const tail = lastOfCluster ? 4 : 14;

  const openMenuAt = (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ x: e.clientX, y: e.clientY });
  };
  const openMenuUnder = (e: MouseEvent<HTMLElement>) => {
    e.stopPropagation();
    const r = e.currentTarget.getBoundingClientRect();
    setMenu({ x: r.left, y: r.bottom + 4 });
  };

  const file = m.file;
  const uploading = !!file && m.state === 'sending' && file.progress < 100;
  // An attachment not yet confirmed by the server can still be taken back.
  const cancellable =
    !!file && !file.fileId && !file.failed && (m.state === 'sending' || m.state === 'queued');
  const cancel = cancellable ? () => store.cancelUpload(m.id) : undefined;
  let content;
  if (deleted) {
    content = (
      <span
        style={{ fontStyle: 'italic', opacity: 0.8, display: 'inline-flex', gap: 5, alignItems: 'center' }}
      >
        <Ban size={13} />
        {t('chat:msg.deleted')}
      </span>
    );
  } else if (m.img) {
    const img = m.img;
    content = (
      <ImageTile
        fileId={img.fileId}
        color={img.color}
        label={img.label}
        onOpen={() =>
          store.setViewer({ fileId: img.fileId, color: img.color, label: img.label, msgId: m.id })
        }
      />
    );
  } else if (file?.voice) {
    content = (
      <VoiceTile
        file={file}
        isIn={incoming}
        uploading={uploading}
        onRetry={() => store.retryUpload(m.id)}
        onCancel={cancel}
      />
    );
  } else if (file) {
    const viewable =
      !!file.fileId &&
      !uploading &&
      !file.failed &&
      (file.mime === 'application/pdf' || isOfficeMime(file.mime));
    const status = uploading
      ? t('chat:file.uploading', { yuzde: Math.round(file.progress) })
      : file.failed
        ? t('chat:file.uploadFailed')
        : t('chat:file.sizeLabel', {
            boyut: typeof file.sizeBytes === 'number' ? formatBytes(file.sizeBytes) : file.size,
          });
    content = (
      <FileRow
        file={file}
        status={status}
        onOpen={
          viewable
            ? () => store.setViewer({ fileId: file.fileId, label: file.name, mime: file.mime, msgId: m.id })
            : undefined
        }
        title={viewable ? t('chat:action.view') : undefined}
        trailing={
          file.failed ? (
            <button
              type="button"
              {...tipProps(t('chat:action.retry'))}
              onClick={() => store.retryUpload(m.id)}
            >
              {t('chat:action.retry')}
            </button>
          ) : cancel ? (
            <CancelUpload label={t('chat:action.cancel')} onCancel={cancel} />
          ) : undefined
        }
        below={
          uploading ? (
            <div style={{ marginTop: 6 }}>
              <ProgressLine
                pct={file.progress}
                colour={incoming ? tokens.brand : tokens.sentMeta}
                track={incoming ? tokens.border : 'rgba(255,255,255,0.22)'}
              />
            </div>
          ) : undefined
        }
      />
    );
  }
  const text =
    !deleted && m.text ? (
      <MessageText
        text={m.text}
        colour={textColour}
        linkColour={linkColour}
        size={font.size}
        lineHeight={font.lineHeight}
        query={query}
        mentions={m.mentions}
        breakRuns={isWideText(m.text)}
      />
    ) : null;
  const hasReactions = !deleted && (m.reactions?.length ?? 0) > 0;
  const overImage = !deleted && !!m.img && !text && !hasReactions;

  const tool = (label: string, Icon: typeof Smile, onClick: (e: MouseEvent<HTMLElement>) => void) => (
    <button
      type="button"
      className="msgTool"
      {...tipProps(label)}
      aria-label={label}
      onClick={onClick}
      style={{
        width: 26,
        height: 26,
        border: 'none',
        background: 'none',
        cursor: 'pointer',
        color: tokens.muted,
        padding: 0,
      }}
    >
      <Icon size={15} />
    </button>
  );

  return (
    <div
      className="msgRow"
      data-msg-id={m.id}
      data-seq={m.seq}
      style={{
        display: 'flex',
        flexDirection: incoming ? 'row' : 'row-reverse',
        alignItems: 'center',
        gap: 6,
        padding: '0 16px',
      }}
    >
      <div
        key={flashNonce}
        className={flashNonce ? 'msgBubble flash' : 'msgBubble'}
        onContextMenu={openMenuAt}
        style={{
          maxWidth: '62%',
          width: isWideText(m.text) ? '62%' : undefined,
          minWidth: 0,
          background: incoming ? tokens.recvBg : tokens.sentBg,
          border: incoming ? `1px solid ${tokens.recvBorder}` : 'none',
          color: textColour,
          borderRadius: 14,
          [incoming ? 'borderBottomLeftRadius' : 'borderBottomRightRadius']: tail,
          padding: '6px 10px',
          opacity: m.state === 'failed' ? 0.85 : 1,
        }}
      >
        {isGroup && incoming && firstOfCluster && (
          <div
            className="msgSender"
            style={{ fontSize: 12, fontWeight: 600, color: tokens.brand, marginBottom: 2 }}
          >
            {m.who}
          </div>
        )}
        {(m.forwardOf || m.forwardedFrom) && !deleted && (
          <div className="msgForwarded" style={{ fontSize: 11, fontStyle: 'italic', opacity: 0.8 }}>
            {m.forwardedFrom ? t('chat:msg.forwardedFrom', { ad: m.forwardedFrom }) : t('chat:msg.forwarded')}
          </div>
        )}
        {m.reply &&
          !deleted &&
          (m.reply.hidden ? (
            <div
              className="msgReply"
              style={{ fontSize: 12, opacity: 0.8, display: 'flex', gap: 4, alignItems: 'center' }}
            >
              <Lock size={12} />
              {t('chat:msg.hiddenContent')}
            </div>
          ) : (
            <div
              className="msgReply"
              role="button"
              tabIndex={0}
              {...tipProps(t('chat:action.goToOriginal'))}
              onClick={() => store.jumpToReply(convId, m.reply?.id ?? '')}
              style={{
                borderLeft: `3px solid ${tokens.brand}`,
                padding: '2px 6px',
                marginBottom: 4,
                cursor: 'pointer',
                display: 'flex',
                gap: 6,
              }}
            >
              {props.replyImage && (
                <div
                  className="replyThumb"
                  style={{ width: 34, height: 34, borderRadius: 4, background: tokens.brandSubtle }}
                />
              )}
              <div style={{ minWidth: 0 }}>
                <div style={{ fontSize: 12, fontWeight: 600 }}>{m.reply.name}</div>
                <div
                  style={{
                    fontSize: 12,
                    opacity: 0.85,
                    overflow: 'hidden',
                    textOverflow: 'ellipsis',
                    whiteSpace: 'nowrap',
                  }}
                >
                  {clipPreview(m.reply.text ?? '')}
                </div>
              </div>
            </div>
          ))}
        {overImage ? (
          // On a bare picture the time and ticks lie over its lower right corner.
          <div style={{ position: 'relative' }}>
            {content}
            <Meta m={m} light />
          </div>
        ) : (
          content
        )}
        {text &&
          (content ? (
            <div className="msgCaption" style={{ marginTop: 4 }}>
              {text}
            </div>
          ) : (
            text
          ))}
        {!deleted && hasReactions && <ReactionChips message={m} incoming={incoming} convId={convId} />}
        {!overImage && <Meta m={m} light={false} />}
        <div style={{ clear: 'both' }} />
        {m.state === 'failed' && (!file || m.forwardOf) && (
          <button
            type="button"
            className="msgFailed"
            onClick={() => store.retryMessage(m.id)}
            style={{
              display: 'block',
              fontSize: 11,
              color: '#FFB4B4',
              background: 'none',
              border: 'none',
              padding: 0,
              cursor: 'pointer',
            }}
          >
            {t('chat:msg.failedClickRetry')}
          </button>
        )}
        {m.state === 'queued' && (
          <div className="msgQueued" style={{ fontSize: 11, opacity: 0.8 }}>
            {t('chat:msg.queued')}
          </div>
        )}
      </div>
      <div
        className="msgTools"
        style={{
          display: 'flex',
          gap: 2,
          padding: 3,
          border: `1px solid ${tokens.border}`,
          borderRadius: 8,
          background: tokens.toolBg,
        }}
      >
        {compactTools ? (
          tool(t('chat:action.actions'), MoreHorizontal, openMenuUnder)
        ) : (
          <>
            {live && tool(t('chat:action.react'), Smile, openMenuUnder)}
            {tool(t('chat:action.reply'), CornerUpLeft, () => props.onReply(m))}
            {tool(t('chat:action.forward'), Forward, () => props.onForward(m))}
            {tool(
              t('chat:action.copy'),
              Copy,
              () => void navigator.clipboard?.writeText(copyText(m)).catch(() => {}),
            )}
            {tool(t('chat:action.more'), MoreHorizontal, openMenuUnder)}
          </>
        )}
      </div>
      {menu && (
        <BubbleMenu
          message={m}
          convId={convId}
          pos={menu}
          tasksOn={tasksOn}
          onReply={props.onReply}
          onForward={props.onForward}
          onClose={() => setMenu(null)}
        />
      )}
    </div>
  );
});
