// The message search over the local cache, in the open conversation or in all of them, with a
// result panel whose rows jump to the hit.
import { useEffect, useMemo, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { Search, X } from 'lucide-react';
import { Avatar, buttonProps } from '../../resources/components';
import { formatListTime, type ChatItem } from '../../resources/presenters';
import { useTheme } from '../../resources/theme';
import { isDeletedForMe, useAppStore, useAvatarMap } from '../../store';
import { chatAvatarUrl } from '../../store/model/chats';
import { searchSnippet, type SearchHitOut } from '../../store/msgdb';
import { SearchHitText } from './SearchHitText';
import { countLabel, hitSender, SEARCH_MIN_CHARS, visibleHits } from './searchModel';
import { useMessageSearch } from './useMessageSearch';

function HitRow({
  hit,
  chat,
  sender,
  query,
  avatar,
}: {
  hit: SearchHitOut;
  chat: ChatItem;
  sender: string | null;
  query: string;
  avatar: string | null;
}) {
  const { t } = useTheme();
  const jump = useAppStore((s) => s.jumpToSearchHit);
  const open = () => void jump({ convId: hit.convId, msgId: hit.id, seq: hit.seq });
  return (
    <div
      className="searchHit"
      data-msg-id={hit.id}
      {...buttonProps(open)}
      onClick={open}
      style={{ display: 'flex', gap: 10, padding: '8px 12px', cursor: 'pointer', alignItems: 'flex-start' }}
    >
      <Avatar t={t} size={30} initials={chat.initials} group={chat.group} uri={avatar} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ display: 'flex', gap: 6, alignItems: 'baseline', fontSize: 12.5 }}>
          <span style={{ fontWeight: 600, color: t.text }}>{chat.name}</span>
          {sender && (
            <span className="searchHitSender" style={{ color: t.text2 }}>
              {sender}
            </span>
          )}
          <span style={{ flex: 1 }} />
          <span style={{ fontSize: 11, color: t.muted }}>{formatListTime(hit.sentAt)}</span>
        </div>
        <div
          className="searchHitText"
          style={{ fontSize: 12.5, color: t.text2, marginTop: 2, wordBreak: 'break-word' }}
        >
          {hit.type !== 'text' && '📄 '}
          <SearchHitText text={searchSnippet(hit.body, query)} query={query} />
        </div>
      </div>
    </div>
  );
}

export function ChatSearchBar() {
  const { t: tr } = useTranslation();
  const { t } = useTheme();
  const text = useAppStore((s) => s.chatSearch ?? '');
  const scope = useAppStore((s) => s.searchScope);
  const sel = useAppStore((s) => s.sel);
  const chats = useAppStore((s) => s.chats);
  const me = useAppStore((s) => s.me);
  const setChatSearch = useAppStore((s) => s.setChatSearch);
  const setSearchScope = useAppStore((s) => s.setSearchScope);
  const avatars = useAvatarMap();
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);

  const byId = useMemo(() => new Map(chats.map((c) => [c.id, c])), [chats]);
  // A selection whose conversation is not (or not yet) in the list shows the empty pane, where
  // the search runs over every conversation as its hint says.
  const open = sel !== null && byId.has(sel) ? sel : null;
  const effective = open ? scope : 'global';
  const query = text.trim();
  const { searching, result } = useMessageSearch(query, effective === 'chat' ? open : null);
  const byUser = useMemo(() => new Map(Object.entries(avatars)), [avatars]);
  const hits = useMemo(
    () => visibleHits(result?.items ?? [], new Set(byId.keys()), isDeletedForMe),
    [result, byId],
  );
  const label = countLabel(result, hits.length);

  const scopeButton = (key: 'chat' | 'global', labelKey: string) => {
    const inert = key === 'chat' && !open;
    const on = effective === key;
    return (
      <button
        type="button"
        className="searchScope"
        data-scope={key}
        aria-pressed={on}
        disabled={inert}
        onClick={() => setSearchScope(key)}
        style={{
          border: `0.5px solid ${on ? t.brand : t.border}`,
          background: on ? t.brandSubtle : 'transparent',
          color: on ? t.brand : t.text2,
          borderRadius: 10,
          padding: '2px 9px',
          fontSize: 11.5,
          cursor: inert ? 'default' : 'pointer',
          opacity: inert ? 0.45 : 1,
        }}
      >
        {tr(labelKey)}
      </button>
    );
  };

  let panel = null;
  if (query.length >= SEARCH_MIN_CHARS) {
    let inner;
    if (hits.length === 0 && searching) {
      inner = (
        <div style={{ padding: 14, color: t.muted, fontSize: 12.5 }}>{tr('chat:search.searching')}</div>
      );
    } else if (hits.length === 0) {
      inner = (
        <div style={{ padding: 14, fontSize: 12.5 }}>
          <div style={{ color: t.text }}>{tr('chat:search.noResults')}</div>
          <div style={{ color: t.muted, marginTop: 2 }}>
            {tr(effective === 'chat' ? 'chat:search.hintChat' : 'chat:search.hintGlobal')}
          </div>
        </div>
      );
    } else {
      inner = hits.map((h) => {
        const chat = byId.get(h.convId)!;
        return (
          <HitRow
            key={h.id}
            hit={h}
            chat={chat}
            sender={hitSender(h, chat.group, me?.userId, tr('chat:you'))}
            query={query}
            avatar={chatAvatarUrl(chat, byUser, me)}
          />
        );
      });
    }
    panel = (
      <div
        className="searchResults"
        style={{
          maxHeight: 320,
          overflowY: 'auto',
          borderTop: `0.5px solid ${t.border}`,
          background: t.surface,
        }}
      >
        {inner}
      </div>
    );
  }

  return (
    <div
      className="chatSearchBar"
      style={{
        position: 'relative',
        zIndex: 5,
        background: t.surface,
        borderBottom: `0.5px solid ${t.border}`,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '7px 12px' }}>
        <Search size={15} color={t.muted} />
        <input
          ref={field}
          className="chatSearchInput"
          value={text}
          placeholder={tr(effective === 'chat' ? 'chat:search.phChat' : 'chat:search.phGlobal')}
          onChange={(e) => setChatSearch(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== 'Escape') return;
            e.preventDefault();
            e.stopPropagation();
            setChatSearch(null);
          }}
          style={{
            flex: 1,
            border: 'none',
            outline: 'none',
            background: 'transparent',
            fontSize: 13,
            color: t.text,
          }}
        />
        {label && (
          <span className="searchCount" style={{ fontSize: 11.5, color: t.muted, whiteSpace: 'nowrap' }}>
            {tr(label.key, label.values ?? {})}
          </span>
        )}
        {scopeButton('chat', 'chat:search.scopeChat')}
        {scopeButton('global', 'chat:search.scopeGlobal')}
        <button
          type="button"
          className="searchClose"
          aria-label={tr('common:close')}
          onClick={() => setChatSearch(null)}
          style={{ border: 'none', background: 'none', cursor: 'pointer', color: t.muted, padding: 2 }}
        >
          <X size={15} />
        </button>
      </div>
      {panel}
    </div>
  );
}
