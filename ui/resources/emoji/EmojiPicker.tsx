// The composer's emoji panel: search, category tabs, recents and the grid.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Search, X } from 'lucide-react';
import { buttonProps } from '../components/keyboard';
import { tipProps } from '../components/tooltips';
import { translate } from '../i18n';
import { FONT_STACK, type ThemeTokens } from '../theme/palette';
import { loadEmojiCatalog } from './load';
import { pushEmojiRecent, readEmojiRecents } from './recents';
import { searchEmoji } from './search';
import type { EmojiCatalog, EmojiEntry } from './types';

export const RECENTS_TAB = '__recents';
export const RECENTS_ICON = '🕘';
export const UNKNOWN_GROUP_ICON = '❔';
export const EMOJI_GROUP_ICONS: Readonly<Record<string, string>> = Object.freeze({
  'smileys-emotion': '🙂',
  'people-body': '👋',
  'animals-nature': '🐻',
  'food-drink': '🍎',
  'travel-places': '🚗',
  activities: '⚽',
  objects: '💡',
  symbols: '🔣',
  flags: '🏳️',
});
const FIRST_GROUP = 'smileys-emotion';

export interface EmojiPickerProps {
  t: ThemeTokens;
  onPick: (emoji: string) => void;
  onClose: () => void;
}

export function EmojiPicker({ t, onPick, onClose }: EmojiPickerProps) {
  const [catalog, setCatalog] = useState<EmojiCatalog | null>(null);
  const [recents, setRecents] = useState<string[]>(readEmojiRecents);
  const [tab, setTab] = useState<string>(() => (recents.length > 0 ? RECENTS_TAB : FIRST_GROUP));
  const [query, setQuery] = useState('');
  const panelRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const gridRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    inputRef.current?.focus();
    let open = true;
    loadEmojiCatalog().then(
      (c) => {
        if (open) setCatalog(c);
      },
      () => {
        // Keeps showing the loading text; the next opening tries again.
      },
    );
    return () => {
      open = false;
    };
  }, []);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const target = e.target;
      if (target instanceof Node && panelRef.current?.contains(target)) return;
      // The composer's emoji button toggles the picker itself.
      if (target instanceof Element && target.closest('[data-qa="emoji-btn"]')) return;
      closeRef.current();
    };
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      closeRef.current();
    };
    document.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, []);

  useEffect(() => {
    if (gridRef.current) gridRef.current.scrollTop = 0;
  }, [tab, query]);

  const byEmoji = useMemo(() => {
    const m = new Map<string, EmojiEntry>();
    for (const g of catalog?.groups ?? []) for (const e of g.emojis) m.set(e.e, e);
    return m;
  }, [catalog]);

  const searching = query.trim() !== '';
  let list: EmojiEntry[] = [];
  if (catalog) {
    if (searching) list = searchEmoji(catalog, query);
    else if (tab === RECENTS_TAB) list = recents.map((e) => byEmoji.get(e) ?? { e, n: '', k: '' });
    else list = catalog.groups.find((g) => g.id === tab)?.emojis ?? [];
  }

  const pick = (emoji: string) => {
    onPick(emoji);
    setRecents(pushEmojiRecent(emoji));
  };
  const choose = (id: string) => {
    setTab(id);
    setQuery('');
  };

  const tabs: { id: string; icon: string; title: string }[] = [];
  if (recents.length > 0)
    tabs.push({ id: RECENTS_TAB, icon: RECENTS_ICON, title: translate('chat:emoji.recents') });
  for (const g of catalog?.groups ?? [])
    tabs.push({ id: g.id, icon: EMOJI_GROUP_ICONS[g.id] ?? UNKNOWN_GROUP_ICON, title: g.label });

  const message = (text: string) => (
    <div style={{ width: '100%', textAlign: 'center', padding: '24px 0', fontSize: 12, color: t.muted }}>
      {text}
    </div>
  );

  return (
    <div
      ref={panelRef}
      data-qa="emoji-picker"
      role="dialog"
      aria-label={translate('chat:emoji.picker')}
      style={{
        position: 'absolute',
        bottom: 'calc(100% - 2px)',
        right: 14,
        width: 320,
        height: 360,
        background: t.toolBg,
        border: `0.5px solid ${t.border}`,
        borderRadius: 12,
        boxShadow: '0 14px 40px rgba(7,42,51,0.25)',
        zIndex: 9,
        display: 'flex',
        flexDirection: 'column',
        overflow: 'hidden',
        fontFamily: FONT_STACK,
      }}
    >
      <div
        style={{
          margin: '10px 10px 8px',
          height: 30,
          borderRadius: 8,
          background: t.input,
          border: `0.5px solid ${t.border}`,
          padding: '0 9px',
          display: 'flex',
          alignItems: 'center',
          gap: 7,
          boxSizing: 'border-box',
          flexShrink: 0,
        }}
      >
        <Search size={13} color={t.muted} />
        <input
          ref={inputRef}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          placeholder={translate('chat:emoji.search')}
          aria-label={translate('chat:emoji.search')}
          style={{
            flex: 1,
            minWidth: 0,
            fontSize: 12.5,
            color: t.text,
            fontFamily: FONT_STACK,
            border: 'none',
            outline: 'none',
            background: 'transparent',
          }}
        />
        {query !== '' && (
          <X
            size={13}
            color={t.muted}
            style={{ cursor: 'pointer' }}
            data-qa="emoji-clear"
            onClick={() => setQuery('')}
          />
        )}
      </div>
      <div
        role="tablist"
        aria-label={translate('chat:emoji.categories')}
        style={{
          display: 'flex',
          padding: '0 8px 6px',
          gap: 1,
          borderBottom: `0.5px solid ${t.border}`,
          flexShrink: 0,
        }}
      >
        {tabs.map((tb) => {
          const selected = !searching && tb.id === tab;
          return (
            // Not a native button: its own background would hide the stylesheet's row hover.
            <div
              key={tb.id}
              {...buttonProps(() => choose(tb.id), tb.title)}
              role="tab"
              aria-selected={selected}
              {...tipProps(tb.title)}
              className="dlgRow"
              onClick={() => choose(tb.id)}
              style={{
                width: 30,
                height: 28,
                borderRadius: 7,
                fontSize: 15,
                display: 'flex',
                alignItems: 'center',
                justifyContent: 'center',
                cursor: 'pointer',
                background: selected ? t.brandSubtle : undefined,
              }}
            >
              {tb.icon}
            </div>
          );
        })}
      </div>
      <div
        ref={gridRef}
        role="grid"
        aria-label={translate(searching ? 'chat:emoji.results' : 'chat:emoji.all')}
        style={{
          flex: 1,
          minHeight: 0,
          overflowY: 'auto',
          padding: 8,
          display: 'flex',
          flexWrap: 'wrap',
          gap: 1,
          alignContent: 'flex-start',
        }}
      >
        {!catalog
          ? message(translate('common:loading'))
          : list.length === 0
            ? message(translate(searching ? 'chat:emoji.noResult' : 'chat:emoji.noRecents'))
            : list.map((entry) => (
                <div
                  key={entry.e}
                  role="gridcell"
                  tabIndex={0}
                  {...tipProps(entry.n)}
                  className="dlgRow"
                  onClick={() => pick(entry.e)}
                  onKeyDown={(e: KeyboardEvent) => {
                    if (e.key === 'Enter' || e.key === ' ') {
                      e.preventDefault();
                      pick(entry.e);
                    }
                  }}
                  style={{
                    width: 34,
                    height: 34,
                    borderRadius: 8,
                    fontSize: 21,
                    lineHeight: '34px',
                    textAlign: 'center',
                    cursor: 'pointer',
                    userSelect: 'none',
                  }}
                >
                  {entry.e}
                </div>
              ))}
      </div>
    </div>
  );
}
