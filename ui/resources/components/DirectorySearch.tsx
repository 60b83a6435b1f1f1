import { Search } from 'lucide-react';
import { FONT_STACK, type ThemeTokens } from '../theme/palette';

export function DirectorySearch({
  t,
  value,
  onChange,
  placeholder = 'Rehberde ara',
}: {
  t: ThemeTokens;
  value: string;
  onChange: (v: string) => void;
  placeholder?: string;
}) {
  return (
    <div
      style={{
        height: 34,
        margin: '12px 16px 4px',
        borderRadius: 9,
        background: t.input,
        border: `0.5px solid ${t.border}`,
        padding: '0 10px',
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        boxSizing: 'border-box',
      }}
    >
      <Search size={14} color={t.muted} />
      <input
        autoFocus
        value={value}
        placeholder={placeholder}
        onChange={(e) => onChange(e.target.value)}
        style={{
          flex: 1,
          minWidth: 0,
          fontSize: 13.5,
          color: t.text,
          background: 'transparent',
          border: 'none',
          outline: 'none',
          fontFamily: FONT_STACK,
        }}
      />
    </div>
  );
}
