// The engine's dependencies from the page's own browser interfaces. Where the web view has no
// WebRTC (Debian's WebKitGTK) the peer connection stays absent and the engine says so once.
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
  return {
    RTCPeerConnection: typeof w.RTCPeerConnection === 'function' ? w.RTCPeerConnection : undefined,
    getCapabilities: (kind) =>
      typeof w.RTCRtpReceiver?.getCapabilities === 'function' ? w.RTCRtpReceiver.getCapabilities(kind) : null,
    MediaStream: w.MediaStream,
    getUserMedia: md?.getUserMedia ? (c) => md.getUserMedia(c) : undefined,
    getDisplayMedia: md?.getDisplayMedia ? (c) => md.getDisplayMedia(c) : undefined,
    enumerateDevices: md?.enumerateDevices ? () => md.enumerateDevices() : undefined,
    AudioContext: w.AudioContext ?? w.webkitAudioContext,
    setTimeout: (fn, ms) => w.setTimeout(fn, ms),
    clearTimeout: (t) => w.clearTimeout(t as number),
    setInterval: (fn, ms) => w.setInterval(fn, ms),
    clearInterval: (t) => w.clearInterval(t as number),
    now: () => Date.now(),
    emit,
    storage,
    log: console,
  };
}
