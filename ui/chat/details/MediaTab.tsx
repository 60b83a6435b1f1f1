// The details panel's shared media, files and links, each list loaded on its first showing.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Download, FileText, Link2, X } from 'lucide-react';
import { isOfficeMime } from '../conversation/bubbleRules';
import { cancelDownload, startDownload, useDownload } from '../../media/downloads';
import { formatBytes, formatListTime, type MessageView } from '../../resources/presenters';
import { clipPreview } from '../../resources/previewText';
import { tipProps } from '../../resources/components';
import { FONT_STACK, useTheme, type ThemeTokens } from '../../resources/theme';
import { appStore, useAppStore } from '../../store';
import { openUrl } from '../shared/services';
import { ProgressLine } from '../shared/ProgressLine';
import { MediaTile } from '../../media/MediaTile';
import { appendUnseen, collectLinks, type GalleryItem } from './gallery';
import { fetchGalleryPage, type GalleryKind } from './services';

export type Segment = 'media' | 'files' | 'links';
const SEGMENTS: { id: Segment; key: string }[] = [
  { id: 'media', key: 'common:detail.segMedia' },
  { id: 'files', key: 'common:detail.segFiles' },
  { id: 'links', key: 'common:detail.segLinks' },
];
const NO_MSGS: MessageView[] = [];

export interface GalleryList {
  items: GalleryItem[] | null;
  cursor: string | null;
  loadingMore: boolean;
  loadMore: () => void;
}

/** One kind's list: first page when `active` first turns true, further pages on demand. */
export function useGallery(convId: string, kind: GalleryKind, active: boolean): GalleryList {
  const [items, setItems] = useState<GalleryItem[] | null>(null);
  const [cursor, setCursor] = useState<string | null>(null);
  const [loadingMore, setLoadingMore] = useState(false);
  const started = useRef(false);
  const running = useRef(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  useEffect(() => {
    if (!active || started.current) return;
    started.current = true;
    fetchGalleryPage(convId, kind).then(
      (page) => {
        if (!live.current) return;
        setItems(page.items);
        setCursor(page.nextCursor);
      },
      // A first page that failed reads as nothing shared.
      () => live.current && setItems([]),
    );
  }, [active, convId, kind]);
  const loadMore = useCallback(() => {
    if (running.current || !cursor) return;
    running.current = true;
    setLoadingMore(true);
    fetchGalleryPage(convId, kind, cursor)
      .then(
        (page) => {
          if (!live.current) return;
          setItems((list) => appendUnseen(list ?? [], page.items));
          setCursor(page.nextCursor);
        },
        () => {},
      )
      .finally(() => {
        running.current = false;
        if (live.current) setLoadingMore(false);
      });
  }, [convId, kind, cursor]);
  return { items, cursor, loadingMore, loadMore };
}

export function FileIcon() {
  const { t: tk } = useTheme();
  return (
    <span
      aria-hidden
      style={{
        width: 30,
        height: 30,
        borderRadius: 7,
        background: tk.brandSubtle,
        color: tk.brand,
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        flexShrink: 0,
      }}
    >
      <FileText size={16} />
    </span>
  );
}

function viewableFile(mime: string): boolean {
  return mime === 'application/pdf' || isOfficeMime(mime) || mime.startsWith('video/');
}

export function GalleryFileRow({ file, last }: { file: GalleryItem; last: boolean }) {
  const { t } = useTranslation();
  const { t: tk } = useTheme();
  const dl = useDownload(file.fileId);
  const viewable = viewableFile(file.mime);
  const status = dl.active
    ? dl.pct !== null
      ? t('common:download.pct', { yuzde: dl.pct })
      : t('common:download.downloading')
    : `${formatBytes(file.sizeBytes)} · ${formatListTime(file.sentAt)}`;
  const download = () => {
    if (dl.active || dl.done) return;
    startDownload(file.fileId, file.name).catch(() =>
      appStore.getState().showToast(t('errors:downloadFailed')),
    );
  };
  const open = () =>
    appStore.getState().setViewer({ fileId: file.fileId, label: file.name, mime: file.mime });
  const iconButton = (label: string, Icon: typeof Check, run?: () => void) => (
    <button
      type="button"
      {...tipProps(label)}
      aria-label={label}
      onClick={(e) => {
        e.stopPropagation();
        run?.();
      }}
      style={{
        border: 'none',
        background: 'transparent',
        color: tk.text2,
        cursor: run ? 'pointer' : 'default',
        display: 'flex',
        padding: 4,
      }}
    >
      <Icon size={16} />
    </button>
  );
  return (
    <div
      data-qa="gallery-file"
      {...tipProps(
        viewable
          ? t(file.mime.startsWith('video/') ? 'common:fileActions.play' : 'common:fileActions.view')
          : undefined,
      )}
      onClick={viewable ? open : undefined}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '8px 0',
        borderBottom: last ? 'none' : `0.5px solid ${tk.border}`,
        cursor: viewable ? 'pointer' : 'default',
      }}
    >
      <FileIcon />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div
          style={{
            fontSize: 13,
            color: tk.text,
            overflow: 'hidden',
            whiteSpace: 'nowrap',
            textOverflow: 'ellipsis',
          }}
        >
          {file.name}
        </div>
        <div style={{ fontSize: 11.5, color: tk.text2 }}>{status}</div>
        {dl.active && <ProgressLine pct={dl.pct} colour={tk.brand} track={tk.border} />}
      </div>
      {dl.done
        ? iconButton(t('common:fileActions.downloaded'), Check)
        : dl.active
          ? iconButton(t('common:fileActions.cancel'), X, () => cancelDownload(file.fileId))
          : iconButton(t('common:fileActions.download'), Download, download)}
    </div>
  );
}

function Note({ t, children }: { t: ThemeTokens; children: string }) {
  return (
    <div style={{ padding: '18px 0', textAlign: 'center', fontSize: 12.5, color: t.muted }}>{children}</div>
  );
}

function MoreRow({ t: tk, list }: { t: ThemeTokens; list: GalleryList }) {
  const { t } = useTranslation();
  if (!list.cursor) return null;
  return (
    <button
      type="button"
      data-qa="load-more"
      onClick={list.loadingMore ? undefined : list.loadMore}
      style={{
        width: '100%',
        marginTop: 8,
        padding: '8px 0',
        border: 'none',
        borderRadius: 8,
        background: tk.input,
        color: tk.brand,
        fontSize: 12.5,
        cursor: 'pointer',
        fontFamily: FONT_STACK,
      }}
    >
      {list.loadingMore ? t('common:loading') : t('common:loadMore')}
    </button>
  );
}

export interface MediaTabProps {
  convId: string;
  segment: Segment;
  onSegment: (segment: Segment) => void;
  media: GalleryList;
  files: GalleryList;
}

export function MediaTab({ convId, segment, onSegment: setSegment, media, files }: MediaTabProps) {
  const { t } = useTranslation();
  const { t: tk } = useTheme();
  const msgs = useAppStore((s) => s.msgs[convId] ?? NO_MSGS);
  const links = segment === 'links' ? collectLinks(msgs) : [];
  const store = appStore.getState();

  let body;
  if (segment === 'media') {
    if (!media.items) body = <Note t={tk}>{t('common:loading')}</Note>;
    else if (!media.items.length) body = <Note t={tk}>{t('common:detail.emptyMedia')}</Note>;
    else
      body = (
        <>
          <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 1fr)', gap: 4 }}>
            {media.items.map((item) => (
              <MediaTile
                key={item.fileId}
                item={item}
                onOpen={() => store.setViewer({ fileId: item.fileId, label: item.name, mime: item.mime })}
              />
            ))}
          </div>
          <MoreRow t={tk} list={media} />
        </>
      );
  } else if (segment === 'files') {
    if (!files.items) body = <Note t={tk}>{t('common:loading')}</Note>;
    else if (!files.items.length) body = <Note t={tk}>{t('common:detail.emptyFiles')}</Note>;
    else
      body = (
        <>
          {files.items.map((f, i, all) => (
            <GalleryFileRow key={f.fileId} file={f} last={i === all.length - 1} />
          ))}
          <MoreRow t={tk} list={files} />
        </>
      );
  } else if (!links.length) body = <Note t={tk}>{t('common:detail.emptyLinks')}</Note>;
  else
    body = links.map((l) => (
      <div
        key={l.key}
        data-qa="link-row"
        role="link"
        tabIndex={0}
        {...tipProps(l.href)}
        onClick={() => openUrl(l.href).catch(() => store.showToast(t('errors:linkOpenFailed')))}
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 8,
          padding: '8px 0',
          cursor: 'pointer',
          borderBottom: `0.5px solid ${tk.border}`,
        }}
      >
        <Link2 size={15} color={tk.brand} />
        <span
          style={{
            flex: 1,
            minWidth: 0,
            fontSize: 12.5,
            color: tk.link,
            overflow: 'hidden',
            whiteSpace: 'nowrap',
            textOverflow: 'ellipsis',
          }}
        >
          {clipPreview(l.url)}
        </span>
        <span style={{ fontSize: 11, color: tk.muted }}>{l.when}</span>
      </div>
    ));

  return (
    <div style={{ padding: '10px 16px', fontFamily: FONT_STACK }}>
      <div
        role="tablist"
        style={{
          display: 'flex',
          gap: 4,
          padding: 3,
          borderRadius: 9,
          background: tk.input,
          marginBottom: 10,
        }}
      >
        {SEGMENTS.map((s) => (
          <button
            key={s.id}
            type="button"
            aria-pressed={segment === s.id}
            onClick={() => setSegment(s.id)}
            style={{
              flex: 1,
              height: 26,
              border: 'none',
              borderRadius: 7,
              fontSize: 12,
              cursor: 'pointer',
              fontFamily: FONT_STACK,
              background: segment === s.id ? tk.win : 'transparent',
              color: segment === s.id ? tk.text : tk.text2,
            }}
          >
            {t(s.key)}
          </button>
        ))}
      </div>
      {body}
    </div>
  );
}
