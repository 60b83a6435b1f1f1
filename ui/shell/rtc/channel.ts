// One page's link to the native call engine: its commands with their errors turned into the
// exceptions a browser would throw, its events routed to the objects they name, the page's live
// tracks by id, and the codec capabilities the call engine reads synchronously.
import { invoke, listen } from '../core';
import {
  isObj,
  readCapabilities,
  readPcEvent,
  readTrackEvent,
  type PcEventMessage,
  type TrackEventMessage,
} from './records';
import type { ShellEvent } from '../core';

/** What the channel hands a track's events to; the track objects implement it. */
export interface TrackSink {
  onNativeEvent(type: TrackEventMessage['type']): void;
}

/** An exception of the name the native side gave, shaped as the browser's own would be. */
export function domError(name: string, message: string, constraint?: string): Error {
  if (name === 'TypeError') return new TypeError(message);
  if (name === 'Error') return new Error(message);
  const e = new DOMException(message, name);
  if (name === 'OverconstrainedError')
    Object.defineProperty(e, 'constraint', { value: constraint ?? '', enumerable: true });
  return e;
}

/** A command's failure: the native error text is JSON `{name, message, constraint?}`. */
export function nativeError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  const text = typeof reason === 'string' ? reason : String(reason);
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    parsed = undefined;
  }
  if (isObj(parsed) && typeof parsed.name === 'string' && parsed.name !== '')
    return domError(
      parsed.name,
      typeof parsed.message === 'string' ? parsed.message : '',
      typeof parsed.constraint === 'string' ? parsed.constraint : undefined,
    );
  return new Error(text);
}

/** Where a command nobody waits for (a setter, a void method) reports its failure. */
export function reportFailure(what: string, e: unknown): void {
  console.warn(`[rtc] ${what} failed:`, e);
}

/** Marks a promise as handled (with a warning) while still handing it to callers that want it. */
export function detached<T>(what: string, p: Promise<T>): Promise<T> {
  p.catch((e: unknown) => reportFailure(what, e));
  return p;
}

type PcSink = (msg: PcEventMessage) => void;

export class RtcChannel {
  readonly tracks = new Map<string, TrackSink>();
  private readonly pcs = new Map<string, PcSink>();
  // Events of a peer connection whose create answer has not been read yet.
  private readonly early = new Map<string, PcEventMessage[]>();
  private creating = 0;
  private readonly deviceListeners = new Set<() => void>();
  private started: Promise<void> | null = null;
  private caps: { audio: RTCRtpCapabilities; video: RTCRtpCapabilities } | null = null;
  private capsLoad: Promise<void> | null = null;

  call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    return invoke(cmd, args).catch((e: unknown) => {
      throw nativeError(e);
    });
  }

  /** Listens to the native events once; every command that can cause one waits for this first. */
  start(): Promise<void> {
    this.started ??= Promise.all([
      listen('rtc:pc', (e) => this.guarded(e, () => this.routePc(readPcEvent(e.payload)))),
      listen('rtc:track', (e) => this.guarded(e, () => this.routeTrack(readTrackEvent(e.payload)))),
      listen('rtc:devicechange', (e) => this.guarded(e, () => this.deviceChanged())),
    ]).then(
      () => undefined,
      (e: unknown) => {
        this.started = null;
        throw nativeError(e);
      },
    );
    return this.started;
  }

  // Only the native side may speak for the engine: an event another page emitted carries its
  // label and is dropped, and a malformed one is reported instead of reaching the objects.
  private guarded(e: ShellEvent, run: () => void): void {
    if (e.source !== undefined) return;
    try {
      run();
    } catch (err) {
      reportFailure(`handling ${e.event}`, err);
    }
  }

  private routePc(msg: PcEventMessage): void {
    const sink = this.pcs.get(msg.pc);
    if (sink) sink(msg);
    else if (this.creating > 0) (this.early.get(msg.pc) ?? this.early.set(msg.pc, []).get(msg.pc)!).push(msg);
  }

  private routeTrack(msg: TrackEventMessage): void {
    this.tracks.get(msg.track)?.onNativeEvent(msg.type);
  }

  private deviceChanged(): void {
    for (const fn of [...this.deviceListeners]) {
      try {
        fn();
      } catch (e) {
        reportFailure('a devicechange listener', e);
      }
    }
  }

  /** Runs `rtc_pc_create`; events for the new id that came before its answer are handed over. */
  async createPc(config: Record<string, unknown>, sink: PcSink, onCreated: (answer: unknown) => string) {
    void this.loadCapabilities();
    await this.start();
    this.creating++;
    try {
      const id = onCreated(await this.call('rtc_pc_create', { config }));
      this.pcs.set(id, sink);
      const early = this.early.get(id) ?? [];
      this.early.delete(id);
      for (const msg of early) sink(msg);
      return id;
    } finally {
      if (--this.creating === 0) this.early.clear();
    }
  }

  detachPc(id: string): void {
    this.pcs.delete(id);
  }

  onDeviceChange(fn: () => void): () => void {
    this.deviceListeners.add(fn);
    void this.start().catch((e: unknown) => reportFailure('listening to device changes', e));
    return () => void this.deviceListeners.delete(fn);
  }

  /** Fetches both kinds' capabilities once; a failed fetch is tried again on the next use. */
  loadCapabilities(): Promise<void> {
    if (this.caps) return Promise.resolve();
    this.capsLoad ??= Promise.all([
      this.call('rtc_capabilities', { kind: 'audio' }),
      this.call('rtc_capabilities', { kind: 'video' }),
    ])
      .then(([audio, video]) => {
        this.caps = { audio: readCapabilities(audio), video: readCapabilities(video) };
      })
      .catch((e: unknown) => {
        this.capsLoad = null;
        reportFailure('reading the codec capabilities', e);
      });
    return this.capsLoad;
  }

  /** Synchronous like RTCRtpReceiver.getCapabilities; null until the first fetch has answered. */
  getCapabilities(kind: string): RTCRtpCapabilities | null {
    if (kind !== 'audio' && kind !== 'video') return null;
    if (!this.caps) {
      void this.loadCapabilities();
      return null;
    }
    return structuredClone(this.caps[kind]);
  }
}
