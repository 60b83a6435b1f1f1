// Sign-out confirmation.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { LogOut } from 'lucide-react';
import { Button, Modal, useEscape } from '../../resources/components';
import { FONT_STACK, useTheme } from '../../resources/theme';
import { appStore } from '../../store';

export function LogoutDialog() {
  const { t } = useTranslation();
  const { t: tk } = useTheme();
  const [running, setRunning] = useState(false);
  const close = () => appStore.getState().openDialog(null);
  useEscape(close);
  const signOut = () => {
    if (running) return;
    setRunning(true);
    void appStore
      .getState()
      .logout()
      .finally(() => setRunning(false));
  };
  return (
    <Modal t={tk} w={440} onClose={close}>
      <div style={{ padding: 22, display: 'flex', flexDirection: 'column', gap: 10, fontFamily: FONT_STACK }}>
        <LogOut size={26} color={tk.danger} />
        <div style={{ fontSize: 16, fontWeight: 600, color: tk.text }}>{t('common:logout.title')}</div>
        <div style={{ fontSize: 13, lineHeight: 1.5, color: tk.text2 }}>{t('common:logout.body')}</div>
        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 8 }}>
          <Button t={tk} variant="ghost" label={t('common:cancel')} onClick={close} />
          <Button
            t={tk}
            variant="danger"
            label={running ? t('common:logout.signingOut') : t('common:logout.confirm')}
            disabled={running}
            onClick={signOut}
          />
        </div>
      </div>
    </Modal>
  );
}
