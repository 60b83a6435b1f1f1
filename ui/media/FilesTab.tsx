// The tab of shared files: every file shared with the user, page by page from the server and
// filtered by kind and name, plus this computer's download history.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, File as FileIcon, Search, User, Users, X } from 'lucide-react';
import { Virtuoso } from 'react-virtuoso';
import { IS_MAC } from '../app/platform';
import { colorFor, formatBytes, formatListTime } from '../resources/presenters';
import { useTheme, type ThemeTokens } from '../resources/theme';
import { useAppStore } from '../store';
import { deps } from '../store/deps';
import {
  readDownloadHistory,
  revealInFolder,
  startDownload,
  subscribeDownloadHistory,
  useDownload,
  type DownloadHistoryEntry,
} from './downloads';
import { appendPage, filterDownloads, opensInViewer, serverFilesOf, type ServerFile } from './fileRules';
import { MediaTile } from './MediaTile';

export type FilesChip = 'all' | 'media' | 'file' | 'downloads';
export const SEARCH_DEBOUNCE_MS = 300;
export const FILES_PAGE_SIZE = 50;

export const filesTabDeps = {
  // The first page has no cursor, and the REST client would send a null as the text "null".
  meFiles: (type: string, cursor: string | null, limit: number, q?: string) =>
    deps.api.meFiles(type, cursor ?? undefined, limit, q),
  isMac: IS_MAC,
};

interface ListState {
  items: ServerFile[] | null;
  cursor: string | null;
  failed: boolean;
  loadingMore: boolean;
}

const EMPTY_LIST: ListState = { items: null, cursor: null, failed: false, loadingMore: false };

function useServerFiles(chip: FilesChip, query: string | undefined) {
  const [list, setList] = useState<ListState>(EMPTY_LIST);
  const [attempt, setAttempt] = useState(0);
  const generation = useRef(0);
  const busy = useRef(false);

  useEffect(() => {
    if (chip === 'downloads') return;
    generation.current += 1;
    const gen = generation.current;
    busy.current = true;
    setList(EMPTY_LIST);
    filesTabDeps.meFiles(chip, null, FILES_PAGE_SIZE, query).then(
      (page) => {
        if (gen !== generation.current) return;
        busy.current = false;
        setList({
          items: serverFilesOf(page?.items),
          cursor: page?.nextCursor ?? null,
          failed: false,
          loadingMore: false,
        });
      },
      () => {
        if (gen !== generation.current) return;
        busy.current = false;
        setList({ items: [], cursor: null, failed: true, loadingMore: false });
      },
    );
  }, [chip, query, attempt]);

  const more = useCallback(() => {
    if (chip === 'downloads' || busy.current) return;
    const gen = generation.current;
    const cursor = list.cursor;
    if (!cursor || list.items === null) return;
    busy.current = true;
    setList((l) => ({ ...l, loadingMore: true }));
    filesTabDeps.meFiles(chip, cursor, FILES_PAGE_SIZE, query).then(
      (page) => {
        if (gen !== generation.current) return;
        busy.current = false;
        setList((l) => ({
          ...l,
          items: appendPage(l.items ?? [], serverFilesOf(page?.items)),
          cursor: page?.nextCursor ?? null,
          loadingMore: false,
        }));
      },
      () => {
        if (gen !== generation.current) return;
        busy.current = false;
        setList((l) => ({ ...l, loadingMore: false }));
      },
    );
  }, [chip, query, list.cursor, list.items]);

  const reload = useCallback(() => setAttempt((n) => n + 1), []);
  return { list, more, reload };
}

function useToast() {
  const showToast = useAppStore((s) => s.showToast);
  return showToast;
}

function ServerRow({ file, tokens }: { file: ServerFile; tokens: ThemeTokens }) {
  const { t } = useTranslation(['common', 'errors']);
  const setViewer = useAppStore((s) => s.setViewer);
  const jumpToFileMessage = useAppStore((s) => s.jumpToFileMessage);
  const showToast = useToast();
  const dl = useDownload(file.fileId);
  const viewable = opensInViewer(file.mime);
  const visual = file.mime.startsWith('image/') || file.mime.startsWith('video/');

  const download = () => {
    startDownload(file.fileId, file.name).catch(() => showToast(t('errors:downloadFailed')));
  };
  const open = () => {
    if (file.mime.startsWith('image/')) {
      setViewer({ fileId: file.fileId, color: colorFor(file.fileId), label: file.name });
    } else if (viewable) {
      setViewer({ fileId: file.fileId, color: colorFor(file.fileId), label: file.name, mime: file.mime });
    } else if (!dl.active && !dl.done) {
      download();
    }
  };
  const action = () => {
    if (viewable) open();
    else if (dl.active) dl.cancel();
    else if (dl.done && dl.entry?.path) {
      void revealInFolder(dl.entry.path).then((r) => {
        if (r !== 'ok') showToast(t('errors:revealFailed'));
      });
    } else download();
  };
  const actionLabel = viewable
    ? t('common:fileActions.open')
    : dl.active
      ? t('common:fileActions.cancel')
      : dl.done
        ? filesTabDeps.isMac
          ? t('common:fileActions.revealMac')
          : t('common:fileActions.revealWin')
        : t('common:fileActions.download');
  const second = dl.active
    ? dl.pct !== null
      ? t('common:download.pctSize', { yuzde: dl.pct, boyut: formatBytes(file.sizeBytes) })
      : t('common:download.size', { boyut: formatBytes(dl.entry?.loaded ?? 0) })
    : [formatBytes(file.sizeBytes), formatListTime(file.sentAt)].filter(Boolean).join(' · ');
  const group = file.conversationType === 'group';

  return (
    <div
      className="filesRow"
      data-file={file.fileId}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 12,
        padding: '8px 12px',
        borderBottom: `1px solid ${tokens.border}`,
      }}
    >
      {visual && <MediaTile item={file} onOpen={open} size={44} />}
      <div
        role="button"
        tabIndex={0}
        className="filesOpen"
        onClick={open}
        onKeyDown={(e) => {
          if (e.key === 'Enter') open();
        }}
        style={{ display: 'flex', alignItems: 'center', gap: 12, flex: 1, minWidth: 0, cursor: 'pointer' }}
      >
        {!visual && (
          <div style={{ width: 44, display: 'flex', justifyContent: 'center', color: tokens.text2 }}>
            <FileIcon size={26} />
          </div>
        )}
        <div style={{ flex: 1, minWidth: 0 }}>
          <div
            style={{
              fontWeight: 600,
              color: tokens.text,
              overflow: 'hidden',
              textOverflow: 'ellipsis',
              whiteSpace: 'nowrap',
            }}
          >
            {file.name}
          </div>
          <div className="filesMeta" style={{ fontSize: 12, color: tokens.text2 }}>
            {second}
          </div>
          {dl.active && (
            <div
              role="progressbar"
              style={{
                height: 3,
                marginTop: 4,
                borderRadius: 2,
                background: tokens.border,
                overflow: 'hidden',
              }}
            >
              <div style={{ width: `${dl.pct ?? 0}%`, height: '100%', background: tokens.brand }} />
            </div>
          )}
        </div>
      </div>
      <button
        type="button"
        className="filesChat"
        onClick={() =>
          void jumpToFileMessage({ convId: file.conversationId, fileId: file.fileId, sharedAt: file.sentAt })
        }
        style={{
          display: 'inline-flex',
          alignItems: 'center',
          gap: 4,
          border: `1px solid ${tokens.border}`,
          borderRadius: 12,
          padding: '2px 8px',
          fontSize: 12,
          background: 'none',
          color: tokens.text2,
          cursor: 'pointer',
          maxWidth: 200,
          overflow: 'hidden',
          whiteSpace: 'nowrap',
        }}
      >
        {group ? <Users size={12} /> : <User size={12} />}
        {t('common:files.goToChat', { sohbet: file.conversationName })}
      </button>
      <button
        type="button"
        className="filesAction"
        onClick={action}
        style={{
          border: 'none',
          borderRadius: 6,
          padding: '5px 10px',
          background: tokens.brandSubtle,
          color: tokens.brand,
          cursor: 'pointer',
          fontSize: 12,
          fontWeight: 600,
        }}
      >
        {actionLabel}
      </button>
    </div>
  );
}

function DownloadRow({ entry, tokens }: { entry: DownloadHistoryEntry; tokens: ThemeTokens }) {
  const { t } = useTranslation(['common', 'errors']);
  const showToast = useToast();
  const missing = !!entry.missing;
  const reveal = () => {
    if (missing) return;
    void revealInFolder(entry.path).then((r) => {
      if (r === 'missing') showToast(t('errors:revealMissing'));
      else if (r === 'error') showToast(t('errors:revealFailed'));
    });
  };
  return (
    <div
      className="downloadRow"
      role="button"
      tabIndex={missing ? -1 : 0}
      aria-disabled={missing || undefined}
      onClick={reveal}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 12,
        padding: '8px 12px',
        borderBottom: `1px solid ${tokens.border}`,
        opacity: missing ? 0.5 : 1,
        cursor: missing ? 'default' : 'pointer',
      }}
    >
      <div style={{ width: 44, display: 'flex', justifyContent: 'center', color: tokens.text2 }}>
        {missing ? <AlertTriangle size={22} color={tokens.away} /> : <FileIcon size={26} />}
      </div>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontWeight: 600, color: tokens.text, overflow: 'hidden', textOverflow: 'ellipsis' }}>
          {entry.name}
        </div>
        <div style={{ fontSize: 12, color: tokens.text2 }}>
          {missing ? t('common:files.downloadsMissing') : formatListTime(entry.at)}
        </div>
      </div>
    </div>
  );
}

function Empty({ title, hint, tokens }: { title: string; hint?: string; tokens: ThemeTokens }) {
  return (
    <div className="filesEmpty" style={{ padding: '48px 16px', textAlign: 'center', color: tokens.text2 }}>
      <div style={{ fontWeight: 600, color: tokens.text }}>{title}</div>
      {hint && <div style={{ fontSize: 13, marginTop: 6 }}>{hint}</div>}
    </div>
  );
}

export function FilesTab() {
  const { t } = useTranslation(['common']);
  const { t: tokens } = useTheme();
  const [chip, setChip] = useState<FilesChip>('all');
  const [search, setSearch] = useState('');
  const [query, setQuery] = useState<string | undefined>(undefined);
  const { list, more, reload } = useServerFiles(chip, query);
  const history = useSyncExternalStore(subscribeDownloadHistory, readDownloadHistory);

  useEffect(() => {
    const id = setTimeout(() => setQuery(search.trim() || undefined), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(id);
  }, [search]);

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape' && search) {
      e.stopPropagation();
      e.preventDefault();
      setSearch('');
    }
  };

  const chips: [FilesChip, string][] = [
    ['all', t('common:files.chipAll')],
    ['media', t('common:files.chipMedia')],
    ['file', t('common:files.chipFile')],
    ['downloads', t('common:files.chipDownloads')],
  ];

  let body;
  if (chip === 'downloads') {
    const shown = filterDownloads(history, search);
    body =
      shown.length === 0 ? (
        search.trim() ? (
          <Empty title={t('common:files.searchEmpty', { sorgu: search.trim() })} tokens={tokens} />
        ) : (
          <Empty
            title={t('common:files.downloadsEmpty')}
            hint={t('common:files.downloadsEmptyHint')}
            tokens={tokens}
          />
        )
      ) : (
        <Virtuoso
          style={{ flex: 1 }}
          data={shown}
          computeItemKey={(_i, e) => e.path}
          increaseViewportBy={{ top: 200, bottom: 400 }}
          itemContent={(_i, e) => <DownloadRow entry={e} tokens={tokens} />}
        />
      );
  } else if (list.items === null) {
    body = <Empty title={t('common:loading')} tokens={tokens} />;
  } else if (list.failed && list.items.length === 0) {
    body = (
      <div className="filesEmpty" style={{ padding: '48px 16px', textAlign: 'center', color: tokens.text2 }}>
        <div style={{ fontWeight: 600, color: tokens.text }}>{t('common:files.loadFailed')}</div>
        <button
          type="button"
          onClick={reload}
          style={{
            marginTop: 10,
            border: 'none',
            borderRadius: 6,
            padding: '6px 14px',
            background: tokens.brand,
            color: tokens.onBrand,
            cursor: 'pointer',
          }}
        >
          {t('common:retry')}
        </button>
      </div>
    );
  } else if (list.items.length === 0) {
    body = query ? (
      <Empty
        title={t('common:files.searchEmpty', { sorgu: query })}
        hint={t('common:files.searchEmptyHint')}
        tokens={tokens}
      />
    ) : (
      <Empty
        title={
          chip === 'media'
            ? t('common:files.emptyMedia')
            : chip === 'file'
              ? t('common:files.emptyFile')
              : t('common:files.emptyAll')
        }
        hint={t('common:files.emptyHint')}
        tokens={tokens}
      />
    );
  } else {
    const loadingMore = list.loadingMore;
    body = (
      <Virtuoso
        style={{ flex: 1 }}
        data={list.items}
        computeItemKey={(_i, f) => f.fileId}
        increaseViewportBy={{ top: 200, bottom: 400 }}
        endReached={more}
        itemContent={(_i, f) => <ServerRow file={f} tokens={tokens} />}
        components={{
          Footer: () =>
            loadingMore ? (
              <div style={{ padding: 12, textAlign: 'center', color: tokens.text2 }}>
                {t('common:loading')}
              </div>
            ) : null,
        }}
      />
    );
  }

  return (
    <div
      className="filesTab"
      style={{
        flex: 1,
        minWidth: 0,
        height: '100%',
        display: 'flex',
        justifyContent: 'center',
        background: tokens.chat,
      }}
    >
      <div style={{ width: '100%', maxWidth: 920, display: 'flex', flexDirection: 'column', minHeight: 0 }}>
        <div style={{ padding: '18px 16px 10px' }}>
          <h2 style={{ margin: 0, fontSize: 20, color: tokens.text }}>{t('common:files.title')}</h2>
          <div style={{ fontSize: 13, color: tokens.text2, marginTop: 4 }}>{t('common:files.subtitle')}</div>
          <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginTop: 12, flexWrap: 'wrap' }}>
            {chips.map(([id, label]) => (
              <button
                key={id}
                type="button"
                aria-pressed={chip === id}
                onClick={() => setChip(id)}
                style={{
                  border: `1px solid ${chip === id ? tokens.brand : tokens.border}`,
                  borderRadius: 14,
                  padding: '4px 12px',
                  fontSize: 13,
                  cursor: 'pointer',
                  background: chip === id ? tokens.brand : tokens.surface,
                  color: chip === id ? tokens.onBrand : tokens.text,
                }}
              >
                {label}
              </button>
            ))}
            <div
              style={{
                marginLeft: 'auto',
                display: 'flex',
                alignItems: 'center',
                gap: 6,
                background: tokens.input,
                borderRadius: 8,
                padding: '4px 8px',
                minWidth: 220,
              }}
            >
              <Search size={14} color={tokens.muted} />
              <input
                value={search}
                placeholder={t('common:files.searchPlaceholder')}
                aria-label={t('common:files.searchPlaceholder')}
                onChange={(e) => setSearch(e.target.value)}
                onKeyDown={onKey}
                style={{ flex: 1, border: 'none', outline: 'none', background: 'none', color: tokens.text }}
              />
              {search && (
                <button
                  type="button"
                  className="filesClear"
                  aria-label={t('common:close')}
                  onClick={() => setSearch('')}
                  style={{ border: 'none', background: 'none', cursor: 'pointer', color: tokens.muted }}
                >
                  <X size={14} />
                </button>
              )}
            </div>
          </div>
        </div>
        <div
          style={{
            flex: 1,
            minHeight: 0,
            display: 'flex',
            flexDirection: 'column',
            background: tokens.surface,
          }}
        >
          {body}
        </div>
      </div>
    </div>
  );
}
