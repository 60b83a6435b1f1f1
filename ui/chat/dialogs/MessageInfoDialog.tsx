// Who received and read one message: three rows for a direct chat, two lists for a group.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { DialogHeader, Modal, useEscape } from '../../resources/components';
import { formatTime, initials, type MessageView } from '../../resources/presenters';
import { clipPreview } from '../../resources/previewText';
import { FONT_STACK, useTheme, type ThemeTokens } from '../../resources/theme';
import { appStore, deps, useAppStore, useAvatarMap } from '../../store';
import { PresenceAvatar } from '../shared/PresenceAvatar';
import { SectionHeading, upperUi } from './parts';

export interface ReceiptPerson {
  userId: string;
  name: string;
}

export interface Receipts {
  readBy: ReceiptPerson[];
  deliveredTo: ReceiptPerson[];
}

function people(v: unknown): ReceiptPerson[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter(
      (p): p is { userId: string; name?: unknown } => !!p && typeof (p as ReceiptPerson).userId === 'string',
    )
    .map((p) => ({ userId: p.userId, name: typeof p.name === 'string' ? p.name : '' }));
}

export function toReceipts(answer: unknown): Receipts {
  const a = answer as { readBy?: unknown; deliveredTo?: unknown } | null;
  return { readBy: people(a?.readBy), deliveredTo: people(a?.deliveredTo) };
}

export interface ReceiptRow {
  key: 'sent' | 'delivered' | 'read';
  value: string;
  reached: boolean;
}

const NO_RECEIPTS: Receipts = { readBy: [], deliveredTo: [] };
const UNSENT = new Set(['sending', 'queued', 'failed']);

/** The direct chat's rows; a row not reached (or a read hidden by my setting) reads "—". */
export function directReceiptRows(m: MessageView, readReceipts: boolean): ReceiptRow[] {
  const state = m.state ?? 'sent';
  const sent = !UNSENT.has(state);
  const delivered = state === 'delivered' || state === 'read';
  const read = state === 'read' && readReceipts;
  const at = (iso: string | undefined) => (iso ? formatTime(iso) : '✓');
  return [
    // Formatted now, not when the message arrived: the language may have changed since.
    { key: 'sent', reached: sent, value: sent ? (m.sentAt ? formatTime(m.sentAt) : m.time) : '—' },
    { key: 'delivered', reached: delivered, value: delivered ? at(m.deliveredAt) : '—' },
    { key: 'read', reached: read, value: read ? at(m.readAt) : '—' },
  ];
}

function previewText(m: MessageView, fallback: string): string {
  return clipPreview(m.text || m.file?.name || m.img?.label || fallback);
}

export function MessageInfoDialog() {
  const target = useAppStore((s) => s.msgInfoTarget);
  const live = useAppStore((s) =>
    target && s.sel ? s.msgs[s.sel]?.find((m) => m.id === target.id) : undefined,
  );
  const m = live ?? target;
  return m ? <MessageInfoBody message={m} /> : null;
}

function MessageInfoBody({ message }: { message: MessageView }) {
  const { t } = useTranslation();
  const { t: tk } = useTheme();
  const chat = useAppStore((s) => s.chats.find((c) => c.id === s.sel));
  const readReceipts = useAppStore((s) => s.prefs.readReceipts);
  const close = () => appStore.getState().openDialog(null);
  useEscape(close);

  return (
    <Modal t={tk} w={380} onClose={close}>
      <DialogHeader t={tk} title={t('chat:receipt.title')} onClose={close} />
      <div
        data-qa="msginfo-preview"
        style={{
          margin: '12px 16px 4px',
          padding: '8px 10px',
          borderRadius: 9,
          background: tk.input,
          color: tk.text,
          fontSize: 13,
          overflow: 'hidden',
          whiteSpace: 'nowrap',
          textOverflow: 'ellipsis',
          fontFamily: FONT_STACK,
        }}
      >
        {previewText(message, t('chat:viewer.imageFallback'))}
      </div>
      {chat?.group ? (
        <GroupReceipts
          t={tk}
          convId={chat.id}
          message={message}
          minDelivered={chat.minDeliveredSeq}
          minRead={chat.minReadSeq}
        />
      ) : (
        <div style={{ padding: '8px 0 14px', fontFamily: FONT_STACK }}>
          {directReceiptRows(message, readReceipts).map((r) => (
            <div
              key={r.key}
              data-qa={`receipt-${r.key}`}
              data-reached={r.reached}
              style={{
                display: 'flex',
                justifyContent: 'space-between',
                padding: '7px 16px',
                fontSize: 13,
                color: tk.text,
                opacity: r.reached ? 1 : 0.45,
              }}
            >
              <span>{t(`chat:receipt.${r.key}`)}</span>
              <span style={{ color: tk.text2 }}>{r.value}</span>
            </div>
          ))}
        </div>
      )}
    </Modal>
  );
}

function GroupReceipts({
  t: tk,
  convId,
  message,
  minDelivered,
  minRead,
}: {
  t: ThemeTokens;
  convId: string;
  message: MessageView;
  minDelivered?: number;
  minRead?: number;
}) {
  const { t } = useTranslation();
  const avatars = useAvatarMap();
  const [answer, setAnswer] = useState<Receipts | null>(null);
  const hasSeq = typeof message.seq === 'number';
  // Asked again whenever the group's lowest delivered or read position moves.
  useEffect(() => {
    if (!hasSeq) return;
    let live = true;
    deps.api.receipts(convId, message.id).then(
      (a) => live && setAnswer(toReceipts(a)),
      () => live && setAnswer((prev) => prev ?? { readBy: [], deliveredTo: [] }),
    );
    return () => {
      live = false;
    };
  }, [convId, message.id, hasSeq, minDelivered, minRead]);

  const shown = hasSeq ? answer : NO_RECEIPTS;
  if (!shown) {
    return <div style={{ padding: 16, fontSize: 13, color: tk.muted }}>{t('chat:receipt.loading')}</div>;
  }
  const section = (key: 'readByHeading' | 'deliveredToHeading', list: ReceiptPerson[], qa: string) => (
    <div data-qa={qa}>
      <SectionHeading t={tk}>
        {upperUi(t(`chat:receipt.${key}`))} · {list.length}
      </SectionHeading>
      {list.length === 0 ? (
        <div style={{ padding: '2px 16px 6px', fontSize: 13, color: tk.muted }}>—</div>
      ) : (
        list.map((p) => (
          <div
            key={p.userId}
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 8,
              padding: '4px 16px',
              fontSize: 13,
              color: tk.text,
            }}
          >
            <PresenceAvatar
              t={tk}
              size={26}
              userId={p.userId}
              initials={initials(p.name)}
              uri={avatars[p.userId]}
            />
            {p.name}
          </div>
        ))
      )}
    </div>
  );
  return (
    <div style={{ paddingBottom: 12, overflowY: 'auto' }}>
      {section('readByHeading', shown.readBy, 'receipts-read')}
      {section('deliveredToHeading', shown.deliveredTo, 'receipts-delivered')}
    </div>
  );
}
