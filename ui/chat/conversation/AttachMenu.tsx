// The pop-up above the input row: send files, send photos and videos, make a task.
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { useTheme } from '../../resources/theme';
import { appStore, isTasksEnabled, useAppStore } from '../../store';
import { composerMedia } from './composerMedia';

export function AttachMenu({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const { t: tokens } = useTheme();
  const tasksOn = useAppStore((s) => isTasksEnabled(s.tenant?.policies));
  const ref = useRef<HTMLDivElement>(null);
  const anyFile = useRef<HTMLInputElement>(null);
  const media = useRef<HTMLInputElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) closeRef.current();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, []);

  const store = appStore.getState();
  const chosen = (onlyMedia: boolean) => (e: React.ChangeEvent<HTMLInputElement>) => {
    const files = [...(e.target.files ?? [])];
    e.target.value = '';
    onClose();
    if (files.length === 0) return;
    if (!onlyMedia) {
      store.queueAttach(files);
      return;
    }
    const isMedia = (f: File) => {
      const kind = composerMedia.attachmentKind(f);
      return kind === 'image' || kind === 'video';
    };
    const rest = files.filter((f) => !isMedia(f)).length;
    if (rest > 0) store.showToast(t('errors:attachMediaOnly', { count: rest }));
    const ok = files.filter(isMedia);
    if (ok.length) store.queueAttach(ok);
  };
  const row = (title: string, sub: string, onClick: () => void) => (
    <button
      type="button"
      role="menuitem"
      onClick={onClick}
      style={{
        display: 'block',
        width: '100%',
        textAlign: 'left',
        padding: '8px 12px',
        border: 'none',
        background: 'none',
        cursor: 'pointer',
        color: tokens.text,
      }}
    >
      <div style={{ fontSize: 13, fontWeight: 600 }}>{title}</div>
      <div style={{ fontSize: 11.5, color: tokens.muted }}>{sub}</div>
    </button>
  );
  return (
    <div
      ref={ref}
      role="menu"
      className="attachMenu"
      style={{
        position: 'absolute',
        bottom: '100%',
        left: 12,
        marginBottom: 6,
        width: 260,
        background: tokens.surface,
        border: `1px solid ${tokens.border}`,
        borderRadius: 10,
        boxShadow: '0 6px 20px rgba(0,0,0,0.15)',
        zIndex: 20,
      }}
    >
      <input ref={anyFile} type="file" multiple hidden onChange={chosen(false)} />
      <input ref={media} type="file" multiple hidden accept="image/*,video/*" onChange={chosen(true)} />
      {row(t('chat:attach.file'), t('chat:attach.fileSub'), () => anyFile.current?.click())}
      {row(t('chat:attach.image'), t('chat:attach.imageSub'), () => media.current?.click())}
      {tasksOn &&
        row(t('chat:tasks.makeTask'), t('chat:tasks.attachSub'), () => {
          onClose();
          store.newTaskForSelected({ x: 14, y: Math.max(80, window.innerHeight - 420) });
        })}
      <div
        style={{
          padding: '6px 12px 8px',
          fontSize: 11,
          color: tokens.muted,
          borderTop: `1px solid ${tokens.border}`,
        }}
      >
        {t('chat:attach.dragHint')}
      </div>
    </div>
  );
}
