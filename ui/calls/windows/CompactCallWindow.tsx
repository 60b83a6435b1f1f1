// The compact call window: voice and telephone calls, with the keypad and the transfer panel of
// telephone calls and the prompt when the peer wants video.
import { useEffect, useState } from 'react';
import { ArrowLeftRight, EyeOff, Grid3x3, MicOff, Monitor, Pause, Video } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { installTooltips, tipProps } from '../../resources/components/tooltips';
import { CALL_COLORS as C } from '../../resources/theme/palette';
import { nameMatches } from '../../resources/text';
import { playDtmfTone } from '../phoneNumber';
import { shareButtonState } from '../rules';
import { useTone } from '../tones';
import {
  sendCmd,
  useCallClock,
  useCallState,
  useCloseRequest,
  useShareCapable,
  useSpeaking,
  useWindowEvent,
  startWindowDrag,
  emitWindowEvent,
  type CallState,
} from './callWindow';
import {
  Band,
  CtrlButton,
  EndCallButton,
  GoToChatButton,
  MicControls,
  PeerAvatar,
  SharingBand,
  QUIET_BUTTON,
  UpgradePrompt,
  WINDOW_STYLE,
  peerIssueKey,
} from './parts';

export const KEYPAD_DISPLAY_MAX = 24;
const KEYS = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '*', '0', '#'];

type View = 'main' | 'dtmf' | 'transfer';

function Keypad({ call, onBack }: { call: CallState; onBack: () => void }) {
  const { t } = useTranslation('calls');
  const [shown, setShown] = useState('');
  const disabled = call.held === true || (call.phase === 'active' && call.link === 'reconnecting');
  const press = (key: string) => {
    if (disabled) return;
    playDtmfTone(key);
    setShown((s) => (s + key).slice(-KEYPAD_DISPLAY_MAX));
    sendCmd('dtmf', { digit: key });
  };
  return (
    <div style={{ padding: 10 }}>
      <div style={{ display: 'flex', justifyContent: 'space-between' }}>
        <button type="button" onClick={onBack}>
          {t('toast.back')}
        </button>
        <span>{t('pstn.ctrl.keypad')}</span>
      </div>
      <div data-testid="keypad-display" style={{ minHeight: 20, fontVariantNumeric: 'tabular-nums' }}>
        {shown}
      </div>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 1fr)', gap: 6 }}>
        {KEYS.map((k) => (
          <button type="button" key={k} disabled={disabled} onClick={() => press(k)}>
            {k}
          </button>
        ))}
      </div>
    </div>
  );
}

interface TransferItem {
  userId: string;
  name: string;
  title?: string;
  block?: string;
}

function TransferPanel({ call, onBack }: { call: CallState; onBack: () => void }) {
  const { t } = useTranslation('calls');
  const [items, setItems] = useState<TransferItem[] | null>(null);
  const [search, setSearch] = useState('');
  const [chosen, setChosen] = useState<string | null>(null);
  useWindowEvent<{ items?: unknown }>(
    'call:transfer-targets',
    (p) => setItems(Array.isArray(p?.items) ? (p.items as TransferItem[]) : []),
    true,
    () => emitWindowEvent('call:transfer-targets-req', {}),
  );
  if (call.transferring) {
    return (
      <div style={{ padding: 10 }}>
        <div>{t('pstn.transfer.pending')}</div>
        <div>{call.transferTargetName}</div>
      </div>
    );
  }
  const usable = (items ?? []).filter((i) => !i.block);
  const shown = (items ?? []).filter((i) => nameMatches(i.name, search));
  const target = usable.find((i) => i.userId === chosen);
  return (
    <div style={{ padding: 10, display: 'flex', flexDirection: 'column', gap: 6, minHeight: 0 }}>
      <div style={{ display: 'flex', justifyContent: 'space-between' }}>
        <button type="button" onClick={onBack}>
          {t('toast.back')}
        </button>
        <span>{t('pstn.ctrl.transfer')}</span>
      </div>
      {call.transferFailed && <div role="alert">{t('pstn.transfer.failedInline')}</div>}
      {items !== null && usable.length === 0 ? (
        <div>
          <div>{t('pstn.transfer.emptyTitle')}</div>
          <div style={{ color: C.dim }}>{t('pstn.transfer.emptyBody')}</div>
        </div>
      ) : (
        <>
          <input
            value={search}
            placeholder={t('pstn.transfer.search')}
            aria-label={t('pstn.transfer.search')}
            onChange={(e) => setSearch(e.target.value)}
          />
          <ul style={{ listStyle: 'none', margin: 0, padding: 0, overflow: 'auto' }}>
            {shown.map((i) => (
              <li key={i.userId}>
                <button
                  type="button"
                  disabled={!!i.block}
                  aria-pressed={i.userId === chosen}
                  onClick={() => setChosen((c) => (c === i.userId ? null : i.userId))}
                >
                  {i.name}
                  {i.block && (
                    <small>
                      {' '}
                      {t(i.block === 'no_flag' ? 'pstn.transfer.noFlag' : 'pstn.transfer.oldApp')}
                    </small>
                  )}
                </button>
              </li>
            ))}
          </ul>
          <div style={{ display: 'flex', gap: 6 }}>
            <button
              type="button"
              disabled={!target}
              onClick={() => target && sendCmd('transfer-attended', { targetUserId: target.userId })}
            >
              {t('pstn.transfer.attended')}
            </button>
            <button
              type="button"
              disabled={!target}
              onClick={() => target && sendCmd('transfer-blind', { targetUserId: target.userId })}
            >
              {t('pstn.transfer.blind')}
            </button>
          </div>
        </>
      )}
    </div>
  );
}

function statusLine(call: CallState, clock: string, t: (k: string) => string): string {
  if (call.phase === 'outgoing')
    return call.pstn && call.remoteRinging ? t('pstn.call.ringing') : t('video.calling');
  if (call.phase === 'connecting') return t('status.connecting');
  if (call.pstn && call.held) return t('pstn.call.onHold');
  return clock;
}

export function CompactCallWindow() {
  const call = useCallState();
  const { t } = useTranslation('calls');
  const [view, setView] = useState<View>('main');
  const phase = call?.phase ?? 'idle';
  const capable = useShareCapable(phase !== 'idle');
  const active = phase === 'active';
  const speaking = useSpeaking(active);
  const clock = useCallClock(call?.connectedAt);
  useTone(phase === 'outgoing' && call?.remoteRinging ? 'ringback' : null);
  useCloseRequest(() => sendCmd('hide'));
  // The call windows draw without a theme provider, so they hold the page's tooltips themselves.
  useEffect(() => installTooltips(), []);
  useEffect(() => setView('main'), [call?.callId, active]);

  if (!call || phase === 'idle' || phase === 'ended')
    return <div data-window="call-compact" style={{ height: '100vh' }} />;
  const pstn = call.pstn === true;
  const share = shareButtonState(capable, phase, call.screenSharePolicy !== 'disabled');
  const transferView = pstn && (view === 'transfer' || call.transferring === true);

  return (
    <div data-window="call-compact" style={WINDOW_STYLE}>
      <div
        onMouseDown={(e) => startWindowDrag(e)}
        style={{ display: 'flex', justifyContent: 'flex-end', padding: 6, minHeight: 24 }}
      >
        <button
          type="button"
          {...tipProps(t('compact.hideHint'))}
          aria-label={t('compact.hideHint')}
          onClick={() => sendCmd('hide')}
          style={QUIET_BUTTON}
        >
          <EyeOff size={14} aria-hidden />
        </button>
      </div>
      {active && call.link === 'reconnecting' && <Band tone="warn">{t('status.reconnecting')}</Band>}
      {call.screenSharing && <SharingBand />}
      {!pstn && call.consultTransfer && (
        <Band tone="share">
          <span>{t('pstn.transfer.consultBar', { ad: call.consultTransfer.targetName })}</span>
          <button type="button" disabled={!active} onClick={() => sendCmd('transfer-commit')}>
            {t('pstn.transfer.commit')}
          </button>
          <button type="button" onClick={() => sendCmd('transfer-cancel')}>
            {t('pstn.transfer.cancel')}
          </button>
        </Band>
      )}
      {pstn && view === 'dtmf' && !transferView ? (
        <Keypad call={call} onBack={() => setView('main')} />
      ) : transferView ? (
        <TransferPanel call={call} onBack={() => setView('main')} />
      ) : (
        <div
          style={{
            flex: 1,
            display: 'flex',
            flexDirection: 'column',
            alignItems: 'center',
            gap: 6,
            padding: 10,
          }}
        >
          <div style={{ position: 'relative' }}>
            <PeerAvatar
              initials={call.peerInitials}
              phone={pstn}
              speaking={active && speaking && !call.muted}
            />
            {active && call.peerMuted && (
              <span
                role="img"
                {...tipProps(t('video.peerMuted', { ad: call.peerName }))}
                aria-label={t('video.peerMuted', { ad: call.peerName })}
                style={{
                  position: 'absolute',
                  right: -4,
                  bottom: -4,
                  background: C.peerMuteBadgeBg,
                  color: C.peerMuteBadgeIcon,
                  borderRadius: 10,
                }}
              >
                <MicOff size={14} aria-hidden />
              </span>
            )}
          </div>
          <div style={{ fontWeight: 600 }}>{call.peerName}</div>
          {pstn && call.transferFromName && (
            <div style={{ color: C.dim, fontSize: 12 }}>
              {call.direction === 'in' && phase !== 'incoming'
                ? t('pstn.call.handedOver')
                : t('pstn.call.transferIncoming', { ad: call.transferFromName })}
            </div>
          )}
          <div data-testid="status-line" style={{ color: C.dim, fontVariantNumeric: 'tabular-nums' }}>
            {statusLine(call, clock, t)}
          </div>
          {(active || phase === 'connecting') && call.peerMediaIssue && (
            <div style={{ color: C.qualityPoorText, fontSize: 12 }}>
              {t(peerIssueKey(call.peerMediaIssue))}
            </div>
          )}
          {active && call.link === 'poor' && <Band tone="poor">{t('status.poor')}</Band>}
          <div
            style={{
              position: 'relative',
              display: 'flex',
              // Four buttons, the device chevron and the end button on one row of the 264 px window.
              ['--ctrl-size' as string]: '36px',
              gap: 6,
              alignItems: 'center',
              marginTop: 'auto',
              flexWrap: 'wrap',
              justifyContent: 'center',
            }}
          >
            <MicControls muted={call.muted} camera={false} />
            {pstn ? (
              active && (
                <>
                  <CtrlButton label={t('pstn.ctrl.keypad')} onClick={() => setView('dtmf')}>
                    <Grid3x3 size={18} />
                  </CtrlButton>
                  <CtrlButton
                    label={t(call.held ? 'pstn.ctrl.resume' : 'pstn.ctrl.hold')}
                    active={call.held === true}
                    onClick={() => sendCmd('hold')}
                  >
                    <Pause size={18} />
                  </CtrlButton>
                  <CtrlButton label={t('pstn.ctrl.transfer')} onClick={() => setView('transfer')}>
                    <ArrowLeftRight size={18} />
                  </CtrlButton>
                </>
              )
            ) : (
              <>
                <CtrlButton label={t('ctrl.toVideo')} onClick={() => sendCmd('to-video')}>
                  <Video size={18} />
                </CtrlButton>
                {share !== 'hidden' && (
                  <CtrlButton
                    testId="share-button"
                    label={share === 'locked' ? t('screen.policyLocked') : t('screen.share')}
                    locked={share === 'locked'}
                    active={call.screenSharing}
                    onClick={() => sendCmd('share-screen')}
                  >
                    <Monitor size={18} />
                  </CtrlButton>
                )}
                {active && <GoToChatButton />}
              </>
            )}
            <EndCallButton />
          </div>
        </div>
      )}
      {!pstn && active && call.upgradePending && (
        <UpgradePrompt peerName={call.peerName} callId={call.callId} />
      )}
    </div>
  );
}
