// The engine's dependencies from the page: the web view's own WebRTC where it has one, else the
// shell's native engine in the same shape (the Linux client: Debian's WebKitGTK has no WebRTC).
// With neither, the peer connection stays absent and the engine says so once. The native engine
// has no screen picker of its own, so its display capture asks the window's picker first.
import { callEngineKind, nativeRtc, type DisplaySource, type NativeRtc } from '../../shell/rtc';
import type { EngineDeps } from './engine';

export type { DisplaySource } from '../../shell/rtc';

/** Shows the sources and answers the one the user chose, or null when they cancelled. */
export type DisplaySourcePicker = (sources: DisplaySource[]) => Promise<DisplaySource | null>;

let picker: DisplaySourcePicker | null = null;

/** The call window's picker for native display capture; answers the function that removes it. */
export function setDisplaySourcePicker(p: DisplaySourcePicker): () => void {
  picker = p;
  return () => {
    if (picker === p) picker = null;
  };
}

/**
 * getDisplayMedia on the native engine: the picker chooses, then that source is captured. A
 * cancelled choice fails as a browser's picker does (NotAllowedError), and so does a window
 * without a picker, which has nobody to ask.
 */
export async function nativeDisplayMedia(
  rtc: Pick<NativeRtc, 'displaySources' | 'getDisplayMedia'>,
  options: DisplayMediaStreamOptions,
): Promise<MediaStream> {
  const ask = picker;
  if (!ask) throw new DOMException('this window has no screen picker', 'NotAllowedError');
  const sources = await rtc.displaySources();
  if (sources.length === 0) throw new DOMException('there is no screen or window to share', 'NotFoundError');
  const chosen = await ask(sources);
  if (!chosen) throw new DOMException('the user chose no screen or window', 'NotAllowedError');
  return rtc.getDisplayMedia(chosen.id, options);
}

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
      getDisplayMedia: (c) => nativeDisplayMedia(rtc, c),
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
