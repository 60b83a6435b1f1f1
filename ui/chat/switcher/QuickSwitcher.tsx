// The quick switcher: a centred pop-up that filters conversations and people by name and opens
// the chosen one, creating a direct conversation with a person who has none.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { CornerDownLeft, Search } from 'lucide-react';
import { KeyChip, useEscape } from '../../resources/components';
import { FONT_STACK, SCRIM_COLOR, useTheme } from '../../resources/theme';
import { useAppStore, useAvatarMap } from '../../store';
import { PresenceAvatar } from '../shared/PresenceAvatar';
import { filterEntries, moveHighlight, switcherEntries, type SwitcherEntry } from './switcherEntries';

export function QuickSwitcher() {
  const { t: tr } = useTranslation();
  const { t } = useTheme();
  const chats = useAppStore((s) => s.chats);
  const directory = useAppStore((s) => s.directory);
  const me = useAppStore((s) => s.me);
  const selectChat = useAppStore((s) => s.selectChat);
  const openChatWithPerson = useAppStore((s) => s.openChatWithPerson);
  const setSwitcher = useAppStore((s) => s.setSwitcher);
  const avatars = useAvatarMap();
  const [text, setText] = useState('');
  const [highlight, setHighlight] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);

  const all = useMemo(
    () => switcherEntries({ chats, directory, me, avatarByUser: new Map(Object.entries(avatars)) }),
    [chats, directory, me, avatars],
  );
  const shown = useMemo(() => filterEntries(all, text), [all, text]);
  const close = () => setSwitcher(false);
  useEscape(close);
  useEffect(() => field.current?.focus(), []);
  useEffect(() => {
    list.current?.querySelector('[data-highlighted="true"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [highlight, shown]);

  const open = (entry: SwitcherEntry | undefined) => {
    if (!entry) return;
    if (entry.convId) selectChat(entry.convId);
    else if (entry.personId) void openChatWithPerson(entry.personId);
    close();
  };

  return (
    <div
      className="switcherScrim"
      onMouseDown={(e) => {
        if (box.current && e.target instanceof Node && !box.current.contains(e.target)) close();
      }}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 50,
        background: SCRIM_COLOR,
        display: 'flex',
        justifyContent: 'center',
        alignItems: 'flex-start',
        paddingTop: '12vh',
        fontFamily: FONT_STACK,
      }}
    >
      <div
        ref={box}
        className="quickSwitcher"
        role="dialog"
        style={{
          width: 480,
          maxWidth: '90vw',
          background: t.surface,
          borderRadius: 14,
          boxShadow: '0 20px 50px rgba(7,42,51,0.3)',
          overflow: 'hidden',
        }}
      >
        <div style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '12px 14px' }}>
          <Search size={16} color={t.muted} />
          <input
            ref={field}
            className="switcherInput"
            value={text}
            placeholder={tr('chat:switcher.placeholder')}
            onChange={(e) => {
              setText(e.target.value);
              setHighlight(0);
            }}
            onKeyDown={(e) => {
              if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
                e.preventDefault();
                e.stopPropagation();
                setHighlight((i) => moveHighlight(i, e.key === 'ArrowDown' ? 1 : -1, shown.length));
              } else if (e.key === 'Enter') {
                e.preventDefault();
                open(shown[highlight]);
              }
            }}
            style={{
              flex: 1,
              border: 'none',
              outline: 'none',
              background: 'transparent',
              fontSize: 14,
              color: t.text,
            }}
          />
          <KeyChip t={t}>esc</KeyChip>
        </div>
        <div
          ref={list}
          className="switcherList"
          role="listbox"
          style={{ maxHeight: 360, overflowY: 'auto', borderTop: `0.5px solid ${t.border}`, padding: 4 }}
        >
          {shown.length === 0 && (
            <div className="switcherEmpty" style={{ padding: 16, color: t.muted, fontSize: 13 }}>
              {tr('chat:switcher.noResult', { sorgu: text })}
            </div>
          )}
          {shown.map((entry, i) => {
            const on = i === highlight;
            return (
              <div
                key={entry.key}
                className="switcherRow"
                role="option"
                aria-selected={on}
                data-key={entry.key}
                data-highlighted={on}
                onMouseMove={() => !on && setHighlight(i)}
                onClick={() => open(entry)}
                style={{
                  display: 'flex',
                  alignItems: 'center',
                  gap: 10,
                  padding: '7px 10px',
                  borderRadius: 9,
                  cursor: 'pointer',
                  background: on ? t.rowActive : 'transparent',
                }}
              >
                <PresenceAvatar
                  t={t}
                  userId={entry.userId}
                  fallbackOnline={entry.online}
                  fallbackStatus={entry.status}
                  initials={entry.initials}
                  group={entry.group}
                  uri={entry.avatarUrl}
                  size={32}
                  dotBg={on ? t.rowActive : t.surface}
                />
                <div style={{ flex: 1, minWidth: 0 }}>
                  <div style={{ fontSize: 13.5, color: t.text, fontWeight: 500 }}>{entry.name}</div>
                  {entry.subtitle && (
                    <div style={{ fontSize: 11.5, color: t.muted }}>
                      {entry.group ? tr(entry.subtitle) : entry.subtitle}
                    </div>
                  )}
                </div>
                {on && <CornerDownLeft size={14} color={t.muted} aria-hidden="true" />}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
