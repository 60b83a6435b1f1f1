// The dialer pane of the calls tab: number input with keypad, the classification hint, the
// trunk warning and the emergency notice. Emergency numbers are never dialled from here.
import { useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, Delete, Phone } from 'lucide-react';
import { Button, DialogHeader, Modal, tipProps } from '../../resources/components';
import { FONT_STACK, useTheme } from '../../resources/theme';
import { appStore, useAppStore } from '../../store';
import { classifyDialInput, filterDialChars, formatPhoneDisplay, playDtmfTone } from '../phoneNumber';
import { isTrunkDown, myPstnNumber } from '../rules';

export const DIAL_INPUT_MAX = 32;
const KEYS = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '*', '0', '#'];

interface PstnStatusView {
  extension?: unknown;
  extensionDialingEnabled?: unknown;
  trunkState?: unknown;
  number?: unknown;
}

export function TrunkDownBanner() {
  const { t } = useTheme();
  const { t: tr } = useTranslation('calls');
  return (
    <div
      role="alert"
      style={{
        display: 'flex',
        gap: 8,
        alignItems: 'center',
        background: '#FEF3C7',
        color: '#92400E',
        borderRadius: 8,
        padding: '8px 10px',
        fontSize: 12.5,
        fontFamily: FONT_STACK,
        border: `1px solid ${t.border}`,
      }}
    >
      <AlertTriangle size={16} aria-hidden />
      <span>{tr('pstn.dialer.trunkDown')}</span>
    </div>
  );
}

export function PstnDialer() {
  const { t } = useTheme();
  const { t: tr } = useTranslation('calls');
  const dialPstn = useAppStore((s) => s.dialPstn);
  const status = useAppStore((s) => s.pstnStatus) as PstnStatusView | null;
  const dialError = useAppStore((s) => s.pstnDialError);
  const clearError = useAppStore((s) => s.clearPstnDialError);
  const directory = useAppStore((s) => s.directory);
  const myId = useAppStore((s) => s.me?.userId ?? '');
  const phase = useAppStore((s) => s.call.phase);
  const [input, setInput] = useState('');
  const [emergency, setEmergency] = useState<string | null>(null);

  const cls = classifyDialInput(input);
  const mine = myPstnNumber(status);
  const extension = typeof status?.extension === 'string' && status.extension ? status.extension : null;
  const inCall = phase !== 'idle';
  const internal = cls.cls === 'internal' ? cls.dial! : null;
  const matched = internal
    ? directory.find((p) => String((p as { ext?: unknown }).ext ?? '') === internal)
    : undefined;
  const ownExt = !!internal && (internal === extension || matched?.userId === myId);
  const extOff = !!internal && status?.extensionDialingEnabled === false;

  const change = (value: string) => {
    setInput(filterDialChars(value).slice(0, DIAL_INPUT_MAX));
    if (dialError) clearError();
  };

  const dial = async () => {
    if (inCall || !input) return;
    if (cls.cls === 'emergency') {
      setEmergency(input);
      return;
    }
    if (extOff) return;
    await dialPstn(input);
    if (!appStore.getState().pstnDialError) setInput('');
  };

  let hint: { text: string; danger?: boolean } = { text: '' };
  if (dialError) hint = { text: tr(dialError), danger: true };
  else if (cls.cls === 'emergency') hint = { text: tr('pstn.dialer.emergencyHint'), danger: true };
  else if (extOff) hint = { text: tr('pstn.dialer.internalOff') };
  else if (ownExt) hint = { text: tr('pstn.dialer.ownExtension') };
  else if (internal && matched) hint = { text: tr('pstn.dialer.internalMatch', { ad: matched.name }) };
  else if (internal) hint = { text: tr('pstn.dialer.internalMiss') };
  else if ((cls.cls === 'national' || cls.cls === 'intl') && cls.dial)
    hint = { text: formatPhoneDisplay(cls.dial) };

  const disabled = inCall || !input || cls.cls === 'invalid' || extOff || ownExt;
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') void dial();
  };

  return (
    <div
      style={{
        display: 'flex',
        flexDirection: 'column',
        gap: 12,
        padding: 24,
        maxWidth: 320,
        margin: '0 auto',
        fontFamily: FONT_STACK,
        color: t.text,
      }}
    >
      <div>
        <div style={{ fontSize: 18, fontWeight: 600 }}>{tr('pstn.dialer.title')}</div>
        {mine && (
          <div style={{ fontSize: 12.5, color: t.muted }}>
            {tr(mine.shared ? 'pstn.dialer.sharedNumber' : 'pstn.dialer.yourNumber', {
              numara: mine.display,
            })}
            {mine.label ? ` · ${mine.label}` : ''}
          </div>
        )}
        {extension && (
          <div style={{ fontSize: 12.5, color: t.muted }}>
            {tr('pstn.dialer.yourExt', { dahili: extension })}
          </div>
        )}
      </div>
      {isTrunkDown(status) && !inCall && <TrunkDownBanner />}
      <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
        <input
          aria-label={tr('pstn.dialer.placeholder')}
          placeholder={tr('pstn.dialer.placeholder')}
          value={input}
          onChange={(e) => change(e.target.value)}
          onKeyDown={onKey}
          style={{
            flex: 1,
            fontSize: 20,
            fontVariantNumeric: 'tabular-nums',
            padding: '8px 10px',
            borderRadius: 8,
            border: `1px solid ${t.border}`,
            background: t.input,
            color: t.text,
          }}
        />
        {input && (
          <button
            type="button"
            {...tipProps(tr('pstn.dialer.backspace'))}
            aria-label={tr('pstn.dialer.backspace')}
            onClick={() => change(input.slice(0, -1))}
            style={{ background: 'none', border: 'none', color: t.muted, cursor: 'pointer' }}
          >
            <Delete size={18} aria-hidden />
          </button>
        )}
      </div>
      <div
        data-testid="dial-hint"
        style={{ minHeight: 18, fontSize: 12.5, color: hint.danger ? t.danger : t.muted }}
      >
        {hint.text}
      </div>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 1fr)', gap: 8 }}>
        {KEYS.map((key) => (
          <button
            key={key}
            type="button"
            onClick={() => {
              playDtmfTone(key);
              change(input + key);
            }}
            style={{
              fontSize: 20,
              padding: '10px 0',
              borderRadius: 10,
              border: `1px solid ${t.border}`,
              background: t.surface,
              color: t.text,
              cursor: 'pointer',
            }}
          >
            {key}
          </button>
        ))}
      </div>
      <span
        {...tipProps(inCall ? tr('pstn.dialer.inCall') : undefined)}
        style={{ display: 'flex', flexDirection: 'column' }}
      >
        <Button
          t={t}
          disabled={disabled}
          onClick={() => void dial()}
          icon={Phone}
          label={tr('pstn.dialer.call')}
        />
      </span>
      {emergency !== null && (
        <Modal t={t} w={380} onClose={() => setEmergency(null)}>
          <DialogHeader t={t} title={tr('pstn.dialer.emergencyTitle')} onClose={() => setEmergency(null)} />
          <div style={{ padding: 20, display: 'flex', flexDirection: 'column', gap: 12 }}>
            <div>{tr('pstn.dialer.emergencyBody')}</div>
            <div
              style={{
                fontSize: 32,
                fontWeight: 700,
                fontVariantNumeric: 'tabular-nums',
                textAlign: 'center',
              }}
            >
              {emergency}
            </div>
            <Button t={t} onClick={() => setEmergency(null)} label={tr('pstn.dialer.emergencyOk')} />
          </div>
        </Modal>
      )}
    </div>
  );
}
