// The generic confirmation and the notice that deleted chats moved to the archive.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, Archive } from 'lucide-react';
import { Button, Modal, useEscape } from '../../resources/components';
import { FONT_STACK, useTheme, type ThemeTokens } from '../../resources/theme';
import { appStore, useAppStore } from '../../store';

function NoticeBody({
  t,
  icon,
  title,
  body,
  children,
}: {
  t: ThemeTokens;
  icon: ReactNode;
  title: string;
  body: string;
  children: ReactNode;
}) {
  return (
    <div style={{ padding: 22, display: 'flex', flexDirection: 'column', gap: 10, fontFamily: FONT_STACK }}>
      {icon}
      <div style={{ fontSize: 16, fontWeight: 600, color: t.text }}>{title}</div>
      <div style={{ fontSize: 13, lineHeight: 1.5, color: t.text2 }}>{body}</div>
      <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 8 }}>{children}</div>
    </div>
  );
}

export function ConfirmDialog() {
  const { t } = useTranslation();
  const { t: tk } = useTheme();
  const confirm = useAppStore((s) => s.confirm);
  const close = () => appStore.getState().closeConfirm();
  useEscape(close, !!confirm);
  if (!confirm) return null;
  // The action goes on by itself; the dialog closes at once, so a second press cannot run it again.
  const run = () => {
    try {
      void Promise.resolve(confirm.onConfirm()).catch(() => {});
    } finally {
      appStore.getState().closeConfirm();
    }
  };
  return (
    <Modal t={tk} w={420} onClose={close}>
      <NoticeBody
        t={tk}
        icon={<AlertTriangle size={24} color={tk.danger} />}
        title={confirm.title}
        body={confirm.body}
      >
        <Button t={tk} variant="ghost" label={t('common:cancel')} onClick={close} />
        <Button t={tk} variant="danger" label={confirm.actionLabel} onClick={run} />
      </NoticeBody>
    </Modal>
  );
}

export function ArchiveNoticeDialog() {
  const { t } = useTranslation();
  const { t: tk } = useTheme();
  const count = useAppStore((s) => s.archiveNotice);
  const clear = () => appStore.getState().clearArchiveNotice();
  useEscape(clear, count > 0);
  if (count <= 0) return null;
  return (
    <Modal t={tk} w={420} onClose={clear}>
      <NoticeBody
        t={tk}
        icon={<Archive size={24} color={tk.brand} />}
        title={t('common:archiveNotice.title')}
        body={t('common:archiveNotice.body', { count })}
      >
        <Button
          t={tk}
          variant="ghost"
          label={t('common:archiveNotice.showArchive')}
          onClick={() => {
            appStore.getState().clearArchiveNotice();
            appStore.getState().setArchivedView(true);
          }}
        />
        <Button t={tk} label={t('common:ok')} onClick={clear} />
      </NoticeBody>
    </Modal>
  );
}
