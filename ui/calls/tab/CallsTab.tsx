// The calls tab of the main window: the call history with its missed filter and row actions on
// the left, the dialer (or an explanatory pane) on the right. Opening it marks the calls seen.
import { useEffect, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { MessageSquare, Phone, PhoneIncoming, PhoneMissed, PhoneOutgoing, Trash2, Video } from 'lucide-react';
import { Avatar, PopoverMenu, tipProps, type Point } from '../../resources/components';
import type { CallEntry } from '../../resources/presenters';
import { initials } from '../../resources/presenters';
import { FONT_STACK, useTheme } from '../../resources/theme';
import { useAppStore } from '../../store';
import { isMissedCallEntry } from '../history';
import { formatPhoneDisplay } from '../phoneNumber';
import { isPstnEnabled } from '../rules';
import { PstnDialer } from './PstnDialer';

interface RowAction {
  key: string;
  label: string;
  icon: typeof Phone;
  danger?: boolean;
  run: () => void;
}

function useRowActions(entry: CallEntry): RowAction[] {
  const { t: tr } = useTranslation(['calls', 'chat']);
  const startCall = useAppStore((s) => s.startCall);
  const openChat = useAppStore((s) => s.openChatWithPerson);
  const dialPstn = useAppStore((s) => s.dialPstn);
  const deleteEntry = useAppStore((s) => s.deleteCallEntry);
  const pstnOn = useAppStore((s) => isPstnEnabled(s.me));
  const person = entry.peerUserId
    ? {
        userId: entry.peerUserId,
        name: entry.peerName,
        title: entry.peerTitle,
        initials: initials(entry.peerName),
      }
    : null;
  const out: RowAction[] = [];
  if (person) {
    out.push(
      {
        key: 'voice',
        label: tr('chat:action.voiceCall'),
        icon: Phone,
        run: () => void startCall(person, 'audio'),
      },
      {
        key: 'video',
        label: tr('chat:action.videoCall'),
        icon: Video,
        run: () => void startCall(person, 'video'),
      },
      {
        key: 'chat',
        label: tr('chat:action.goToChat'),
        icon: MessageSquare,
        run: () => void openChat(person.userId),
      },
    );
  } else if (entry.pstn && entry.peerNumber && pstnOn) {
    out.push({
      key: 'redial',
      label: tr('calls:pstn.history.redial'),
      icon: Phone,
      run: () => void dialPstn(entry.peerNumber!),
    });
  }
  out.push({
    key: 'delete',
    label: tr('calls:tab.deleteEntry'),
    icon: Trash2,
    danger: true,
    run: () => void deleteEntry(entry.id),
  });
  return out;
}

function CallRow({ entry }: { entry: CallEntry }) {
  const { t } = useTheme();
  const { t: tr } = useTranslation('calls');
  const presence = useAppStore((s) => (entry.peerUserId ? s.presence[entry.peerUserId] : undefined));
  const actions = useRowActions(entry);
  const [hover, setHover] = useState(false);
  const [menu, setMenu] = useState<Point | null>(null);
  const missed = isMissedCallEntry(entry);
  const name = entry.peerName || tr('tab.unknown');
  const DirIcon = missed ? PhoneMissed : entry.dir === 'in' ? PhoneIncoming : PhoneOutgoing;
  const shownNumber = entry.pstn && entry.peerNumber ? formatPhoneDisplay(entry.peerNumber) : '';
  const third = [
    shownNumber && shownNumber !== name ? shownNumber : '',
    entry.toLabel ? tr('pstn.call.toLabel', { etiket: entry.toLabel }) : '',
  ]
    .filter(Boolean)
    .join(' · ');

  const onContext = (e: MouseEvent) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY });
  };

  return (
    <div
      data-testid="call-row"
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onContextMenu={onContext}
      style={{
        display: 'flex',
        gap: 10,
        alignItems: 'center',
        padding: '8px 12px',
        background: hover ? t.rowHover : 'transparent',
      }}
    >
      {entry.pstn ? (
        <div
          style={{
            width: 40,
            height: 40,
            borderRadius: '50%',
            background: t.surface,
            display: 'grid',
            placeItems: 'center',
            color: t.muted,
          }}
        >
          <Phone size={18} aria-hidden />
        </div>
      ) : (
        <Avatar
          t={t}
          size={40}
          initials={initials(entry.peerName)}
          online={presence?.online}
          status={presence?.status}
        />
      )}
      <div style={{ flex: 1, minWidth: 0 }}>
        <div
          style={{
            display: 'flex',
            gap: 6,
            alignItems: 'center',
            color: missed ? t.danger : t.text,
            fontWeight: 500,
          }}
        >
          <span>{name}</span>
          {entry.pstn && (
            <span
              style={{
                fontSize: 10.5,
                padding: '1px 6px',
                borderRadius: 6,
                background: t.surface,
                color: t.muted,
              }}
            >
              {tr('pstn.history.external')}
            </span>
          )}
        </div>
        <div style={{ display: 'flex', gap: 4, alignItems: 'center', fontSize: 12, color: t.muted }}>
          <DirIcon size={13} color={missed ? t.danger : undefined} aria-hidden />
          {entry.kind === 'video' && <Video size={13} aria-hidden />}
          <span>
            {entry.when}
            {entry.dur ? ` · ${entry.dur}` : ''}
          </span>
        </div>
        {third && <div style={{ fontSize: 12, color: t.muted }}>{third}</div>}
      </div>
      {hover &&
        actions.map((a) => (
          <button
            key={a.key}
            type="button"
            {...tipProps(a.label)}
            aria-label={a.label}
            onClick={a.run}
            style={{
              background: 'none',
              border: 'none',
              cursor: 'pointer',
              color: a.danger ? t.danger : t.text2,
            }}
          >
            <a.icon size={16} aria-hidden />
          </button>
        ))}
      {menu && (
        <PopoverMenu t={t} pos={menu} onClose={() => setMenu(null)}>
          {actions.map((a) => (
            <button
              key={a.key}
              type="button"
              role="menuitem"
              onClick={() => {
                setMenu(null);
                a.run();
              }}
              style={{
                display: 'block',
                width: '100%',
                textAlign: 'left',
                padding: '6px 12px',
                background: 'none',
                border: 'none',
                cursor: 'pointer',
                color: a.danger ? t.danger : t.text,
                fontFamily: FONT_STACK,
              }}
            >
              {a.label}
            </button>
          ))}
        </PopoverMenu>
      )}
    </div>
  );
}

export function CallsTab() {
  const { t } = useTheme();
  const { t: tr } = useTranslation(['calls', 'chat', 'common']);
  const history = useAppStore((s) => s.callHistory);
  const cursor = useAppStore((s) => s.callCursor);
  const refresh = useAppStore((s) => s.refreshCallHistory);
  const loadMore = useAppStore((s) => s.loadMoreCallHistory);
  const markSeen = useAppStore((s) => s.markCallsSeen);
  const pstnOn = useAppStore((s) => isPstnEnabled(s.me));
  const [filter, setFilter] = useState<'all' | 'missed'>('all');
  const [loading, setLoading] = useState(false);

  useEffect(() => {
    refresh().catch(() => {});
    return () => markSeen();
  }, [refresh, markSeen]);
  // Calls that arrive while the tab is open count as seen.
  useEffect(() => {
    markSeen();
  }, [history, markSeen]);

  const shown = filter === 'missed' ? history.filter(isMissedCallEntry) : history;
  const more = async () => {
    if (loading) return;
    setLoading(true);
    try {
      await loadMore();
    } finally {
      setLoading(false);
    }
  };
  const chip = (key: 'all' | 'missed', label: string) => (
    <button
      type="button"
      aria-pressed={filter === key}
      onClick={() => setFilter(key)}
      style={{
        padding: '4px 10px',
        borderRadius: 12,
        border: `1px solid ${t.border}`,
        background: filter === key ? t.rowActive : 'transparent',
        color: t.text,
        cursor: 'pointer',
      }}
    >
      {label}
    </button>
  );

  return (
    <div
      className="callsTab"
      style={{ display: 'flex', flex: 1, minWidth: 0, height: '100%', fontFamily: FONT_STACK, color: t.text }}
    >
      <div
        style={{
          width: 340,
          borderRight: `1px solid ${t.border}`,
          display: 'flex',
          flexDirection: 'column',
          overflow: 'auto',
        }}
      >
        <div style={{ padding: '16px 12px 8px', fontSize: 18, fontWeight: 600 }}>{tr('calls:tab.title')}</div>
        <div style={{ display: 'flex', gap: 6, padding: '0 12px 8px' }}>
          {chip('all', tr('calls:tab.all'))}
          {chip('missed', tr('calls:tab.missed'))}
        </div>
        {shown.map((entry) => (
          <CallRow key={entry.id} entry={entry} />
        ))}
        {shown.length === 0 && (
          <div style={{ padding: 24, color: t.muted, textAlign: 'center' }}>
            {tr(filter === 'missed' ? 'calls:tab.emptyMissed' : 'calls:tab.empty')}
          </div>
        )}
        {cursor && (
          <button
            type="button"
            onClick={() => void more()}
            style={{ margin: 12, background: 'none', border: 'none', color: t.link, cursor: 'pointer' }}
          >
            {loading ? tr('common:loading') : tr('chat:loadMore')}
          </button>
        )}
      </div>
      <div style={{ flex: 1, overflow: 'auto' }}>
        {pstnOn ? (
          <PstnDialer />
        ) : (
          <div
            style={{
              height: '100%',
              display: 'grid',
              placeItems: 'center',
              textAlign: 'center',
              color: t.muted,
              padding: 24,
            }}
          >
            <div>
              <Phone size={56} aria-hidden />
              <div style={{ fontSize: 18, fontWeight: 600, color: t.text, marginTop: 12 }}>
                {tr('calls:tab.heroTitle')}
              </div>
              <div style={{ marginTop: 6 }}>{tr('calls:tab.heroSub')}</div>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
