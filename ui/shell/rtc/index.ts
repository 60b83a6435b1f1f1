// Which call engine this page has, and the native one's objects in the shape of the browser
// globals the page's call engine takes (RTCPeerConnection, MediaStream, getUserMedia, ...).
import { RtcChannel } from './channel';
import { NativeAudioContext } from './audio';
import {
  NativeMediaDevices,
  displaySources,
  enumerateDevices,
  getDisplayMedia,
  getUserMedia,
  setOutputDevice,
} from './devices';
import type { DisplaySource } from './records';
import { NativePeerConnection } from './peer';
import { NativeMediaStream } from './tracks';

export { callEngineKind } from './kind';

export interface NativeRtc {
  RTCPeerConnection: new (config?: RTCConfiguration) => RTCPeerConnection;
  MediaStream: new (tracks?: MediaStreamTrack[]) => MediaStream;
  getUserMedia: (constraints: MediaStreamConstraints) => Promise<MediaStream>;
  enumerateDevices: () => Promise<MediaDeviceInfo[]>;
  /** What getDisplayMedia can capture: screens first, then windows by title. */
  displaySources: () => Promise<DisplaySource[]>;
  /** Captures a source displaySources listed (the page's picker chose it). */
  getDisplayMedia: (source: string, options?: DisplayMediaStreamOptions) => Promise<MediaStream>;
  AudioContext: new () => AudioContext;
  /** Synchronous; null until the first peer connection or capture has fetched them. */
  getCapabilities: (kind: string) => RTCRtpCapabilities | null;
  /** The speaker calls play on ("" for the system default); the browser's setSinkId. */
  setOutputDevice: (deviceId: string) => Promise<void>;
  /** Calls back on every change of the device list; answers the function that stops it. */
  onDeviceChange: (handler: () => void) => () => void;
  /** The same capture functions as one navigator.mediaDevices-shaped object. */
  mediaDevices: NativeMediaDevices;
}

/** A fresh set of native objects with their own channel state; nativeRtc() is the page's one. */
export function createNativeRtc(): NativeRtc {
  const channel = new RtcChannel();
  class PeerConnection extends NativePeerConnection {
    constructor(config?: RTCConfiguration) {
      super(channel, config);
    }
  }
  class AudioContextForNative extends NativeAudioContext {
    constructor() {
      super(channel);
    }
  }
  // The browser interfaces are larger than what the call engine uses; these casts are the one
  // place the native objects stand in for them.
  return {
    RTCPeerConnection: PeerConnection as unknown as NativeRtc['RTCPeerConnection'],
    MediaStream: NativeMediaStream as unknown as NativeRtc['MediaStream'],
    getUserMedia: (c) => getUserMedia(channel, c) as unknown as Promise<MediaStream>,
    enumerateDevices: () => enumerateDevices(channel) as unknown as Promise<MediaDeviceInfo[]>,
    displaySources: () => displaySources(channel),
    getDisplayMedia: (source, options) =>
      getDisplayMedia(channel, source, options) as unknown as Promise<MediaStream>,
    AudioContext: AudioContextForNative as unknown as NativeRtc['AudioContext'],
    getCapabilities: (kind) => channel.getCapabilities(kind),
    setOutputDevice: (id) => setOutputDevice(channel, id),
    onDeviceChange: (handler) => channel.onDeviceChange(handler),
    mediaDevices: new NativeMediaDevices(channel),
  };
}

let shared: NativeRtc | null = null;

export function nativeRtc(): NativeRtc {
  shared ??= createNativeRtc();
  return shared;
}

export { NativePeerConnection } from './peer';
export { NativeMediaStream, NativeMediaStreamTrack, isNativeStream, type TrackViewer } from './tracks';
export type { DisplaySource } from './records';
export { NativeAudioContext } from './audio';
export { NativeMediaDevices, NativeDeviceInfo } from './devices';
export { NativeRtpTransceiver, NativeRtpSender, NativeRtpReceiver } from './transceivers';
