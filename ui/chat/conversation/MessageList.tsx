// The conversation pane: header, the virtualised message list with its scroll and jump
// behaviour, and the composer; or the empty pane when no conversation is selected.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ComponentType,
} from 'react';
import { useTranslation } from 'react-i18next';
import { Virtuoso, type VirtuosoHandle } from 'react-virtuoso';
import { ArrowDown, Lock } from 'lucide-react';
import { BrandMark, KeyChip, buttonProps, tipProps } from '../../resources/components';
import { currentLanguage, translate } from '../../resources/i18n';
import type { ChatItem, MessageView } from '../../resources/presenters';
import { PALETTE, useTheme } from '../../resources/theme';
import { shortcutLabel } from '../../app/platform';
import { appStore, isTasksEnabled, useAppStore } from '../../store';
import { showsHistoryLimit } from '../../store/model/history';
import { compactTools as isCompact } from './bubbleRules';
import { Composer } from './Composer';
import { ConversationHeader } from './ConversationHeader';
import { buildMessageItems, keepUnchangedItems, type MessageItem } from './items';
import { MessageBubble } from './MessageBubble';
import { forwardPayload, replyTarget } from './rowActions';
import { useHoverTools } from './useHoverTools';
import './conversation.css';

export const FIRST_ITEM_INDEX = 1_000_000;
const HEADER_HEIGHT = 40;

/** Views of other features shown in the pane's fixed places. */
export const conversationSlots: {
  TaskBar?: ComponentType<{ chat: ChatItem }>;
  SearchBar?: ComponentType<{ chat: ChatItem | null }>;
  TaskPopover?: ComponentType<{ chat: ChatItem }>;
} = {};

const NO_MSGS: MessageView[] = [];
const NO_IDS: string[] = [];

interface ListContext {
  chat: ChatItem;
  loadingOlder: boolean;
  historyDone: boolean;
  hasMessages: boolean;
  typing: boolean;
}

function ListHeader({ context }: { context?: ListContext }) {
  const { t } = useTranslation();
  const { t: tokens } = useTheme();
  if (!context) return null;
  // One height for every state: a header that grew or shrank while a page is prepended would
  // move the rows the list keeps in place.
  const line = {
    textAlign: 'center' as const,
    fontSize: 12,
    color: tokens.muted,
    height: HEADER_HEIGHT,
    boxSizing: 'border-box' as const,
    padding: '14px 0 8px',
  };
  if (context.loadingOlder)
    return (
      <div className="historyHead" style={line}>
        {t('chat:history.loadingOlder')}
      </div>
    );
  if (!context.historyDone || !context.hasMessages) return <div style={{ height: HEADER_HEIGHT }} />;
  if (showsHistoryLimit(true, true, context.chat.historyFromSeq)) {
    return (
      <div
        className="historyHead"
        style={{ ...line, display: 'flex', alignItems: 'center', gap: 8, padding: '14px 24px 8px' }}
      >
        <div style={{ flex: 1, height: 1, background: tokens.border }} />
        <Lock size={12} />
        {t('chat:history.notShared')}
        <div style={{ flex: 1, height: 1, background: tokens.border }} />
      </div>
    );
  }
  return (
    <div className="historyHead" style={line}>
      {t('chat:history.start')}
    </div>
  );
}

function ListFooter({ context }: { context?: ListContext }) {
  const { t: tokens } = useTheme();
  return (
    <div>
      {context?.typing && (
        <div className="typingRow" style={{ padding: '4px 16px' }}>
          <span
            style={{
              display: 'inline-flex',
              gap: 4,
              padding: '10px 12px',
              borderRadius: 14,
              background: tokens.recvBg,
              border: `1px solid ${tokens.recvBorder}`,
            }}
          >
            {[0, 1, 2].map((i) => (
              <span
                key={i}
                className="typingDot"
                style={{ width: 6, height: 6, borderRadius: 3, background: tokens.muted }}
              />
            ))}
          </span>
        </div>
      )}
      <div style={{ height: 8 }} />
    </div>
  );
}

const LIST_COMPONENTS = { Header: ListHeader, Footer: ListFooter };

interface RowProps {
  item: MessageItem;
  convId: string;
  isGroup: boolean;
  tasksOn: boolean;
  compact: boolean;
  /** Only the jump's message gets these, so a jump redraws that row alone. */
  jumpQuery?: string;
  flashNonce?: number;
  onReply: (m: MessageView) => void;
  onForward: (m: MessageView) => void;
}

const Row = memo(function Row({
  item,
  convId,
  isGroup,
  tasksOn,
  compact,
  jumpQuery,
  flashNonce,
  onReply,
  onForward,
}: RowProps) {
  const { t } = useTranslation();
  const { t: tokens } = useTheme();
  switch (item.kind) {
    case 'day':
      return (
        <div
          className="dayChip"
          data-item-key={item.key}
          style={{ display: 'flex', justifyContent: 'center', padding: '10px 0' }}
        >
          <span
            style={{
              background: tokens.dateChip,
              color: tokens.dateChipText,
              borderRadius: 12,
              padding: '3px 12px',
              fontSize: 11.5,
            }}
          >
            {item.label}
          </span>
        </div>
      );
    case 'unread':
      return (
        <div
          className="unreadDivider"
          style={{
            display: 'flex',
            alignItems: 'center',
            gap: 10,
            padding: '10px 16px',
            color: PALETTE.amber[500],
            fontSize: 11,
            fontWeight: 700,
          }}
        >
          <div style={{ flex: 1, height: 1, background: PALETTE.amber[500] }} />
          {t('chat:history.newMessages').toLocaleUpperCase(currentLanguage())}
          <div style={{ flex: 1, height: 1, background: PALETTE.amber[500] }} />
        </div>
      );
    case 'system': {
      const taskId = tasksOn ? item.taskId : undefined;
      const chip = {
        maxWidth: '80%',
        background: tokens.dateChip,
        color: tokens.dateChipText,
        borderRadius: 10,
        padding: '4px 12px',
        fontSize: 12,
        textAlign: 'center' as const,
      };
      const open = () => appStore.getState().openTasksPanel(convId, taskId);
      return (
        <div
          className="systemLine"
          data-item-key={item.key}
          style={{ display: 'flex', justifyContent: 'center', padding: '6px 0' }}
        >
          {taskId ? (
            <span {...buttonProps(open)} onClick={open} style={{ ...chip, cursor: 'pointer' }}>
              {item.text}
            </span>
          ) : (
            <span style={chip}>{item.text}</span>
          )}
        </div>
      );
    }
    default: {
      return (
        <div data-item-key={item.key} style={{ paddingBottom: item.gap }}>
          <MessageBubble
            message={item.message}
            convId={convId}
            isGroup={isGroup}
            firstOfCluster={item.firstOfCluster}
            lastOfCluster={item.lastOfCluster}
            query={jumpQuery}
            flashNonce={flashNonce}
            compactTools={compact}
            replyImage={item.replyImage}
            onReply={onReply}
            onForward={onForward}
          />
        </div>
      );
    }
  }
});

function Skeleton() {
  const { t: tokens } = useTheme();
  const rows: [boolean, number, number][] = [
    [true, 42, 36],
    [true, 55, 52],
    [false, 38, 36],
    [true, 34, 36],
    [false, 58, 52],
    [false, 30, 36],
    [true, 48, 44],
  ];
  return (
    <div
      className="msgSkeleton"
      style={{
        flex: 1,
        padding: 16,
        display: 'flex',
        flexDirection: 'column',
        gap: 10,
        opacity: 0.5,
        justifyContent: 'flex-end',
      }}
    >
      {rows.map(([incoming, w, h], i) => (
        <div
          key={i}
          style={{
            alignSelf: incoming ? 'flex-start' : 'flex-end',
            width: `${String(w)}%`,
            maxWidth: '62%',
            height: h,
            borderRadius: 14,
            background: tokens.border,
          }}
        />
      ))}
    </div>
  );
}

function EmptyPane() {
  const { t } = useTranslation();
  const { t: tokens } = useTheme();
  const searching = useAppStore((s) => s.chatSearch !== null);
  const SearchBar = conversationSlots.SearchBar;
  return (
    <div
      className="emptyPane"
      style={{ flex: 1, display: 'flex', flexDirection: 'column', background: tokens.chat }}
    >
      {searching && SearchBar && <SearchBar chat={null} />}
      <div
        style={{
          flex: 1,
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          justifyContent: 'center',
          gap: 12,
          color: tokens.muted,
        }}
      >
        <BrandMark size={56} color={tokens.brand} />
        <div style={{ color: tokens.text2 }}>{t('chat:empty.pickChat')}</div>
        <div style={{ display: 'flex', gap: 6, alignItems: 'center', fontSize: 12 }}>
          <KeyChip t={tokens}>{shortcutLabel('K')}</KeyChip> {t('chat:empty.quickSwitchSuffix')}
        </div>
        <div style={{ display: 'flex', gap: 6, alignItems: 'center', fontSize: 12 }}>
          <KeyChip t={tokens}>{shortcutLabel('F')}</KeyChip> {t('chat:empty.searchSuffix')}
        </div>
      </div>
    </div>
  );
}

function anchorOf(
  pane: HTMLElement | null,
  previous: readonly MessageItem[],
): { key: string; top: number } | null {
  const first = previous.find((it) => it.kind === 'message' || it.kind === 'system');
  const row = first && pane?.querySelector(`[data-item-key="${CSS.escape(first.key)}"]`);
  return first && row ? { key: first.key, top: row.getBoundingClientRect().top } : null;
}

/** The first row the user sees, and where it is: what a redraw of every row keeps in place. */
function visibleAnchor(pane: HTMLElement | null): { key: string; top: number } | null {
  const scroller = pane?.querySelector('[data-virtuoso-scroller]');
  if (!pane || !scroller) return null;
  const top = scroller.getBoundingClientRect().top;
  for (const row of pane.querySelectorAll<HTMLElement>('[data-item-key]')) {
    const r = row.getBoundingClientRect();
    if (r.bottom > top) return { key: row.dataset.itemKey ?? '', top: r.top };
  }
  return null;
}

/** The first message or system row of the previous items, looked up in the new ones. */
export function prependedCount(previous: readonly MessageItem[], next: readonly MessageItem[]): number {
  const anchor = previous.find((it) => it.kind === 'message' || it.kind === 'system');
  if (!anchor) return 0;
  const was = previous.indexOf(anchor);
  const now = next.findIndex((it) => it.key === anchor.key);
  return now > was ? now - was : 0;
}

function ConversationList({ chat, listKey }: { chat: ChatItem; listKey: string }) {
  const { t, i18n } = useTranslation();
  // Day chips and system lines are texts of the language in force: the items follow a switch.
  const language = i18n.language;
  const { t: tokens } = useTheme();
  const msgs = useAppStore((s) => s.msgs[chat.id] ?? NO_MSGS);
  const marker = useAppStore((s) => s.unreadMarker[chat.id]);
  const typingIds = useAppStore((s) => s.typing[chat.id] ?? NO_IDS);
  const jump = useAppStore((s) => (s.jump && s.jump.convId === chat.id ? s.jump : null));
  const loadingOlder = useAppStore((s) => !!s.loadingOlder[chat.id]);
  const historyDone = useAppStore((s) => !!s.historyDone[chat.id]);
  const tasksOn = useAppStore((s) => isTasksEnabled(s.tenant?.policies));
  const virtuoso = useRef<VirtuosoHandle>(null);
  const paneRef = useRef<HTMLDivElement>(null);
  const [pill, setPill] = useState(false);
  const [atBottom, setAtBottom] = useState(true);
  const [compact, setCompact] = useState(false);
  useHoverTools(paneRef);

  const prevItems = useRef<MessageItem[]>([]);
  const anchor = useRef<{ key: string; top: number } | null>(null);
  // The list opens at its end and stays there while rows grow after the first layout (pictures,
  // the web font, a switch of language), until it is scrolled away from the end.
  const stick = useRef(!jump);
  // A switch of language redraws every row: the row the user is reading stays where it is.
  const drawnIn = useRef(language);
  if (drawnIn.current !== language) {
    drawnIn.current = language;
    if (!stick.current) anchor.current = visibleAnchor(paneRef.current);
  }
  const items = useMemo(
    () => keepUnchangedItems(prevItems.current, buildMessageItems(msgs, marker)),
    [msgs, marker, language],
  );

  // Older history inserted above lowers the first index by as many rows, so nothing moves.
  const track = useRef({ items: [] as MessageItem[], first: FIRST_ITEM_INDEX });
  if (track.current.items !== items) {
    const added = prependedCount(track.current.items, items);
    if (added > 0) anchor.current = anchorOf(paneRef.current, track.current.items);
    track.current = { items, first: track.current.first - added };
    prevItems.current = items;
  }
  const firstIndex = track.current.first;

  // The list shifts its row sizes by the number of rows prepended; a day chip that moved up with
  // the older page leaves one size wrong until it is measured. Put the anchor row back where it was.
  useLayoutEffect(() => {
    const a = anchor.current;
    anchor.current = null;
    const pane = paneRef.current;
    if (!a || !pane) return;
    let frames = 0;
    let id = 0;
    const fix = () => {
      const row = pane.querySelector(`[data-item-key="${CSS.escape(a.key)}"]`);
      const scroller = pane.querySelector('[data-virtuoso-scroller]');
      if (row && scroller) {
        const delta = row.getBoundingClientRect().top - a.top;
        if (Math.abs(delta) >= 1) scroller.scrollBy({ top: delta });
      }
      if (++frames < 8) id = requestAnimationFrame(fix);
    };
    id = requestAnimationFrame(fix);
    return () => cancelAnimationFrame(id);
  }, [items]);

  const toTheEnd = useCallback(() => {
    virtuoso.current?.scrollToIndex({ index: 'LAST', align: 'end' });
  }, []);
  useEffect(() => {
    const pane = paneRef.current;
    if (!pane) return;
    // A scroll up that also leaves more below is a move away from the end. The list's own
    // corrections are not: rows growing above raise the offset, rows shrinking above lower it
    // without changing what is left below, and rows growing in view fire no scroll at all.
    let last: { top: number; below: number } | null = null;
    const onScroll = (e: Event) => {
      const el = e.target;
      if (!(el instanceof HTMLElement) || !el.hasAttribute('data-virtuoso-scroller')) return;
      const now = { top: el.scrollTop, below: el.scrollHeight - el.scrollTop - el.clientHeight };
      if (last && now.top < last.top - 1 && now.below > last.below + 1) stick.current = false;
      last = now;
    };
    pane.addEventListener('scroll', onScroll, { capture: true, passive: true });
    return () => pane.removeEventListener('scroll', onScroll, { capture: true });
  }, []);

  const [initial] = useState(() => {
    const at = jump ? items.findIndex((it) => it.kind === 'message' && it.message.id === jump.msgId) : -1;
    return at >= 0
      ? { index: at, align: 'center' as const }
      : { index: Math.max(0, items.length - 1), align: 'end' as const };
  });

  const atBottomRef = useRef(true);
  const lastKey = items.length ? items[items.length - 1].key : undefined;
  const lastSeen = useRef<string | undefined>(lastKey);
  useEffect(() => {
    const before = lastSeen.current;
    lastSeen.current = lastKey;
    if (lastKey === undefined || lastKey === before) return;
    if (before === undefined) {
      virtuoso.current?.scrollToIndex({ index: 'LAST', align: 'end' });
      return;
    }
    const last = items[items.length - 1];
    if (last.kind === 'message' && !last.message.in) {
      setPill(false);
      requestAnimationFrame(() =>
        virtuoso.current?.scrollToIndex({ index: 'LAST', align: 'end', behavior: 'smooth' }),
      );
    } else if (!atBottomRef.current) setPill(true);
  }, [lastKey, items]);

  const typing = typingIds.length > 0;
  useEffect(() => {
    if (typing && atBottomRef.current)
      virtuoso.current?.scrollTo({ top: Number.MAX_SAFE_INTEGER, behavior: 'smooth' });
  }, [typing]);

  useEffect(() => {
    const el = paneRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(([entry]) => setCompact(isCompact(entry.contentRect.width)));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // The 4 s clear runs once per jump nonce.
  const jumpNonce = jump?.nonce;
  useEffect(() => {
    if (jumpNonce === undefined) return;
    const timer = setTimeout(() => appStore.getState().clearJump(), 4000);
    return () => clearTimeout(timer);
  }, [jumpNonce]);

  const chatRef = useRef(chat);
  chatRef.current = chat;
  const onReply = useCallback((m: MessageView) => {
    appStore.getState().setReplyTo(replyTarget(m, chatRef.current.name, translate('chat:you')));
  }, []);
  const onForward = useCallback((m: MessageView) => {
    const payload = forwardPayload(m);
    if (payload) appStore.getState().openDialog('forward', payload);
  }, []);

  const hasMessages = items.some((it) => it.kind === 'message' || it.kind === 'system');
  const context = useMemo<ListContext>(
    () => ({ chat, loadingOlder, historyDone, hasMessages, typing }),
    [chat, loadingOlder, historyDone, hasMessages, typing],
  );
  const toEnd = () => {
    setPill(false);
    virtuoso.current?.scrollToIndex({ index: 'LAST', align: 'end', behavior: 'smooth' });
  };

  return (
    <div
      ref={paneRef}
      className="msgList"
      data-list-key={listKey}
      style={{ flex: 1, minHeight: 0, position: 'relative' }}
    >
      <Virtuoso
        ref={virtuoso}
        style={{ height: '100%' }}
        data={items}
        context={context}
        components={LIST_COMPONENTS}
        firstItemIndex={firstIndex}
        initialTopMostItemIndex={initial}
        increaseViewportBy={{ top: 600, bottom: 240 }}
        atBottomThreshold={80}
        followOutput={(bottom) => (bottom ? 'smooth' : false)}
        atBottomStateChange={(bottom) => {
          atBottomRef.current = bottom;
          setAtBottom(bottom);
          if (bottom) {
            setPill(false);
            stick.current = true;
          }
        }}
        totalListHeightChanged={() => {
          if (stick.current) toTheEnd();
        }}
        startReached={() => {
          const s = appStore.getState();
          if (!s.historyDone[chat.id] && !s.loadingOlder[chat.id] && hasMessages)
            void s.loadOlderMessages(chat.id);
        }}
        computeItemKey={(_, item) => item.key}
        itemContent={(_, item) => (
          <Row
            item={item}
            convId={chat.id}
            isGroup={chat.group}
            tasksOn={tasksOn}
            compact={compact}
            {...(jump && item.kind === 'message' && item.message.id === jump.msgId
              ? { jumpQuery: jump.query, flashNonce: jump.flashNonce }
              : {})}
            onReply={onReply}
            onForward={onForward}
          />
        )}
      />
      {pill && (
        <button
          type="button"
          className="newMsgPill"
          aria-label={t('chat:action.goToNewMsg')}
          onClick={toEnd}
          style={{
            position: 'absolute',
            bottom: 14,
            left: '50%',
            transform: 'translateX(-50%)',
            borderRadius: 16,
            border: 'none',
            padding: '6px 14px',
            background: tokens.brand,
            color: tokens.onBrand,
            cursor: 'pointer',
            boxShadow: '0 2px 8px rgba(0,0,0,0.2)',
          }}
        >
          {t('chat:history.newMsgPill')}
        </button>
      )}
      {!pill && !atBottom && (
        <button
          type="button"
          className="scrollBottom"
          aria-label={t('chat:action.scrollToBottom')}
          {...tipProps(t('chat:action.scrollToBottom'))}
          onClick={toEnd}
          style={{
            position: 'absolute',
            bottom: 14,
            right: 18,
            width: 34,
            height: 34,
            borderRadius: 17,
            border: `1px solid ${tokens.border}`,
            background: tokens.surface,
            color: tokens.text2,
            cursor: 'pointer',
          }}
        >
          <ArrowDown size={16} />
        </button>
      )}
    </div>
  );
}

export function MessageList({ chat }: { chat: ChatItem | null }) {
  const { t: tokens } = useTheme();
  const loaded = useAppStore((s) => (chat ? s.msgs[chat.id] !== undefined : false));
  const searching = useAppStore((s) => s.chatSearch !== null);
  const jumpNonce = useAppStore((s) => (chat && s.jump?.convId === chat.id ? s.jump.nonce : undefined));
  // The list is rebuilt per jump; the nonce is kept after the jump is cleared, so the clear does
  // not rebuild it again and lose the found message.
  const [lastJump, setLastJump] = useState<{ convId: string; nonce: number } | null>(null);
  if (chat && jumpNonce !== undefined && (lastJump?.convId !== chat.id || lastJump.nonce !== jumpNonce)) {
    setLastJump({ convId: chat.id, nonce: jumpNonce });
  }
  if (!chat) return <EmptyPane />;
  const nonce = lastJump?.convId === chat.id ? lastJump.nonce : 0;
  const listKey = `${chat.id}:${String(nonce)}`;
  const { TaskBar, SearchBar, TaskPopover } = conversationSlots;
  return (
    <div
      className="convPane"
      style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', background: tokens.chat }}
    >
      <ConversationHeader chat={chat} />
      {TaskBar && <TaskBar chat={chat} />}
      {searching && SearchBar && <SearchBar chat={chat} />}
      {loaded ? <ConversationList key={listKey} chat={chat} listKey={listKey} /> : <Skeleton />}
      <Composer chat={chat} />
      {TaskPopover && <TaskPopover chat={chat} />}
    </div>
  );
}

/** The frame's slot: the selected conversation's pane. */
export function ConversationPane() {
  const chat = useAppStore((s) => (s.sel ? (s.chats.find((c) => c.id === s.sel) ?? null) : null));
  return <MessageList chat={chat} />;
}
