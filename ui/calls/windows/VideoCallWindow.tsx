// The video call window. It keeps the media engine mounted (shown or hidden) and draws the
// remote video or the peer's avatar, the self view, bands, the permission card, the share
// prompt (and, on the native engine, the picker of what to share) and the control bar from the
// latest call state and the engine's view.
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type CSSProperties,
  type ReactNode,
} from 'react';
import { Minimize2, Monitor, MonitorOff, Video, VideoOff } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { installTooltips } from '../../resources/components/tooltips';
import { CALL_COLORS as C } from '../../resources/theme/palette';
import { callEngineKind, nativeRtc } from '../../shell/rtc';
import { CallMediaHost, windowEngine, type CallMedia } from '../engine/useCallMedia';
import { ZOOM_RESET, panBy, shareButtonState, toggleZoom, zoomByWheel, type ZoomView } from '../rules';
import {
  DEVICE_KEYS,
  openPrivacySettings,
  sendCmd,
  startWindowDrag,
  storedDevice,
  useCallClock,
  useCallState,
  useCloseRequest,
  useShareCapable,
  useSpeaking,
  useWindowEvent,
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
  WINDOW_STYLE,
  peerIssueKey,
} from './parts';
import { useSourcePicker } from './SourcePicker';
import { StreamVideo } from './StreamVideo';

export const SELF_W = 132;
export const SELF_H = 84;
export const SELF_MARGIN = 16;
export const DRAG_THRESHOLD_PX = 3;
export const CONTROLS_HIDE_MS = 2500;
export const RETRY_LOCK_MS = 900;

export type Corner = 'tl' | 'tr' | 'bl' | 'br';

// The self view's corner lives as long as the window's page.
let selfCorner: Corner = 'br';
export function resetSelfCorner(): void {
  selfCorner = 'br';
}

export function cornerPosition(corner: Corner, w: number, h: number): { x: number; y: number } {
  return {
    x: corner.endsWith('l') ? SELF_MARGIN : w - SELF_W - SELF_MARGIN,
    y: corner.startsWith('t') ? SELF_MARGIN : h - SELF_H - SELF_MARGIN,
  };
}

/** The corner nearest the self view's centre. */
export function nearestCorner(x: number, y: number, w: number, h: number): Corner {
  const top = y + SELF_H / 2 < h / 2;
  const left = x + SELF_W / 2 < w / 2;
  return `${top ? 't' : 'b'}${left ? 'l' : 'r'}` as Corner;
}

function clampSelf(x: number, y: number, w: number, h: number) {
  return {
    x: Math.max(SELF_MARGIN, Math.min(w - SELF_W - SELF_MARGIN, x)),
    y: Math.max(SELF_MARGIN, Math.min(h - SELF_H - SELF_MARGIN, y)),
  };
}

/** The engine's view without binding its events again (CallMediaHost binds them). */
export function useEngineMedia(): CallMedia {
  const engine = windowEngine();
  useSyncExternalStore(
    (fn) => engine.subscribe(fn),
    () => engine.getVersion(),
  );
  return {
    ...engine.view(),
    retryMedia: () => void engine.retryMedia(),
    startScreenShare: () => engine.startScreenShare(),
    stopScreenShare: (reason) => engine.stopScreenShare(reason),
  };
}

function remoteAudio(): (HTMLAudioElement & { setSinkId?: (id: string) => Promise<void> }) | null {
  return document.querySelector('audio[data-remote-audio]');
}

function playAudio(): void {
  const el = remoteAudio();
  if (!el || !el.srcObject) return;
  const p = el.play?.();
  if (p && typeof p.catch === 'function')
    p.catch((e: unknown) =>
      console.warn(`[callAudio] play() reddedildi (${(e as Error)?.name ?? e}) — retry bekleniyor:`, e),
    );
}

function setOutput(id: string | null): void {
  if (callEngineKind() === 'native') {
    // The native engine plays the call itself; "" is the system's default speaker.
    nativeRtc()
      .setOutputDevice(id ?? '')
      .catch((e: unknown) => console.warn('[callAudio] hoparlör seçilemedi:', e));
    return;
  }
  const el = remoteAudio();
  if (!el || !id || typeof el.setSinkId !== 'function') return;
  el.setSinkId(id).catch(() => {});
}

function SelfView({ media, showVideo }: { media: CallMedia; showVideo: boolean }) {
  const [pos, setPos] = useState(() => cornerPosition(selfCorner, window.innerWidth, window.innerHeight));
  const drag = useRef<{ sx: number; sy: number; ox: number; oy: number; moved: boolean } | null>(null);
  useEffect(() => {
    const onResize = () => setPos(cornerPosition(selfCorner, window.innerWidth, window.innerHeight));
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  useEffect(() => {
    const move = (e: MouseEvent) => {
      const d = drag.current;
      if (!d) return;
      const dx = e.clientX - d.sx;
      const dy = e.clientY - d.sy;
      if (!d.moved && Math.abs(dx) + Math.abs(dy) <= DRAG_THRESHOLD_PX) return;
      d.moved = true;
      setPos(clampSelf(d.ox + dx, d.oy + dy, window.innerWidth, window.innerHeight));
    };
    const up = (e: MouseEvent) => {
      const d = drag.current;
      drag.current = null;
      if (!d?.moved) return;
      const w = window.innerWidth;
      const h = window.innerHeight;
      const at = clampSelf(d.ox + e.clientX - d.sx, d.oy + e.clientY - d.sy, w, h);
      selfCorner = nearestCorner(at.x, at.y, w, h);
      setPos(cornerPosition(selfCorner, w, h));
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    return () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
  }, []);
  return (
    <div
      data-testid="self-view"
      data-corner={selfCorner}
      onMouseDown={(e) => {
        if (e.button !== 0) return;
        e.stopPropagation();
        drag.current = { sx: e.clientX, sy: e.clientY, ox: pos.x, oy: pos.y, moved: false };
      }}
      style={{
        // Placed in the window, as its corners are computed: inside the stage, between the title
        // and control bars, a bottom corner would fall outside it.
        position: 'fixed',
        left: pos.x,
        top: pos.y,
        width: SELF_W,
        height: SELF_H,
        borderRadius: 8,
        overflow: 'hidden',
        border: `1px solid ${C.pipBorder}`,
        background: C.win,
        display: 'grid',
        placeItems: 'center',
        cursor: 'grab',
        zIndex: 3,
      }}
    >
      {showVideo ? (
        <StreamVideo
          stream={media.local}
          testId="local-video"
          live={media.localCamLive}
          style={{
            width: '100%',
            height: '100%',
            objectFit: 'cover',
            transform: media.screenSharing ? 'none' : 'scaleX(-1)',
          }}
        />
      ) : (
        <VideoOff size={20} aria-hidden data-testid="cam-off" />
      )}
    </div>
  );
}

function PermissionCard({ media }: { media: CallMedia }) {
  const { t } = useTranslation('calls');
  const [retrying, setRetrying] = useState(false);
  useEffect(() => {
    if (!retrying) return;
    const h = setTimeout(() => setRetrying(false), RETRY_LOCK_MS);
    return () => clearTimeout(h);
  }, [retrying]);
  const e = media.permError;
  if (!e) return null;
  const cam = e.kind === 'camera';
  const text = e.denied
    ? cam
      ? 'perm.deniedCam'
      : 'perm.deniedMic'
    : e.noDevice
      ? cam
        ? 'perm.noCam'
        : 'perm.noMic'
      : cam
        ? 'perm.busyCam'
        : 'perm.busyMic';
  return (
    <div
      role="alert"
      style={{
        position: 'absolute',
        inset: '30% 10% auto',
        background: C.popover,
        padding: 12,
        borderRadius: 8,
        zIndex: 4,
      }}
    >
      <div style={{ fontWeight: 600 }}>{t(cam ? 'perm.titleCam' : 'perm.titleMic')}</div>
      <div>{t(text)}</div>
      <div style={{ display: 'flex', gap: 8, marginTop: 8 }}>
        {e.denied && (
          <button type="button" onClick={() => openPrivacySettings(cam ? 'camera' : 'microphone')}>
            {t('perm.openSettings')}
          </button>
        )}
        <button
          type="button"
          disabled={retrying}
          onClick={() => {
            setRetrying(true);
            media.retryMedia();
          }}
        >
          {t(retrying ? 'perm.retrying' : 'perm.retry')}
        </button>
      </div>
    </div>
  );
}

function SharePrompt({ media }: { media: CallMedia }) {
  const { t } = useTranslation('calls');
  const start = async () => {
    const ok = await media.startScreenShare().catch(() => false);
    if (!ok) sendCmd('share-screen-cancel');
  };
  return (
    <div
      role="dialog"
      style={{
        position: 'absolute',
        inset: '20% 12% auto',
        background: C.popover,
        padding: 14,
        borderRadius: 10,
        zIndex: 5,
      }}
    >
      <div style={{ fontWeight: 600 }}>{t('screen.promptTitle')}</div>
      <p>{t('screen.promptBody')}</p>
      <p style={{ color: C.dim }}>{t('screen.promptCamNote')}</p>
      <div style={{ display: 'flex', gap: 8, justifyContent: 'flex-end' }}>
        <button type="button" onClick={() => sendCmd('share-screen-cancel')}>
          {t('screen.promptCancel')}
        </button>
        <button type="button" onClick={() => void start()}>
          {t('screen.promptStart')}
        </button>
      </div>
    </div>
  );
}

function useControlsVisible(): [boolean, () => void] {
  const [visible, setVisible] = useState(true);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const poke = useCallback(() => {
    setVisible(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setVisible(false), CONTROLS_HIDE_MS);
  }, []);
  useEffect(() => {
    poke();
    return () => {
      if (timer.current) clearTimeout(timer.current);
    };
  }, [poke]);
  return [visible, poke];
}

function CallView({ call, media }: { call: CallState; media: CallMedia }) {
  const { t } = useTranslation('calls');
  const phase = call.phase;
  const active = phase === 'active';
  const speaking = useSpeaking(active);
  const clock = useCallClock(call.connectedAt);
  const capable = useShareCapable();
  const [controls, poke] = useControlsVisible();
  const [locked, setLocked] = useState(false);
  const picker = useSourcePicker();
  const [zoom, setZoom] = useState<ZoomView>({ ...ZOOM_RESET });
  const pan = useRef<{ x: number; y: number } | null>(null);
  const stage = useRef<HTMLDivElement>(null);
  useWindowEvent<{ locked?: unknown }>('lock:changed', (p) => setLocked(p?.locked === true));

  const showRemote = media.remoteVideoLive && (call.peerCameraOn || call.peerScreenOn);
  const peerSharing = call.peerScreenOn && showRemote;
  useEffect(() => {
    if (!peerSharing) setZoom({ ...ZOOM_RESET });
  }, [peerSharing]);
  const size = () => ({ w: stage.current?.clientWidth ?? 0, h: stage.current?.clientHeight ?? 0 });
  const share = shareButtonState(capable, phase, call.screenSharePolicy !== 'disabled');
  const fade: CSSProperties = {
    opacity: controls ? 1 : 0,
    pointerEvents: controls ? 'auto' : 'none',
    transition: 'opacity 200ms',
  };
  const status =
    phase === 'outgoing' || phase === 'incoming'
      ? t('video.calling')
      : phase === 'connecting'
        ? t('status.connecting')
        : t('video.waitingPeer');
  const titleText =
    phase === 'outgoing' ? t('video.calling') : phase === 'connecting' ? t('status.connecting') : clock;

  return (
    <div
      onMouseMove={poke}
      style={{ ...WINDOW_STYLE, position: 'relative', cursor: controls ? 'default' : 'none' }}
    >
      <div
        onMouseDown={(e) => startWindowDrag(e)}
        style={{ ...fade, display: 'flex', gap: 8, padding: 8, zIndex: 2 }}
      >
        <b>{call.peerName}</b>
        <span data-testid="title-status" style={{ color: C.dim, fontVariantNumeric: 'tabular-nums' }}>
          {titleText}
        </span>
      </div>
      {active && call.link === 'reconnecting' && <Band tone="warn">{t('status.reconnecting')}</Band>}
      {active && call.link === 'poor' && <Band tone="poor">{t('status.poor')}</Band>}
      {call.screenSharing && <SharingBand />}
      {active && call.peerMuted && <Band tone="poor">{t('video.peerMuted', { ad: call.peerName })}</Band>}
      {(active || phase === 'connecting') && call.peerMediaIssue && (
        <Band tone="poor">{t(peerIssueKey(call.peerMediaIssue))}</Band>
      )}
      <div
        ref={stage}
        style={{ flex: 1, position: 'relative', overflow: 'hidden', display: 'grid', placeItems: 'center' }}
        onWheel={(e) => {
          if (!peerSharing) return;
          const { w, h } = size();
          setZoom((z) => zoomByWheel(z, e.deltaY, w, h));
        }}
        onDoubleClick={() => peerSharing && setZoom((z) => toggleZoom(z))}
        onMouseDown={(e) => {
          if (peerSharing && zoom.scale > 1) pan.current = { x: e.clientX, y: e.clientY };
        }}
        onMouseUp={() => (pan.current = null)}
        onMouseMoveCapture={(e) => {
          const p = pan.current;
          if (!p) return;
          const { w, h } = size();
          setZoom((z) => panBy(z, e.clientX - p.x, e.clientY - p.y, w, h));
          pan.current = { x: e.clientX, y: e.clientY };
        }}
      >
        {showRemote ? (
          <div
            data-speaking={active && speaking ? '' : undefined}
            style={{
              width: '100%',
              height: '100%',
              outline: active && speaking ? `3px solid ${C.accept}` : 'none',
              transform: `scale(${zoom.scale}) translate(${zoom.x}px, ${zoom.y}px)`,
            }}
          >
            <StreamVideo
              stream={media.remote}
              testId="remote-video"
              live={media.remoteVideoLive}
              style={{ width: '100%', height: '100%', objectFit: 'contain' }}
            />
          </div>
        ) : (
          <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 8 }}>
            <PeerAvatar initials={call.peerInitials} speaking={active && speaking} size={96} />
            <div data-testid="stage-status" style={{ color: C.dim }}>
              {status}
            </div>
          </div>
        )}
        {peerSharing && (
          <div
            data-testid="peer-sharing"
            style={{ position: 'absolute', top: 8, left: 8, opacity: controls ? 1 : 0.5 }}
          >
            {t('screen.peerSharing', { ad: call.peerName })}
          </div>
        )}
        <SelfView
          media={media}
          showVideo={(call.camOn || media.screenSharing) && media.localCamLive && !!media.local}
        />
      </div>
      <PermissionCard media={media} />
      {call.screenPrompt && !media.screenSharing && !picker && <SharePrompt media={media} />}
      {picker}
      {!controls && (
        <div style={{ position: 'absolute', bottom: 12, width: '100%', textAlign: 'center', color: C.dim }}>
          {t('video.moveMouse')}
        </div>
      )}
      <div
        style={{
          ...fade,
          position: 'relative',
          display: 'flex',
          gap: 8,
          justifyContent: 'center',
          padding: 10,
        }}
      >
        <MicControls muted={call.muted} camera={call.kind === 'video'} />
        <CtrlButton
          label={
            media.screenSharing ? t('screen.camDuringShare') : t(call.camOn ? 'ctrl.camOff' : 'ctrl.camOn')
          }
          active={!call.camOn}
          locked={media.screenSharing}
          onClick={() => sendCmd('cam')}
        >
          {call.camOn ? <Video size={18} /> : <VideoOff size={18} />}
        </CtrlButton>
        {share !== 'hidden' && (
          <CtrlButton
            testId="share-button"
            label={
              share === 'locked'
                ? t('screen.policyLocked')
                : media.screenSharing
                  ? t('screen.stop')
                  : t('screen.share')
            }
            locked={share === 'locked'}
            active={media.screenSharing}
            onClick={() => (media.screenSharing ? media.stopScreenShare('user') : sendCmd('share-screen'))}
          >
            {media.screenSharing ? <MonitorOff size={18} /> : <Monitor size={18} />}
          </CtrlButton>
        )}
        {active && <GoToChatButton />}
        <CtrlButton label={t('ctrl.toCompact')} onClick={() => sendCmd('to-compact')}>
          <Minimize2 size={18} />
        </CtrlButton>
        <EndCallButton />
      </div>
      {locked && (
        <div
          style={{
            position: 'absolute',
            inset: 0,
            background: C.bgTop,
            display: 'grid',
            placeItems: 'center',
            zIndex: 9,
          }}
        >
          <div>
            <b>{call.peerName}</b>
            <div>{t('video.ongoing', { sure: clock })}</div>
          </div>
        </div>
      )}
    </div>
  );
}

export function VideoCallWindow(props: { useMedia?: () => CallMedia; host?: ReactNode } = {}) {
  const call = useCallState();
  const media = (props.useMedia ?? useEngineMedia)();
  useCloseRequest(() => sendCmd('hide'));
  useEffect(() => installTooltips(), []);
  useWindowEvent<{ cmd?: unknown; deviceId?: unknown }>('media:cmd', (p) => {
    if (p?.cmd !== 'set-out' || typeof p.deviceId !== 'string') return;
    setOutput(p.deviceId);
    playAudio();
  });
  const phase = call?.phase ?? 'idle';
  useEffect(() => {
    // With no call the native engine has nothing to play, and choosing its speaker would start it
    // (threads, sound server) in a window that waits hidden from start-up: the choice goes to it
    // when a call begins.
    if (phase !== 'idle' || callEngineKind() !== 'native') setOutput(storedDevice(DEVICE_KEYS.out));
    playAudio();
  }, [media.remote, media.remoteVideoLive, phase, call?.kind]);
  useEffect(() => {
    // A refused playback gets another chance on the next gesture, visibility or focus.
    const retry = () => playAudio();
    const onVisible = () => document.visibilityState === 'visible' && playAudio();
    window.addEventListener('pointerdown', retry);
    window.addEventListener('click', retry);
    window.addEventListener('focus', retry);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      window.removeEventListener('pointerdown', retry);
      window.removeEventListener('click', retry);
      window.removeEventListener('focus', retry);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, []);
  const live = call && phase !== 'idle' && phase !== 'ended';
  return (
    <>
      {props.host === undefined ? <CallMediaHost /> : props.host}
      {live && (
        <div data-window="call-video-view" style={{ position: 'fixed', inset: 0 }}>
          <CallView call={call} media={media} />
        </div>
      )}
    </>
  );
}
