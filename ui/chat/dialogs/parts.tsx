// Rows, headings and the search field that the conversation dialogs share.
import type { ReactNode } from 'react';
import { Check } from 'lucide-react';
import { Avatar, DirectorySearch } from '../../resources/components';
import { buttonProps } from '../../resources/components/keyboard';
import { currentLanguage } from '../../resources/i18n';
import { FONT_STACK, type ThemeTokens } from '../../resources/theme';
import { PresenceAvatar } from '../shared/PresenceAvatar';

/** Headings are upper-cased by the rules of the interface language. */
export function upperUi(text: string): string {
  return text.toLocaleUpperCase(currentLanguage());
}

export function SectionHeading({ t, children }: { t: ThemeTokens; children: ReactNode }) {
  return (
    <div
      style={{
        padding: '12px 16px 6px',
        fontSize: 11,
        fontWeight: 600,
        letterSpacing: 0.4,
        color: t.muted,
        fontFamily: FONT_STACK,
      }}
    >
      {children}
    </div>
  );
}

export function CheckBox({ t, on }: { t: ThemeTokens; on: boolean }) {
  return (
    <span
      aria-hidden
      style={{
        width: 18,
        height: 18,
        borderRadius: 5,
        flexShrink: 0,
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: on ? t.brand : 'transparent',
        border: on ? 'none' : `1.5px solid ${t.border}`,
      }}
    >
      {on && <Check size={12} color={t.onBrand} strokeWidth={3} />}
    </span>
  );
}

export interface PickRowProps {
  t: ThemeTokens;
  name: string;
  sub?: string;
  initials: string;
  avatar?: string | null;
  userId?: string;
  group?: boolean;
  checked?: boolean;
  onClick: () => void;
  qa?: string;
}

/** A person or conversation to choose: a check box when the list allows several. */
export function PickRow({
  t,
  name,
  sub,
  initials,
  avatar,
  userId,
  group,
  checked,
  onClick,
  qa,
}: PickRowProps) {
  const multi = checked !== undefined;
  return (
    <div
      {...buttonProps(onClick, name)}
      {...(multi ? { role: 'checkbox', 'aria-checked': checked } : {})}
      data-qa={qa}
      onClick={onClick}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '7px 16px',
        cursor: 'pointer',
        fontFamily: FONT_STACK,
      }}
    >
      {userId && !group ? (
        <PresenceAvatar t={t} userId={userId} initials={initials} uri={avatar} size={34} />
      ) : (
        <Avatar t={t} initials={initials} uri={avatar} size={34} group={group} />
      )}
      <div style={{ flex: 1, minWidth: 0 }}>
        <div
          style={{
            fontSize: 13.5,
            color: t.text,
            overflow: 'hidden',
            textOverflow: 'ellipsis',
            whiteSpace: 'nowrap',
          }}
        >
          {name}
        </div>
        {sub && (
          <div
            style={{
              fontSize: 12,
              color: t.text2,
              overflow: 'hidden',
              textOverflow: 'ellipsis',
              whiteSpace: 'nowrap',
            }}
          >
            {sub}
          </div>
        )}
      </div>
      {multi && <CheckBox t={t} on={!!checked} />}
    </div>
  );
}

export function SearchField(props: {
  t: ThemeTokens;
  value: string;
  onChange: (v: string) => void;
  placeholder: string;
}) {
  return <DirectorySearch {...props} />;
}

export function ScrollList({ children }: { children: ReactNode }) {
  return <div style={{ flex: 1, minHeight: 0, overflowY: 'auto', paddingBottom: 6 }}>{children}</div>;
}

export function Footer({ t, children }: { t: ThemeTokens; children: ReactNode }) {
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'flex-end',
        gap: 8,
        padding: '12px 16px',
        borderTop: `0.5px solid ${t.border}`,
        fontFamily: FONT_STACK,
      }}
    >
      {children}
    </div>
  );
}
