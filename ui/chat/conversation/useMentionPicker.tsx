// The composer's @-mention picker: the query at the caret, the members it matches, keyboard and
// pointer choice, and the map from the names picked to their users that the ranges are sent from.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type RefObject,
} from 'react';
import { useTranslation } from 'react-i18next';
import { Avatar } from '../../resources/components';
import { initials, type ChatItem, type MessageView } from '../../resources/presenters';
import type { ThemeTokens } from '../../resources/theme';
import { appStore, type GroupMember } from '../../store';
import { mentionCandidates, mentionQueryAt, type MentionCandidate, type MentionQuery } from './mentions';
import type { ComposerDraft } from './useComposerDraft';

export interface MentionPicker {
  query: MentionQuery | null;
  candidates: MentionCandidate[];
  /** The candidate Enter or Tab would pick. */
  index: number;
  setIndex: (index: number) => void;
  /** Open: the candidates, or a loading line while the members are unknown. */
  shown: boolean;
  /** The members are not known yet. */
  loading: boolean;
  /** Name → user id of the mentions in the text. */
  map: RefObject<Map<string, string>>;
  /** Stable across renders. */
  close: () => void;
  /** Opens, moves or closes the query for the field's new value and caret. */
  follow: (value: string, at: number) => void;
  pick: (c: { userId: string; name: string }) => void;
  /** Takes the picker's keys; true when the key was handled here. */
  onKeyDown: (e: KeyboardEvent<HTMLTextAreaElement>) => boolean;
}

/** The mention map of a message being edited, from the ranges it was sent with. */
export function mentionMapOf(m: MessageView): Map<string, string> {
  const map = new Map<string, string>();
  const text = m.text ?? '';
  for (const r of m.mentions ?? []) {
    const offset = Number(r.offset);
    const length = Number(r.length);
    if (!Number.isInteger(offset) || !Number.isInteger(length) || length <= 1) continue;
    const piece = text.slice(offset, offset + length);
    if (piece.startsWith('@')) map.set(piece.slice(1), r.userId);
  }
  return map;
}

export function useMentionPicker(
  chat: ChatItem,
  members: GroupMember[] | undefined,
  myUserId: string | undefined,
  draft: ComposerDraft,
): MentionPicker {
  const { text, caret, put, scheduleDraft } = draft;
  // The query is held with the conversation it was typed in, so the first render of the next
  // conversation already has none: nothing asks that group's members for a query left behind.
  const [open, setOpen] = useState<{ chatId: string; query: MentionQuery } | null>(null);
  const query = open?.chatId === chat.id ? open.query : null;
  const [index, setIndex] = useState(0);
  const map = useRef(new Map<string, string>());
  const close = useCallback(() => setOpen(null), []);

  // Mentions picked in one conversation mean nothing in the next.
  useLayoutEffect(() => {
    close();
    map.current = new Map();
  }, [chat.id, close]);

  const candidates = query && members ? mentionCandidates(members, query.query, myUserId) : [];
  const shown = !!query && (!members || candidates.length > 0);

  const follow = (value: string, at: number) => {
    if (!chat.group) return;
    const q = mentionQueryAt(value, at);
    if (query?.query !== q?.query || query?.start !== q?.start) setIndex(0);
    setOpen(q && { chatId: chat.id, query: q });
  };

  const pick = (c: { userId: string; name: string }) => {
    if (!query) return;
    const insert = `@${c.name} `;
    const next = text.slice(0, query.start) + insert + text.slice(caret.current);
    map.current.set(c.name, c.userId);
    close();
    put(next, query.start + insert.length);
    scheduleDraft(next);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (shown && candidates.length > 0) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const step = e.key === 'ArrowDown' ? 1 : -1;
        setIndex((i) => (i + step + candidates.length) % candidates.length);
        return true;
      }
      if (e.key === 'Enter' || e.key === 'Tab') {
        e.preventDefault();
        pick(candidates[index] ?? candidates[0]);
        return true;
      }
    }
    if (e.key === 'Escape' && query) {
      // The key stops here: the frame's Escape would also close a panel.
      e.preventDefault();
      e.stopPropagation();
      close();
      return true;
    }
    return false;
  };

  return {
    query,
    candidates,
    index,
    setIndex,
    shown,
    loading: !members,
    map,
    close,
    follow,
    pick,
    onKeyDown,
  };
}

/** Asks for a group's members once a mention query opens in it and they are not known yet. */
export function useMentionMembers(
  chat: ChatItem,
  query: MentionQuery | null,
  members: GroupMember[] | undefined,
): void {
  useEffect(() => {
    if (query && chat.group && !members) void appStore.getState().fetchMembers(chat.id);
  }, [query, chat.group, chat.id, members]);
}

export function MentionList({ t: tokens, picker }: { t: ThemeTokens; picker: MentionPicker }) {
  const { t } = useTranslation();
  const { candidates, index, setIndex, pick } = picker;
  return (
    <div
      className="mentionPicker"
      role="listbox"
      style={{
        position: 'absolute',
        bottom: '100%',
        left: 50,
        width: 280,
        maxHeight: 240,
        overflowY: 'auto',
        background: tokens.surface,
        border: `1px solid ${tokens.border}`,
        borderRadius: 10,
        zIndex: 20,
      }}
    >
      {picker.loading ? (
        <div style={{ padding: 10, fontSize: 12, color: tokens.muted }}>
          {t('chat:mention.loadingMembers')}
        </div>
      ) : (
        candidates.map((c, i) => (
          <div
            key={c.userId}
            role="option"
            aria-selected={i === index}
            ref={(el) => {
              if (el && i === index) el.scrollIntoView?.({ block: 'nearest' });
            }}
            onMouseMove={() => setIndex(i)}
            onMouseDown={(e) => {
              e.preventDefault();
              pick(c);
            }}
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 8,
              padding: '6px 10px',
              cursor: 'pointer',
              background: i === index ? tokens.rowHover : 'transparent',
              color: tokens.text,
            }}
          >
            <Avatar t={tokens} size={24} initials={initials(c.name)} />
            <div>
              <div className="mentionName" style={{ fontSize: 13 }}>
                {c.name}
              </div>
              {c.title && <div style={{ fontSize: 11, color: tokens.muted }}>{c.title}</div>}
            </div>
          </div>
        ))
      )}
    </div>
  );
}
