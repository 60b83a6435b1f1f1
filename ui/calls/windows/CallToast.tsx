// The call toast: the incoming call with answer, decline and message replies, and the notice at
// the end of a call.
import { useEffect, useState } from 'react';
import { MessageSquare, Phone, PhoneOff } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { formatClock } from '../../resources/presenters';
import { installTooltips } from '../../resources/components/tooltips';
import { CALL_COLORS as C } from '../../resources/theme/palette';
import { useTone } from '../tones';
import { hideThisWindow, sendCmd, useCallState, useCloseRequest, type CallState } from './callWindow';
import { CtrlButton, PeerAvatar, WINDOW_STYLE } from './parts';

function toneOf(call: CallState | null) {
  if (!call) return null;
  if (call.phase === 'incoming' && call.direction === 'in' && !call.silent) return 'ringtone';
  if (call.phase === 'ended' && call.endReason === 'busy' && call.direction === 'out') return 'busy';
  return null;
}

export function endNotice(call: CallState, t: (k: string, v?: Record<string, unknown>) => string): string {
  switch (call.endReason) {
    case 'no-answer':
      return t('toast.noAnswer');
    case 'dropped':
      return t('toast.dropped');
    case 'failed':
      return t('toast.failed');
    case 'transferred':
      return call.transferTargetName
        ? t('pstn.transfer.done', { ad: call.transferTargetName })
        : t('pstn.call.transferred');
  }
  const text = t('toast.ended');
  if (call.endReason === 'ended' && call.connectedAt && call.endedAt)
    return `${text} · ${formatClock((call.endedAt - call.connectedAt) / 1000)}`;
  return text;
}

export function CallToast() {
  const call = useCallState();
  const { t } = useTranslation('calls');
  const [replying, setReplying] = useState(false);
  const phase = call?.phase ?? 'idle';
  useTone(toneOf(call));
  useCloseRequest(hideThisWindow);
  useEffect(() => installTooltips(), []);
  useEffect(() => {
    if (phase !== 'incoming') setReplying(false);
  }, [phase]);

  const empty = <div data-window="call-toast" style={{ height: '100vh' }} />;
  if (!call || (phase !== 'incoming' && phase !== 'ended')) return empty;
  const pstn = call.pstn === true;
  const head = (
    <div style={{ display: 'flex', gap: 10, alignItems: 'center' }}>
      <PeerAvatar initials={call.peerInitials} phone={pstn} size={44} />
      <div style={{ minWidth: 0 }}>
        <div style={{ fontWeight: 600 }}>{call.peerName}</div>
        {phase === 'incoming' &&
          (pstn ? (
            <>
              <div style={{ color: C.dim, fontSize: 12 }}>
                {call.transferFromName
                  ? t('pstn.call.transferIncoming', { ad: call.transferFromName })
                  : t('pstn.call.external')}
              </div>
              {call.toLabel && (
                <div style={{ color: C.dim, fontSize: 12 }}>
                  {t('pstn.call.toLabel', { etiket: call.toLabel })}
                </div>
              )}
            </>
          ) : (
            <>
              {call.peerTitle && <div style={{ color: C.dim, fontSize: 12 }}>{call.peerTitle}</div>}
              <div style={{ color: C.dim, fontSize: 12 }}>
                {t(call.kind === 'video' ? 'toast.incomingVideo' : 'toast.incomingVoice')}
              </div>
            </>
          ))}
      </div>
    </div>
  );
  const box = { ...WINDOW_STYLE, padding: 12, gap: 10, background: C.win };

  if (phase === 'ended') {
    return (
      <div data-window="call-toast" style={box}>
        {head}
        <div role="status" data-testid="end-notice">
          {call.endReason === 'busy'
            ? `${t('toast.busy')} · ${t('toast.busyHint')}`
            : endNotice(call, (k, v) => t(k, v ?? {}))}
        </div>
      </div>
    );
  }

  if (replying) {
    return (
      <div data-window="call-toast" style={box}>
        <div style={{ display: 'flex', justifyContent: 'space-between' }}>
          <button type="button" onClick={() => setReplying(false)}>
            {t('toast.back')}
          </button>
          <span>{t('toast.reply')}</span>
        </div>
        {(['toast.quick1', 'toast.quick2'] as const).map((k) => (
          <button type="button" key={k} onClick={() => sendCmd('msg-reply', { text: t(k) })}>
            {t(k)}
          </button>
        ))}
        <button type="button" onClick={() => sendCmd('msg-reply', { text: '' })}>
          {t('toast.custom')}
        </button>
      </div>
    );
  }

  return (
    <div data-window="call-toast" style={box}>
      {head}
      <div style={{ display: 'flex', gap: 10, justifyContent: 'flex-end' }}>
        {!pstn && (
          <CtrlButton label={t('toast.reply')} onClick={() => setReplying(true)}>
            <MessageSquare size={18} />
          </CtrlButton>
        )}
        <CtrlButton label={t('toast.decline')} danger onClick={() => sendCmd('decline')}>
          <PhoneOff size={18} />
        </CtrlButton>
        <CtrlButton label={t('toast.accept')} accept onClick={() => sendCmd('accept')}>
          <Phone size={18} />
        </CtrlButton>
      </div>
    </div>
  );
}
