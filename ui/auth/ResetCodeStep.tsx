// The step that takes the reset code: digits only, at most six, and the resend countdown.
import { useEffect, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, TextField, buttonProps } from '../resources/components';
import { useTheme } from '../resources/theme';
import { ErrorText } from './ErrorText';
import { StepHeader } from './parts';

export const RESEND_SECONDS = 60;

/** What the code input keeps of a typed or pasted text: its digits, at most six. */
export function codeDigits(text: string): string {
  return text.replace(/[^0-9]/g, '').slice(0, 6);
}

export function ResetCodeStep({
  email,
  busy,
  onBack,
  onVerify,
  onResend,
}: {
  email: string;
  busy: boolean;
  onBack: () => void;
  onVerify: (code: string) => Promise<boolean>;
  onResend: () => void;
}) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('auth');
  const [code, setCode] = useState('');
  const [failed, setFailed] = useState(false);
  const [left, setLeft] = useState(RESEND_SECONDS);

  useEffect(() => {
    if (left <= 0) return;
    const timer = setTimeout(() => setLeft((n) => n - 1), 1000);
    return () => clearTimeout(timer);
  }, [left]);

  const ready = code.length === 6 && !busy;
  const verify = async () => {
    if (!ready) return;
    if (!(await onVerify(code))) setFailed(true);
  };
  const resend = () => {
    setLeft(RESEND_SECONDS);
    onResend();
  };
  return (
    <div className="step-reset-code">
      <StepHeader
        title={tr('auth:reset.code.title')}
        sub={tr('auth:reset.code.sub', { email })}
        onBack={onBack}
      />
      <TextField
        className="authInput codeInput"
        inputMode="numeric"
        autoFocus
        value={code}
        invalid={failed}
        onChange={(e) => {
          setCode(codeDigits(e.target.value));
          setFailed(false);
        }}
        onKeyDown={(e: KeyboardEvent) => e.key === 'Enter' && void verify()}
        inputStyle={{ letterSpacing: 6, textAlign: 'center', fontSize: 18 }}
      />
      <ErrorText line={failed ? { key: 'auth:reset.code.verifyFailed' } : null} />
      <Button
        t={t}
        label={tr(busy ? 'auth:reset.code.verifying' : 'auth:reset.code.verify')}
        disabled={!ready}
        onClick={() => void verify()}
        style={{ width: '100%', marginTop: 12 }}
      />
      <div style={{ marginTop: 10, fontSize: 12, textAlign: 'center', color: t.muted }}>
        {left > 0 ? (
          <span className="resendIn">{tr('auth:reset.code.resendIn', { saniye: left })}</span>
        ) : (
          <span
            {...buttonProps(resend)}
            onClick={resend}
            className="resendLink"
            style={{ color: t.link, cursor: 'pointer' }}
          >
            {tr('auth:reset.code.resend')}
          </span>
        )}
      </div>
    </div>
  );
}
