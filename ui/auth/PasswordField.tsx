// Password input with an eye toggle, a three-step strength meter and the rule list.
import { useState } from 'react';
import { Check, Eye, EyeOff } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { buttonProps } from '../resources/components';
import { useTheme } from '../resources/theme';
import { PASSWORD_RULES, passedRuleCount, passwordChecks } from './password';

const AMBER = '#E8A33D';
const STRENGTH = ['', 'weak', 'medium', 'strong'] as const;

export function PasswordField({
  value,
  onChange,
  placeholder,
}: {
  value: string;
  onChange: (next: string) => void;
  placeholder?: string;
}) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('auth');
  const [visible, setVisible] = useState(false);
  const n = passedRuleCount(value);
  const checks = passwordChecks(value);
  const color = n === 1 ? t.danger : n === 2 ? AMBER : t.ok;
  const toggle = () => setVisible((v) => !v);
  return (
    <div className="passwordField">
      <div style={{ position: 'relative' }}>
        <input
          className="authInput"
          type={visible ? 'text' : 'password'}
          autoFocus
          value={value}
          placeholder={placeholder ?? tr('auth:password.placeholder')}
          onChange={(e) => onChange(e.target.value)}
          style={{ width: '100%', paddingRight: 34 }}
        />
        <span
          {...buttonProps(toggle)}
          onClick={toggle}
          className="eyeToggle"
          style={{ position: 'absolute', right: 9, top: 9, cursor: 'pointer', display: 'flex' }}
        >
          {visible ? <EyeOff size={16} color={t.muted} /> : <Eye size={16} color={t.muted} />}
        </span>
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 4, margin: '7px 0 5px' }}>
        {[1, 2, 3].map((i) => (
          <span
            key={i}
            data-on={i <= n || undefined}
            className="strengthSegment"
            style={{ flex: 1, height: 3, borderRadius: 2, background: i <= n ? color : t.border }}
          />
        ))}
        <span className="strengthLabel" style={{ minWidth: 44, fontSize: 11, textAlign: 'right', color }}>
          {n > 0 ? tr(`auth:password.strength.${STRENGTH[n]}`) : ''}
        </span>
      </div>
      <ul style={{ listStyle: 'none', padding: 0, margin: 0 }}>
        {PASSWORD_RULES.map((rule) => (
          <li
            key={rule}
            data-rule={rule}
            data-pass={checks[rule] || undefined}
            style={{ display: 'flex', gap: 5, fontSize: 11.5, color: checks[rule] ? t.ok : t.muted }}
          >
            <Check size={12} style={{ visibility: checks[rule] ? 'visible' : 'hidden' }} />
            {tr(`auth:password.rule.${rule}`)}
          </li>
        ))}
      </ul>
    </div>
  );
}
