// Files staged for the conversation, with a preview of the selected one. Attachments already sent
// show their progress, with the cross that takes them back, in their own message bubble only.
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { File as FileIcon, X } from 'lucide-react';
import { formatBytes, type ChatItem } from '../../resources/presenters';
import { useTheme } from '../../resources/theme';
import { appStore, useAppStore } from '../../store';
import { composerMedia } from './composerMedia';
import { tipProps } from '../../resources/components';

interface Staged {
  name: string;
  size: number;
  type: string;
}

const asStaged = (f: unknown): Staged => {
  const r = (f ?? {}) as Partial<Staged>;
  return { name: String(r.name ?? ''), size: Number(r.size ?? 0), type: String(r.type ?? '') };
};

const extension = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1) : '';
};

const NO_FILES: unknown[] = [];

export interface AttachmentStripProps {
  chat: ChatItem;
  /** Not read: the composer still hands over its sent ids, whose progress is the bubble's. */
}

export function AttachmentStrip({ chat }: AttachmentStripProps) {
  const { t } = useTranslation();
  const { t: tokens } = useTheme();
  const files = useAppStore((s) => (s.pendingAttach?.convId === chat.id ? s.pendingAttach.files : NO_FILES));
  const [selected, setSelected] = useState(0);
  const urls = useMemo(
    () =>
      files.map((f) => {
        const kind = composerMedia.attachmentKind(asStaged(f));
        return kind !== 'other' && f instanceof Blob ? URL.createObjectURL(f) : null;
      }),
    [files],
  );
  useEffect(() => () => urls.forEach((u) => u && URL.revokeObjectURL(u)), [urls]);

  if (files.length === 0) return null;

  const index = Math.min(selected, Math.max(0, files.length - 1));
  const current = files.length ? asStaged(files[index]) : null;
  const kind = current ? composerMedia.attachmentKind(current) : 'other';
  const ext = current ? extension(current.name).toUpperCase() : '';
  const url = urls[index];
  return (
    <div className="attachStrip" style={{ padding: '8px 12px', borderTop: `1px solid ${tokens.border}` }}>
      {current && (
        <div className="attachPreview" style={{ marginBottom: 8 }}>
          {kind === 'image' && url && (
            <img src={url} alt="" style={{ maxHeight: 220, maxWidth: '100%', borderRadius: 8 }} />
          )}
          {kind === 'video' && url && (
            <video src={url} controls preload="metadata" style={{ maxHeight: 220, maxWidth: '100%' }} />
          )}
          {kind === 'pdf' && url && (
            <iframe src={url} aria-label={current.name} style={{ width: '100%', height: 220, border: 'none' }} />
          )}
          {(kind === 'other' || !url) && (
            // The extension sits on the file sign, so it does not read as part of the note beside it.
            <div style={{ display: 'flex', alignItems: 'center', gap: 10, marginBottom: 6 }}>
              <div
                className="fileSign"
                style={{
                  width: 44,
                  height: 52,
                  borderRadius: 8,
                  border: `1px solid ${tokens.border}`,
                  display: 'flex',
                  flexDirection: 'column',
                  alignItems: 'center',
                  justifyContent: 'center',
                  gap: 3,
                  color: tokens.text2,
                }}
              >
                <FileIcon size={20} />
                {ext && <span style={{ fontSize: 9.5, fontWeight: 700, letterSpacing: 0.3 }}>{ext}</span>}
              </div>
              <span className="noPreview" style={{ fontSize: 12, color: tokens.muted }}>
                {t('chat:attach.noPreview')}
              </span>
            </div>
          )}
          <div style={{ fontSize: 12.5, fontWeight: 600, color: tokens.text }}>{current.name}</div>
          <div style={{ fontSize: 11.5, color: tokens.muted }}>
            {[formatBytes(current.size), ext].filter(Boolean).join(' · ')}
          </div>
        </div>
      )}
      <div style={{ display: 'flex', gap: 8, overflowX: 'auto' }}>
        {files.map((f, i) => {
          const s = asStaged(f);
          return (
            <div
              key={`${s.name}:${String(i)}`}
              className="stagedCard"
              onClick={() => setSelected(i)}
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 6,
                padding: '4px 8px',
                borderRadius: 8,
                cursor: 'pointer',
                border: `1px solid ${i === index ? tokens.brand : tokens.border}`,
                fontSize: 11.5,
                color: tokens.text,
              }}
            >
              {urls[i] && composerMedia.attachmentKind(s) === 'image' ? (
                <img
                  src={urls[i] ?? undefined}
                  alt=""
                  style={{ width: 28, height: 28, objectFit: 'cover', borderRadius: 4 }}
                />
              ) : (
                <FileIcon size={18} />
              )}
              <span
                style={{ maxWidth: 120, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
              >
                {s.name}
              </span>
              <span style={{ color: tokens.muted }}>{formatBytes(s.size)}</span>
              <button
                type="button"
                {...tipProps(t('chat:action.remove'))}
                aria-label={t('chat:attach.removeFile')}
                onClick={(e) => {
                  e.stopPropagation();
                  appStore.getState().removeAttach(i);
                }}
                style={{
                  border: 'none',
                  background: 'none',
                  cursor: 'pointer',
                  color: tokens.muted,
                  padding: 0,
                }}
              >
                <X size={13} />
              </button>
            </div>
          );
        })}
      </div>
    </div>
  );
}
