// Capture and devices of the native call engine in the shape of navigator.mediaDevices, plus the
// speaker choice, which the browser makes per media element (setSinkId) and the native engine
// makes for its own audio output. Display capture takes the source the page chose from
// displaySources: the native side has no picker of its own (but the Wayland portal's).
import type { RtcChannel } from './channel';
import { NativeEventTarget, defineHandlers } from './target';
import {
  isObj,
  readDevices,
  readDisplaySources,
  readTrackInfo,
  type DeviceKind,
  type DeviceRecord,
  type DisplaySource,
} from './records';
import { NativeMediaStream, trackFor } from './tracks';

export class NativeDeviceInfo {
  readonly deviceId: string;
  readonly kind: DeviceKind;
  readonly label: string;
  readonly groupId: string;

  constructor(d: DeviceRecord) {
    this.deviceId = d.deviceId;
    this.kind = d.kind;
    this.label = d.label;
    this.groupId = d.groupId;
  }

  toJSON(): DeviceRecord {
    return { deviceId: this.deviceId, kind: this.kind, label: this.label, groupId: this.groupId };
  }
}

function captureArgs(constraints: MediaStreamConstraints): Record<string, unknown> {
  const args: Record<string, unknown> = {};
  for (const kind of ['audio', 'video'] as const) {
    const c: unknown = constraints[kind];
    if (c === undefined || c === false) continue;
    if (c !== true && !isObj(c)) throw new TypeError(`getUserMedia: ${kind} must be true or constraints`);
    args[kind] = c;
  }
  if (Object.keys(args).length === 0) throw new TypeError('getUserMedia: audio or video must be requested');
  return args;
}

/**
 * Resolves only once the codec capabilities are there too: the call engine reads them
 * synchronously right after adding the captured track to a peer connection.
 */
export async function getUserMedia(
  channel: RtcChannel,
  constraints: MediaStreamConstraints = {},
): Promise<NativeMediaStream> {
  const args = captureArgs(constraints);
  await channel.start();
  const [answer] = await Promise.all([channel.call('rtc_get_user_media', args), channel.loadCapabilities()]);
  return streamOf(channel, answer);
}

function streamOf(channel: RtcChannel, answer: unknown): NativeMediaStream {
  const list = isObj(answer) && Array.isArray(answer.tracks) ? answer.tracks : [];
  return new NativeMediaStream(list.map((t) => trackFor(channel, readTrackInfo(t))));
}

/** The screens (first) and windows that can be captured now. */
export async function displaySources(channel: RtcChannel): Promise<DisplaySource[]> {
  return readDisplaySources(await channel.call('rtc_display_sources', {}));
}

/**
 * Captures one source of displaySources as a stream with one video track; `options.video` takes
 * the same constraints as a browser's getDisplayMedia. Sound is never captured with it.
 */
export async function getDisplayMedia(
  channel: RtcChannel,
  source: string,
  options: DisplayMediaStreamOptions = {},
): Promise<NativeMediaStream> {
  if (typeof source !== 'string' || source === '')
    throw new TypeError('getDisplayMedia: a source from displaySources is needed');
  const video: unknown = options.video ?? true;
  if (video === false) throw new TypeError('getDisplayMedia: video cannot be turned off');
  if (video !== true && !isObj(video))
    throw new TypeError('getDisplayMedia: video must be true or constraints');
  await channel.start();
  const [answer] = await Promise.all([
    channel.call('rtc_get_display_media', { source, video }),
    channel.loadCapabilities(),
  ]);
  return streamOf(channel, answer);
}

export async function enumerateDevices(channel: RtcChannel): Promise<NativeDeviceInfo[]> {
  return readDevices(await channel.call('rtc_enumerate_devices', {})).map((d) => new NativeDeviceInfo(d));
}

/** The speaker the native engine plays calls on; "" is the system default. */
export async function setOutputDevice(channel: RtcChannel, deviceId: string): Promise<void> {
  if (typeof deviceId !== 'string') throw new TypeError('setOutputDevice: the device id must be text');
  await channel.call('rtc_set_output_device', { deviceId });
}

/** navigator.mediaDevices for the native engine; it listens to device changes once someone does. */
export class NativeMediaDevices extends NativeEventTarget {
  declare ondevicechange: ((ev: Event) => unknown) | null;
  private subscribed = false;

  constructor(private readonly channel: RtcChannel) {
    super();
  }

  getUserMedia(constraints?: MediaStreamConstraints): Promise<NativeMediaStream> {
    return getUserMedia(this.channel, constraints);
  }

  enumerateDevices(): Promise<NativeDeviceInfo[]> {
    return enumerateDevices(this.channel);
  }

  displaySources(): Promise<DisplaySource[]> {
    return displaySources(this.channel);
  }

  getDisplayMedia(source: string, options?: DisplayMediaStreamOptions): Promise<NativeMediaStream> {
    return getDisplayMedia(this.channel, source, options);
  }

  setOutputDevice(deviceId: string): Promise<void> {
    return setOutputDevice(this.channel, deviceId);
  }

  override addEventListener(...args: Parameters<EventTarget['addEventListener']>): void {
    if (args[0] === 'devicechange') this.subscribe();
    super.addEventListener(...args);
  }

  override setHandler(type: string, fn: unknown): void {
    if (type === 'devicechange') this.subscribe();
    super.setHandler(type, fn);
  }

  private subscribe(): void {
    if (this.subscribed) return;
    this.subscribed = true;
    this.channel.onDeviceChange(() => this.fire(new Event('devicechange')));
  }
}
defineHandlers(NativeMediaDevices.prototype, ['devicechange']);
