// Small pieces shared by the tabs: the title line, section headings (upper-cased by the UI
// language's rules) and a text link.
import type { ReactNode } from 'react';
import { buttonProps } from '../resources/components';
import { uiLocale } from '../resources/presenters/format';
import { useTheme } from '../resources/theme';

export function TabTitle({ children }: { children: ReactNode }) {
  const { t } = useTheme();
  return <div style={{ fontSize: 17, fontWeight: 600, color: t.text, marginBottom: 10 }}>{children}</div>;
}

export function Heading({ text }: { text: string }) {
  const { t } = useTheme();
  return (
    <div style={{ fontSize: 11, fontWeight: 600, color: t.muted, letterSpacing: 0.4, margin: '18px 0 6px' }}>
      {text.toLocaleUpperCase(uiLocale())}
    </div>
  );
}

export function TextLink({ label, onClick, busy }: { label: string; onClick: () => void; busy?: boolean }) {
  const { t } = useTheme();
  const run = busy ? () => {} : onClick;
  return (
    <span
      {...buttonProps(run, label)}
      onClick={run}
      style={{ color: t.link, cursor: busy ? 'default' : 'pointer', fontSize: 12.5, opacity: busy ? 0.6 : 1 }}
    >
      {label}
    </span>
  );
}
