// The media viewer: a full-window overlay showing one attachment (a zoomable picture with its
// conversation's other pictures, a PDF, an Office document as its PDF rendition, or a streamed
// video) with forward, download and delete.
import { useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronLeft, ChevronRight, Download, Forward, Trash2, X } from 'lucide-react';
import type { MessageView } from '../resources/presenters';
import { formatBytes } from '../resources/presenters';
import { useAppStore } from '../store';
import { startDownload, useDownload } from './downloads';
import { viewerKind, type ViewerKind } from './fileRules';
import { useFileUrl, useOfficePdf, useVideoStream } from './hooks';
import { ZoomStage } from './ZoomStage';
import { tipProps } from '../resources/components';

export const BARS_HIDE_MS = 3000;

export interface ViewerRecord {
  fileId: string;
  color?: string;
  label?: string;
  msgId?: string;
  mime?: string;
}

export interface PictureEntry {
  fileId: string;
  label?: string;
  msgId: string;
  color: string;
}

const NO_MSGS: MessageView[] = [];

export function picturesOf(msgs: readonly MessageView[]): PictureEntry[] {
  return msgs.flatMap((m) =>
    m.img ? [{ fileId: m.img.fileId, label: m.img.label, msgId: m.id, color: m.img.color }] : [],
  );
}

/** The neighbour of the picture at index i, wrapping around at both ends. */
export function neighbour<T>(list: readonly T[], i: number, step: 1 | -1): T {
  return list[(i + step + list.length) % list.length];
}

function recordOf(raw: Record<string, unknown> | null): ViewerRecord | null {
  if (!raw || typeof raw.fileId !== 'string') return null;
  const text = (v: unknown) => (typeof v === 'string' ? v : undefined);
  return {
    fileId: raw.fileId,
    color: text(raw.color),
    label: text(raw.label),
    msgId: text(raw.msgId),
    mime: text(raw.mime),
  };
}

const DELETE_KEYS: Record<ViewerKind, [string, string, string]> = {
  office: ['chat:viewer.delFileTitle', 'chat:viewer.delFileBody', 'chat:viewer.delFileAction'],
  pdf: ['chat:viewer.delFileTitle', 'chat:viewer.delFileBody', 'chat:viewer.delFileAction'],
  video: ['chat:viewer.delVideoTitle', 'chat:viewer.delVideoBody', 'chat:viewer.delVideoAction'],
  picture: ['chat:viewer.delImageTitle', 'chat:viewer.delImageBody', 'chat:viewer.delImageAction'],
};

const DEFAULT_NAME: Record<ViewerKind, string> = {
  pdf: 'chat:viewer.fileDefaultPdf',
  video: 'chat:viewer.videoDefault',
  office: 'chat:viewer.docDefault',
  picture: 'chat:viewer.imageDefault',
};

export function MediaViewer() {
  const raw = useAppStore((s) => s.viewer);
  const record = useMemo(() => recordOf(raw), [raw]);
  return record ? <ViewerOverlay r={record} /> : null;
}

const BAR_BG = 'rgba(10, 12, 14, 0.72)';
const FG = '#F2F4F5';

function ViewerOverlay({ r }: { r: ViewerRecord }) {
  const { t } = useTranslation(['chat', 'common']);
  const setViewer = useAppStore((s) => s.setViewer);
  const openDialog = useAppStore((s) => s.openDialog);
  const askConfirm = useAppStore((s) => s.askConfirm);
  const deleteMessage = useAppStore((s) => s.deleteMessage);
  const showToast = useAppStore((s) => s.showToast);
  const sel = useAppStore((s) => s.sel);
  const msgs = useAppStore((s) => (s.sel ? (s.msgs[s.sel] ?? NO_MSGS) : NO_MSGS));

  const kind = viewerKind(r.mime);
  const video = useVideoStream(kind === 'video' ? r.fileId : undefined, r.mime);
  const fileUrl = useFileUrl(kind === 'picture' || kind === 'pdf' ? r.fileId : undefined, r.mime);
  const office = useOfficePdf(r.fileId, kind === 'office');
  const dl = useDownload(r.fileId);

  const [videoError, setVideoError] = useState(false);
  useEffect(() => setVideoError(false), [r.fileId]);
  const videoFailed = video.failed || videoError;

  const [barsShown, setBarsShown] = useState(true);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const picture = kind === 'picture';
  const armHide = () => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
    hideTimer.current = picture ? setTimeout(() => setBarsShown(false), BARS_HIDE_MS) : null;
  };
  useEffect(() => {
    setBarsShown(true);
    armHide();
    return () => {
      if (hideTimer.current) clearTimeout(hideTimer.current);
    };
    // Re-armed only when the kind changes.
  }, [picture]);
  const onMove = () => {
    if (!picture) return;
    setBarsShown(true);
    armHide();
  };
  const bars = !picture || barsShown;

  const close = () => setViewer(null);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setViewer(null);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [setViewer]);
  const onBackdrop = (e: MouseEvent) => {
    if ((e.target as HTMLElement).dataset?.backdrop !== undefined) close();
  };

  const label = r.label || t('chat:viewer.imageFallback');
  const msg = r.msgId ? msgs.find((m) => m.id === r.msgId) : undefined;
  const canForward = !!r.msgId && typeof msg?.seq === 'number';
  const canDelete = !!r.msgId && !!sel;

  const download = () => {
    if (dl.active || dl.done) return;
    startDownload(r.fileId, r.label || t(DEFAULT_NAME[kind])).catch(() =>
      showToast(t('chat:toast.downloadFailed')),
    );
  };
  const forward = () => {
    if (!canForward || !r.msgId) return;
    setViewer(null);
    openDialog('forward', { srcMsgId: r.msgId, label });
  };
  const remove = () => {
    const msgId = r.msgId;
    if (!canDelete || !msgId) return;
    const [title, body, actionLabel] = DELETE_KEYS[kind];
    setViewer(null);
    askConfirm({
      title: t(title),
      body: t(body),
      actionLabel: t(actionLabel),
      onConfirm: () => deleteMessage(msgId),
    });
  };

  const pictures = useMemo(() => (picture ? picturesOf(msgs) : []), [picture, msgs]);
  const at = r.msgId ? pictures.findIndex((p) => p.msgId === r.msgId) : -1;
  const navigable = at >= 0 && pictures.length >= 2;
  const go = (step: 1 | -1) => {
    const p = neighbour(pictures, at, step);
    setViewer({ fileId: p.fileId, color: p.color, label: p.label, msgId: p.msgId });
  };

  const downloadOffer = (text: string, busyText: string) =>
    !dl.done && (
      <button type="button" className="viewerPanelDownload" style={panelButton} onClick={download}>
        {dl.active ? busyText : text}
      </button>
    );

  let content;
  if (kind === 'office') {
    if (office.state === 'ready' && office.url) {
      content = <iframe aria-label={r.label || t('chat:viewer.docFallback')} src={office.url} style={frame} />;
    } else if (office.state === 'loading') {
      content = <Panel title={t('chat:viewer.docPreparing')} />;
    } else {
      const unavailable = office.state === 'unavailable';
      content = (
        <Panel
          title={t(unavailable ? 'chat:viewer.docUnavailable' : 'chat:viewer.docFailed')}
          sub={t(unavailable ? 'chat:viewer.docUnavailableSub' : 'chat:viewer.docFailedSub')}
        >
          {downloadOffer(t('chat:viewer.download'), t('chat:viewer.downloadingEllipsis'))}
        </Panel>
      );
    }
  } else if (kind === 'pdf') {
    content = fileUrl ? (
      <iframe aria-label={r.label || t('chat:viewer.pdfFallback')} src={fileUrl} style={frame} />
    ) : (
      <Panel title={t('chat:viewer.pdfLoading')} />
    );
  } else if (kind === 'video') {
    if (videoFailed) {
      content = (
        <Panel title={t('chat:viewer.videoNoPreview')} sub={t('chat:viewer.videoNoPreviewSub')}>
          {downloadOffer('İndir', 'İndiriliyor…')}
        </Panel>
      );
    } else if (video.url) {
      content = (
        <video
          src={video.url}
          controls
          autoPlay
          onError={() => setVideoError(true)}
          style={{ maxWidth: 'min(880px, 82vw)', maxHeight: '76vh', borderRadius: 8, background: '#000' }}
        />
      );
    } else {
      content = <Panel title={t('chat:viewer.videoLoading')} />;
    }
  } else if (fileUrl) {
    content = (
      <ZoomStage
        src={fileUrl}
        alt={label}
        title={barsShown ? t('chat:viewer.tapHide') : t('chat:viewer.tapShow')}
        resetKey={r.fileId || r.msgId || ''}
        onClick={() => setBarsShown((v) => !v)}
      />
    );
  } else {
    content = (
      <div
        className="viewerPlaceholder"
        style={{ width: 'min(60vw, 640px)', height: '50vh', borderRadius: 10, background: r.color ?? '#555' }}
      />
    );
  }

  const pct = dl.pct;
  const loaded = dl.entry?.loaded ?? 0;
  const total = dl.entry?.total ?? null;

  return (
    <div
      className="mediaViewer"
      role="dialog"
      aria-modal
      aria-label={label}
      data-backdrop=""
      data-kind={kind}
      onMouseDown={onBackdrop}
      onMouseMove={onMove}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 60,
        background: 'rgba(0, 0, 0, 0.88)',
        display: 'flex',
        flexDirection: 'column',
        color: FG,
      }}
    >
      <div
        className="viewerTop"
        style={{ ...barStyle, visibility: bars ? 'visible' : 'hidden', justifyContent: 'space-between' }}
      >
        <span style={{ fontWeight: 600, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          {label}
        </span>
        <button
          type="button"
          style={iconButton}
          aria-label={t('common:close')}
          {...tipProps(t('common:close'))}
          onClick={close}
        >
          <X size={20} />
        </button>
      </div>
      <div
        data-backdrop=""
        style={{
          flex: 1,
          position: 'relative',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          minHeight: 0,
        }}
      >
        {content}
        {navigable && bars && (
          <>
            <button
              type="button"
              className="viewerPrev"
              aria-label={t('common:back')}
              style={{ ...arrow, left: 16 }}
              onClick={() => go(-1)}
            >
              <ChevronLeft size={26} />
            </button>
            <button
              type="button"
              className="viewerNext"
              aria-label={t('common:next')}
              style={{ ...arrow, right: 16 }}
              onClick={() => go(1)}
            >
              <ChevronRight size={26} />
            </button>
          </>
        )}
      </div>
      <div className="viewerBottom" style={{ ...barStyle, visibility: bars ? 'visible' : 'hidden', gap: 10 }}>
        {dl.active && (
          <div
            className="viewerProgress"
            style={{ display: 'flex', alignItems: 'center', gap: 8, flex: 1, minWidth: 0 }}
          >
            <div
              style={{
                flex: 1,
                height: 3,
                borderRadius: 2,
                background: 'rgba(255,255,255,0.2)',
                overflow: 'hidden',
              }}
            >
              <div style={{ width: `${pct ?? 0}%`, height: '100%', background: FG }} />
            </div>
            <span style={{ fontSize: 12, whiteSpace: 'nowrap' }}>
              {`${pct !== null ? `%${pct} · ` : ''}${formatBytes(loaded)}${total !== null ? ` / ${formatBytes(total)}` : ''}`}
            </span>
            <button type="button" style={textButton} onClick={dl.cancel}>
              {t('chat:viewer.cancelDownload')}
            </button>
          </div>
        )}
        <div style={{ marginLeft: 'auto', display: 'flex', gap: 6 }}>
          <button type="button" style={dim(!canForward)} disabled={!canForward} onClick={forward}>
            <Forward size={16} /> {t('chat:action.forward')}
          </button>
          <button
            type="button"
            className="viewerDownload"
            style={dim(dl.active || dl.done)}
            disabled={dl.active || dl.done}
            onClick={download}
          >
            <Download size={16} />{' '}
            {dl.done
              ? t('chat:file.downloaded')
              : dl.active
                ? t('chat:viewer.downloading')
                : t('chat:viewer.download')}
          </button>
          <button type="button" style={dim(!canDelete)} disabled={!canDelete} onClick={remove}>
            <Trash2 size={16} /> {t('chat:action.delete')}
          </button>
        </div>
      </div>
    </div>
  );
}

function Panel({ title, sub, children }: { title: string; sub?: string; children?: React.ReactNode }) {
  return (
    <div className="viewerPanel" style={{ textAlign: 'center', maxWidth: 420, padding: 24 }}>
      <div style={{ fontWeight: 600, fontSize: 16 }}>{title}</div>
      {sub && <div style={{ fontSize: 13, opacity: 0.8, marginTop: 6 }}>{sub}</div>}
      {children && <div style={{ marginTop: 14 }}>{children}</div>}
    </div>
  );
}

const barStyle = {
  display: 'flex',
  alignItems: 'center',
  padding: '10px 16px',
  background: BAR_BG,
  minHeight: 44,
} as const;

const iconButton = {
  border: 'none',
  background: 'none',
  color: FG,
  cursor: 'pointer',
  display: 'inline-flex',
  padding: 4,
} as const;

const textButton = {
  border: 'none',
  borderRadius: 6,
  background: 'rgba(255,255,255,0.1)',
  color: FG,
  cursor: 'pointer',
  display: 'inline-flex',
  alignItems: 'center',
  gap: 5,
  padding: '5px 10px',
  fontSize: 13,
} as const;

const dim = (off: boolean) => ({
  ...textButton,
  opacity: off ? 0.4 : 1,
  cursor: off ? 'default' : 'pointer',
});

const panelButton = { ...textButton, background: '#F2F4F5', color: '#111' } as const;

const arrow = {
  position: 'absolute',
  top: '50%',
  transform: 'translateY(-50%)',
  width: 44,
  height: 44,
  borderRadius: 22,
  border: 'none',
  background: BAR_BG,
  color: FG,
  cursor: 'pointer',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
} as const;

const frame = {
  width: 'min(1000px, 92vw)',
  height: '100%',
  border: 'none',
  background: '#fff',
  borderRadius: 6,
} as const;
