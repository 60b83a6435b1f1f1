// The part of an AudioContext the call engine uses on native streams: a stream source feeding an
// analyser whose time-domain bytes are the native engine's newest samples of the stream's first
// audio track (the remote speaker detector reads them). Samples are fetched once on connecting
// and then only as the analyser is read, at most once a period: a reader four times a second
// asks four times, not ten.
import { domError, type RtcChannel } from './channel';
import { readSamples } from './records';
import { isNativeStream, type NativeMediaStream } from './tracks';

export const SAMPLE_POLL_MS = 100;
const SILENCE = 128;

export class NativeAnalyserNode {
  private size = 2048;
  private bytes = new Uint8Array(0);
  private source: NativeMediaStream | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** A request is waiting for its period or its answer. */
  private pending = false;
  /** Read since the last request went out. */
  private wanted = false;
  /** Counts connections: an answer for an earlier one is dropped. */
  private feeds = 0;

  constructor(
    private readonly channel: RtcChannel,
    private readonly context: NativeAudioContext,
  ) {}

  get fftSize(): number {
    return this.size;
  }

  set fftSize(value: number) {
    if (!Number.isInteger(value) || value < 32 || value > 32768 || (value & (value - 1)) !== 0)
      throw domError('IndexSizeError', `fftSize ${value} is not a power of two from 32 to 32768`);
    this.size = value;
  }

  get frequencyBinCount(): number {
    return this.size / 2;
  }

  /** Copies as many bytes as both the buffer and the window hold; silence where no sample came. */
  getByteTimeDomainData(buf: Uint8Array): void {
    const n = Math.min(buf.length, this.size);
    for (let i = 0; i < n; i++) buf[i] = i < this.bytes.length ? this.bytes[i] : SILENCE;
    this.wanted = true;
    if (!this.pending && this.source && this.context.state !== 'closed') this.schedule();
  }

  connect<T>(destination: T): T {
    return destination;
  }

  disconnect(): void {}

  feedFrom(stream: NativeMediaStream | null): void {
    this.stop();
    this.source = stream;
    if (stream && this.context.state !== 'closed') this.schedule();
  }

  stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.pending = false;
    this.feeds++;
    this.source = null;
    this.bytes = new Uint8Array(0);
  }

  // One request at a time, a period after the last answer; the next only if read meanwhile.
  private schedule(): void {
    const source = this.source;
    const feed = this.feeds;
    this.pending = true;
    this.timer = setTimeout(async () => {
      this.timer = null;
      this.wanted = false;
      const track = source?.getAudioTracks()[0];
      let bytes = new Uint8Array(0);
      if (track && track.readyState === 'live') {
        try {
          bytes = readSamples(await this.channel.call('rtc_track_audio_samples', { track: track.id }));
        } catch {
          bytes = new Uint8Array(0); // an ended or unknown track reads as silence
        }
      }
      if (this.feeds !== feed || this.context.state === 'closed') return;
      this.bytes = bytes;
      this.pending = false;
      if (this.wanted) this.schedule();
    }, SAMPLE_POLL_MS);
  }
}

export class NativeMediaStreamSourceNode {
  private readonly fed = new Set<NativeAnalyserNode>();

  constructor(readonly mediaStream: NativeMediaStream) {}

  connect<T>(destination: T): T {
    if (destination instanceof NativeAnalyserNode) {
      this.fed.add(destination);
      destination.feedFrom(this.mediaStream);
    }
    return destination;
  }

  disconnect(): void {
    for (const a of this.fed) a.stop();
    this.fed.clear();
  }
}

export class NativeAudioContext {
  state: AudioContextState = 'running';
  private readonly analysers = new Set<NativeAnalyserNode>();

  constructor(private readonly channel: RtcChannel) {}

  async resume(): Promise<void> {
    if (this.state === 'closed') throw domError('InvalidStateError', 'the audio context is closed');
    this.state = 'running';
  }

  async close(): Promise<void> {
    if (this.state === 'closed') throw domError('InvalidStateError', 'the audio context is closed');
    this.state = 'closed';
    for (const a of this.analysers) a.stop();
    this.analysers.clear();
  }

  createMediaStreamSource(stream: MediaStream | NativeMediaStream): NativeMediaStreamSourceNode {
    if (!isNativeStream(stream))
      throw domError('NotSupportedError', 'only streams of the native call engine can be read here');
    return new NativeMediaStreamSourceNode(stream);
  }

  createAnalyser(): NativeAnalyserNode {
    const a = new NativeAnalyserNode(this.channel, this);
    if (this.state !== 'closed') this.analysers.add(a);
    return a;
  }
}
