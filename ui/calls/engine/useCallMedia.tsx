// Binds one engine to the call-video window: the broadcast call state and the signalling and
// media commands in, a redraw on every change out. The video window draws from this hook.
import { useEffect, useRef, useSyncExternalStore } from 'react';
import { emitEvent, onEvent, unlistenSafe } from '../../shell/events';
import { callEngineKind } from '../../shell/rtc/kind';
import { CallMediaEngine, type EngineView } from './engine';
import { browserDeps } from './browser';
import type { EngineCallState, RtcSignal, ScreenStopReason } from './types';

export interface CallMedia extends EngineView {
  retryMedia: () => void;
  startScreenShare: () => Promise<boolean>;
  stopScreenShare: (reason?: ScreenStopReason) => void;
}

let shared: CallMediaEngine | null = null;

/** One engine per window, however often the view mounts. */
export function windowEngine(): CallMediaEngine {
  shared ??= new CallMediaEngine(browserDeps(emitEvent));
  return shared;
}

export function useCallMedia(engine: CallMediaEngine = windowEngine()): CallMedia {
  useEffect(() => {
    const subs = [
      onEvent<EngineCallState | null>('call:state', (s) =>
        engine.setState(s && typeof s === 'object' ? s : null),
      ),
      onEvent<RtcSignal>('rtc:in', (sig) => engine.onSignal(sig)),
      onEvent<{ callId?: string }>('call:nudge-in', (p) => engine.onNudge(p)),
      onEvent<{ cmd?: string; deviceId?: string }>('media:cmd', (p) => engine.onMediaCmd(p)),
      onEvent<{ cmd?: string }>('media:screen-cmd', (p) => engine.onScreenCmd(p)),
    ];
    return () => subs.forEach((s) => unlistenSafe(s));
  }, [engine]);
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

/**
 * Plays the remote side; until the full video window exists this is all the window shows. On
 * the shell's native engine the remote audio plays natively, so there is no audio element.
 */
export function CallMediaHost() {
  const media = useCallMedia();
  const audio = useRef<HTMLAudioElement>(null);
  const native = callEngineKind() === 'native';
  useEffect(() => {
    const el = audio.current;
    if (el && el.srcObject !== media.remote) el.srcObject = media.remote;
  }, [media.remote]);
  return (
    <div data-window="call-video" style={{ height: '100vh' }}>
      {!native && <audio ref={audio} autoPlay data-remote-audio="" />}
    </div>
  );
}
