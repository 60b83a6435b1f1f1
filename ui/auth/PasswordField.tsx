// Password input with an eye toggle, a three-step strength meter and the rule list.
import { useState } from 'react';
import { Check } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { TextField } from '../resources/components';
import { useTheme } from '../resources/theme';
import { EyeToggle } from './parts';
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
  return (
    <div className="passwordField">
      <TextField
        className="authInput"
        type={visible ? 'text' : 'password'}
        autoFocus
        value={value}
        placeholder={placeholder ?? tr('auth:password.placeholder')}
        onChange={(e) => onChange(e.target.value)}
        end={<EyeToggle visible={visible} onToggle={() => setVisible((v) => !v)} />}
      />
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
