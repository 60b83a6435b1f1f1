// Buttons, switch, select, key chip and settings row.
import type { CSSProperties, ReactNode } from 'react';
import type { LucideIcon } from 'lucide-react';
import { Lock } from 'lucide-react';
import { FONT_STACK, type ThemeTokens } from '../theme/palette';

export type ButtonVariant = 'primary' | 'danger' | 'ghost';

export interface ButtonProps {
  t: ThemeTokens;
  label: ReactNode;
  onClick?: () => void;
  disabled?: boolean;
  variant?: ButtonVariant;
  icon?: LucideIcon;
  style?: CSSProperties;
}

function buttonColors(t: ThemeTokens, variant: ButtonVariant, disabled: boolean): CSSProperties {
  switch (variant) {
    case 'danger':
      return { background: t.danger, color: disabled ? t.muted : '#fff', border: 'none' };
    case 'ghost':
      return { background: 'transparent', color: t.text2, border: `0.5px solid ${t.border}` };
    default:
      return {
        background: disabled ? t.input : t.brand,
        color: disabled ? t.muted : t.onBrand,
        border: 'none',
      };
  }
}

export function Button({
  t,
  label,
  onClick,
  disabled = false,
  variant = 'primary',
  icon: Icon,
  style,
}: ButtonProps) {
  return (
    // Not the native disabled attribute: a disabled button stays focusable.
    <button
      type="button"
      aria-disabled={disabled || undefined}
      onClick={disabled ? undefined : onClick}
      style={{
        height: 38,
        padding: '0 18px',
        borderRadius: 10,
        fontSize: 13.5,
        fontWeight: 500,
        fontFamily: FONT_STACK,
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 7,
        cursor: disabled ? 'default' : 'pointer',
        ...buttonColors(t, variant, disabled),
        ...style,
      }}
    >
      {Icon && <Icon size={15} strokeWidth={2} />}
      {label}
    </button>
  );
}

export function Toggle({
  t,
  on,
  onChange,
  locked = false,
}: {
  t: ThemeTokens;
  on: boolean;
  onChange: (next: boolean) => void;
  locked?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-disabled={locked || undefined}
      onClick={locked ? undefined : () => onChange(!on)}
      style={{
        position: 'relative',
        width: 38,
        height: 22,
        padding: 0,
        border: 'none',
        borderRadius: 11,
        background: on ? t.brand : t.border,
        opacity: locked ? 0.55 : 1,
        transition: 'background 0.15s',
        cursor: locked ? 'default' : 'pointer',
        flexShrink: 0,
      }}
    >
      <span
        style={{
          position: 'absolute',
          top: 2,
          left: on ? 18 : 2,
          width: 18,
          height: 18,
          borderRadius: 9,
          background: '#fff',
          boxShadow: '0 1px 2px rgba(0,0,0,0.2)',
          transition: 'left 0.15s',
        }}
      />
    </button>
  );
}

export interface SettingRowProps {
  t: ThemeTokens;
  label: ReactNode;
  sub?: ReactNode;
  right?: ReactNode;
  locked?: boolean;
  last?: boolean;
}

export function SettingRow({ t, label, sub, right, locked, last }: SettingRowProps) {
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 12,
        padding: '11px 0',
        borderBottom: last ? undefined : `0.5px solid ${t.border}`,
        fontFamily: FONT_STACK,
      }}
    >
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 13, color: t.text, display: 'flex', alignItems: 'center', gap: 5 }}>
          {label}
          {locked && <Lock size={11} color={t.muted} data-locked="" />}
        </div>
        {sub != null && sub !== '' && (
          <div style={{ fontSize: 11.5, color: t.muted, lineHeight: '15px', marginTop: 2 }}>{sub}</div>
        )}
      </div>
      {right}
    </div>
  );
}

export function Select({
  t,
  value,
  options,
  onChange,
}: {
  t: ThemeTokens;
  value: string;
  options: readonly string[];
  onChange: (v: string) => void;
}) {
  return (
    <select
      value={value}
      onChange={(e) => onChange(e.target.value)}
      style={{
        background: t.input,
        color: t.text,
        border: `0.5px solid ${t.border}`,
        borderRadius: 8,
        fontSize: 12,
        padding: '5px 8px',
        outline: 'none',
        fontFamily: FONT_STACK,
      }}
    >
      {options.map((o) => (
        <option key={o} value={o}>
          {o}
        </option>
      ))}
    </select>
  );
}

export function KeyChip({
  t,
  children,
  style,
}: {
  t: ThemeTokens;
  children?: ReactNode;
  style?: CSSProperties;
}) {
  return (
    <span
      style={{
        display: 'inline-block',
        fontSize: 11,
        color: t.muted,
        border: `0.5px solid ${t.border}`,
        borderRadius: 5,
        padding: '1px 6px',
        fontFamily: FONT_STACK,
        ...style,
      }}
    >
      {children}
    </span>
  );
}
