// My status message: free text or a preset, with an optional automatic clear.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Lock } from 'lucide-react';
import { Button, DialogHeader, Modal, useEscape } from '../../resources/components';
import { buttonProps } from '../../resources/components/keyboard';
import { FONT_STACK, useTheme } from '../../resources/theme';
import { appStore, useAppStore } from '../../store';
import { STATUS_MAX, cutStatus } from './filters';
import { Footer, SectionHeading, upperUi } from './parts';

const PRESETS = ['available', 'inMeeting', 'remote', 'onLeave'] as const;
const CLEARS = [
  { value: null, key: 'common:status.clear.off' },
  { value: '1h', key: 'common:status.clear.hour' },
  { value: 'today', key: 'common:status.clear.today' },
  { value: 'week', key: 'common:status.clear.week' },
] as const;
type ClearChoice = (typeof CLEARS)[number]['value'];

export function StatusMessageDialog() {
  const { t } = useTranslation();
  const { t: tk } = useTheme();
  const tenant = useAppStore((s) => s.tenant);
  const current = useAppStore((s) => s.statusMessage);
  const [text, setText] = useState(() => cutStatus(current ?? ''));
  const [clear, setClear] = useState<ClearChoice>(null);
  const [running, setRunning] = useState(false);
  const editable = tenant?.policies?.statusMessageEditable !== false;
  const close = () => appStore.getState().openDialog(null);
  useEscape(close);

  const save = async () => {
    if (!editable || running) return;
    setRunning(true);
    try {
      await appStore.getState().setStatusMessage(text, clear);
      close();
    } finally {
      setRunning(false);
    }
  };

  const chip = (label: string) => {
    const on = label === text;
    const pick = () => editable && setText(cutStatus(label));
    return (
      <span
        key={label}
        {...buttonProps(pick, label)}
        aria-pressed={on}
        onClick={pick}
        style={{
          padding: '5px 10px',
          borderRadius: 14,
          fontSize: 12.5,
          cursor: editable ? 'pointer' : 'default',
          background: on ? tk.brandSubtle : tk.input,
          color: on ? tk.brand : tk.text2,
          border: `0.5px solid ${on ? tk.brand : tk.border}`,
        }}
      >
        {label}
      </span>
    );
  };

  return (
    <Modal t={tk} w={420} onClose={close}>
      <DialogHeader t={tk} title={t('common:status.title')} onClose={close} />
      <div
        style={{
          padding: 16,
          display: 'flex',
          flexDirection: 'column',
          gap: 10,
          opacity: editable ? 1 : 0.55,
          fontFamily: FONT_STACK,
        }}
      >
        <div
          style={{
            display: 'flex',
            alignItems: 'center',
            gap: 8,
            height: 36,
            padding: '0 10px',
            borderRadius: 9,
            background: tk.input,
            border: `0.5px solid ${tk.border}`,
          }}
        >
          {!editable && <Lock size={14} color={tk.muted} />}
          <input
            autoFocus={editable}
            readOnly={!editable}
            value={text}
            aria-label={t('common:status.title')}
            onChange={(e) => setText(cutStatus(e.target.value))}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void save();
            }}
            style={{
              flex: 1,
              minWidth: 0,
              border: 'none',
              outline: 'none',
              background: 'transparent',
              color: tk.text,
              fontSize: 13.5,
              fontFamily: FONT_STACK,
            }}
          />
          <span data-qa="status-count" style={{ fontSize: 11.5, color: tk.muted }}>
            {text.length}/{STATUS_MAX}
          </span>
        </div>
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
          {PRESETS.map((k) => chip(t(`common:status.chips.${k}`)))}
        </div>
        {editable && text.trim() !== '' && (
          <>
            <SectionHeading t={tk}>{upperUi(t('common:status.autoClearHeading'))}</SectionHeading>
            <div role="radiogroup" style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
              {CLEARS.map((c) => (
                <label
                  key={c.key}
                  style={{
                    display: 'inline-flex',
                    alignItems: 'center',
                    gap: 5,
                    fontSize: 12.5,
                    color: tk.text,
                  }}
                >
                  <input
                    type="radio"
                    name="status-clear"
                    checked={clear === c.value}
                    onChange={() => setClear(c.value)}
                  />
                  {t(c.key)}
                </label>
              ))}
            </div>
          </>
        )}
        {!editable && (
          <div style={{ fontSize: 12, color: tk.text2 }}>
            {t('common:status.lockedNote', { sirket: tenant?.name || t('common:status.companyFallback') })}
          </div>
        )}
      </div>
      <Footer t={tk}>
        <Button t={tk} variant="ghost" label={t('common:cancel')} onClick={close} />
        <Button
          t={tk}
          label={running ? t('common:saving') : t('common:save')}
          disabled={!editable || running}
          onClick={() => void save()}
        />
      </Footer>
    </Modal>
  );
}
