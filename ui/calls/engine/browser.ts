// The engine's dependencies from the page: the web view's own WebRTC where it has one, else the
// shell's native engine in the same shape (the Linux client: Debian's WebKitGTK has no WebRTC).
// With neither, the peer connection stays absent and the engine says so once.
import { callEngineKind, nativeRtc } from '../../shell/rtc';
import type { EngineDeps } from './engine';

export function browserDeps(emit: EngineDeps['emit']): EngineDeps {
  const w = globalThis as typeof globalThis & { webkitAudioContext?: new () => AudioContext };
  const md = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
  let storage: Storage | null = null;
  try {
    storage = w.localStorage ?? null;
  } catch {
    storage = null;
  }
  const common = {
    setTimeout: (fn: () => void, ms: number) => w.setTimeout(fn, ms),
    clearTimeout: (t: unknown) => w.clearTimeout(t as number),
    setInterval: (fn: () => void, ms: number) => w.setInterval(fn, ms),
    clearInterval: (t: unknown) => w.clearInterval(t as number),
    now: () => Date.now(),
    emit,
    storage,
    log: console,
  };
  if (callEngineKind() === 'native') {
    const rtc = nativeRtc();
    return {
      ...common,
      RTCPeerConnection: rtc.RTCPeerConnection,
      getCapabilities: rtc.getCapabilities,
      MediaStream: rtc.MediaStream,
      getUserMedia: rtc.getUserMedia,
      enumerateDevices: rtc.enumerateDevices,
      AudioContext: rtc.AudioContext,
    };
  }
  return {
    ...common,
    RTCPeerConnection: typeof w.RTCPeerConnection === 'function' ? w.RTCPeerConnection : undefined,
    getCapabilities: (kind) =>
      typeof w.RTCRtpReceiver?.getCapabilities === 'function' ? w.RTCRtpReceiver.getCapabilities(kind) : null,
    MediaStream: w.MediaStream,
    getUserMedia: md?.getUserMedia ? (c) => md.getUserMedia(c) : undefined,
    getDisplayMedia: md?.getDisplayMedia ? (c) => md.getDisplayMedia(c) : undefined,
    enumerateDevices: md?.enumerateDevices ? () => md.enumerateDevices() : undefined,
    AudioContext: w.AudioContext ?? w.webkitAudioContext,
  };
}
