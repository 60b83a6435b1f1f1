// Link classes from connection statistics: thresholds, hysteresis, per-class video caps, and
// the reading of one statistics snapshot into the totals the sampler compares between passes.
import type { PerceptualRecord, ScreenSample } from './recorder';
import type { VideoSource } from './types';

export type Level = 0 | 1 | 2;
export type QualityClass = 'good' | 'fair' | 'poor';
export const CLASS_OF: readonly QualityClass[] = ['good', 'fair', 'poor'];
export const LEVEL_OF: Record<QualityClass, Level> = { good: 0, fair: 1, poor: 2 };

export const SAMPLE_INTERVAL_MS = 2500;

const level = (v: number, fair: number, poor: number): Level => (v < fair ? 0 : v < poor ? 1 : 2);
export const lossLevel = (pct: number) => level(pct, 3, 8);
export const rttLevel = (ms: number) => level(ms, 250, 450);
export const jitterLevel = (ms: number) => level(ms, 40, 60);

export function audioClass(lossPct: number, rtt?: number, jitter?: number): QualityClass {
  let l: number = lossLevel(lossPct);
  if (rtt !== undefined) l = Math.max(l, rttLevel(rtt));
  if (jitter !== undefined) l = Math.max(l, jitterLevel(jitter));
  return CLASS_OF[l];
}

export function videoClass(lossPct: number, rtt?: number): QualityClass {
  let l: number = lossLevel(lossPct);
  if (rtt !== undefined) l = Math.max(l, rttLevel(rtt));
  return CLASS_OF[l];
}

export interface Hysteresis {
  cls: QualityClass;
  pending: QualityClass | null;
  count: number;
}

export const freshHysteresis = (): Hysteresis => ({ cls: 'good', pending: null, count: 0 });

/** One sample into the hysteresis; answers the newly committed class, if any. */
export function hysteresisStep(h: Hysteresis, c: QualityClass): QualityClass | null {
  if (c === h.cls) {
    h.pending = null;
    h.count = 0;
    return null;
  }
  const count = c === h.pending ? h.count + 1 : 1;
  const needed = LEVEL_OF[c] > LEVEL_OF[h.cls] ? 2 : 4;
  if (count >= needed) {
    h.cls = c;
    h.pending = null;
    h.count = 0;
    return c;
  }
  h.pending = c;
  h.count = count;
  return null;
}

export interface VideoCap {
  maxBitrate: number;
  maxFramerate?: number;
}

export function videoCap(
  source: VideoSource,
  cls: QualityClass,
  relay: boolean,
  limitation?: string | null,
): VideoCap {
  const good: VideoCap =
    source === 'camera'
      ? { maxBitrate: relay ? 800_000 : 1_200_000 }
      : { maxBitrate: relay ? 1_200_000 : 2_000_000, maxFramerate: 15 };
  if (limitation === 'cpu') return { maxBitrate: good.maxBitrate, maxFramerate: source === 'camera' ? 15 : 5 };
  if (cls === 'good') return good;
  if (source === 'camera') return cls === 'poor' ? { maxBitrate: 300_000, maxFramerate: 15 } : { maxBitrate: 600_000 };
  return cls === 'poor' ? { maxBitrate: 400_000, maxFramerate: 5 } : { maxBitrate: 800_000, maxFramerate: 10 };
}

/** Leaves room for the transport's overhead on top of the encoder's bitrate. */
export const setBitrate = (cap: number) => Math.floor(cap / 1.07 / 1000) * 1000;

export interface RecvTotals {
  audioLost: number;
  audioRecv: number;
  videoLost: number;
  videoRecv: number;
}
export interface SendTotals {
  audioSent: number;
  audioFarLost: number;
  videoSent: number;
  videoFarLost: number;
}

export interface StatsSnapshot {
  rtt?: number;
  jitter?: number;
  localType?: string;
  localProtocol?: string;
  localNetworkType?: string;
  remoteType?: string;
  recv: RecvTotals;
  send: SendTotals;
  limitation?: string;
  perceptual: PerceptualRecord;
  screen: ScreenSample;
}

type Report = Record<string, unknown> & { type?: string; id?: string };
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const add = (a: number | undefined, v: unknown) => {
  const n = num(v);
  return n === undefined ? a : (a ?? 0) + n;
};

/** Reads one getStats answer; fields the browser does not give stay absent. */
export function readStats(stats: Iterable<Report> | { forEach: (fn: (r: Report) => void) => void }): StatsSnapshot {
  const reports: Report[] = [];
  if (typeof (stats as { forEach?: unknown }).forEach === 'function')
    (stats as { forEach: (fn: (r: Report) => void) => void }).forEach((r) => reports.push(r));
  else for (const r of stats as Iterable<Report>) reports.push(r);

  const codecs = new Map<string, string>();
  const local = new Map<string, { type?: string; protocol?: string; networkType?: string }>();
  const remote = new Map<string, string | undefined>();
  let pair: Report | undefined;
  const pairs = new Map<string, Report>();
  let selectedPairId: string | undefined;
  let remoteRtt: number | undefined;
  const recv: RecvTotals = { audioLost: 0, audioRecv: 0, videoLost: 0, videoRecv: 0 };
  const send: SendTotals = { audioSent: 0, audioFarLost: 0, videoSent: 0, videoFarLost: 0 };
  let limitation: string | undefined;
  let audioCodecId: string | undefined;
  let jitter: number | undefined;
  const p: PerceptualRecord = {};
  const screen: ScreenSample = {};

  for (const r of reports) {
    const kind = (r.kind ?? r.mediaType) as string | undefined;
    switch (r.type) {
      case 'transport':
        if (typeof r.selectedCandidatePairId === 'string') selectedPairId = r.selectedCandidatePairId;
        break;
      case 'candidate-pair':
        if (r.id) pairs.set(r.id, r);
        if ((r.nominated === true || r.selected === true) && (!pair || r.state === 'succeeded')) pair = r;
        break;
      case 'remote-inbound-rtp': {
        const rtt = num(r.roundTripTime);
        if (rtt !== undefined) remoteRtt = rtt * 1000;
        const lost = num(r.packetsLost) ?? 0;
        if (kind === 'video') send.videoFarLost += lost;
        else send.audioFarLost += lost;
        break;
      }
      case 'outbound-rtp':
        if (kind === 'video') {
          send.videoSent += num(r.packetsSent) ?? 0;
          if (typeof r.qualityLimitationReason === 'string') limitation = r.qualityLimitationReason;
          const d = r.qualityLimitationDurations as Record<string, unknown> | undefined;
          if (d) {
            const bw = num(d.bandwidth);
            const cpu = num(d.cpu);
            if (bw !== undefined) p.qlBandwidthMs = (p.qlBandwidthMs ?? 0) + Math.round(bw * 1000);
            if (cpu !== undefined) p.qlCpuMs = (p.qlCpuMs ?? 0) + Math.round(cpu * 1000);
          }
          if (num(r.targetBitrate) !== undefined) p.targetBitrate = num(r.targetBitrate);
          p.nackCount = add(p.nackCount, r.nackCount);
          p.pliCount = add(p.pliCount, r.pliCount);
          screen.hugeFramesSent = add(screen.hugeFramesSent, r.hugeFramesSent);
        } else {
          send.audioSent += num(r.packetsSent) ?? 0;
          if (typeof r.codecId === 'string') audioCodecId = r.codecId;
        }
        break;
      case 'codec':
        if (r.id && typeof r.mimeType === 'string') codecs.set(r.id, r.mimeType);
        break;
      case 'local-candidate':
        if (r.id)
          local.set(r.id, {
            type: r.candidateType as string | undefined,
            protocol: r.protocol as string | undefined,
            networkType: r.networkType as string | undefined,
          });
        break;
      case 'remote-candidate':
        if (r.id) remote.set(r.id, r.candidateType as string | undefined);
        break;
      case 'inbound-rtp':
        if (kind === 'video') {
          recv.videoLost += num(r.packetsLost) ?? 0;
          recv.videoRecv += num(r.packetsReceived) ?? 0;
          p.freezeCount = add(p.freezeCount, r.freezeCount);
          const fd = num(r.totalFreezesDuration);
          if (fd !== undefined) p.freezeTotalMs = (p.freezeTotalMs ?? 0) + Math.round(fd * 1000);
          p.pauseCount = add(p.pauseCount, r.pauseCount);
        } else if (kind === 'audio') {
          recv.audioLost += num(r.packetsLost) ?? 0;
          recv.audioRecv += num(r.packetsReceived) ?? 0;
          const j = num(r.jitter);
          if (j !== undefined) jitter = Math.max(jitter ?? 0, j * 1000);
          p.concealedSamples = add(p.concealedSamples, r.concealedSamples);
          p.silentConcealedSamples = add(p.silentConcealedSamples, r.silentConcealedSamples);
          p.concealmentEvents = add(p.concealmentEvents, r.concealmentEvents);
          p.totalSamplesDurationSec = add(p.totalSamplesDurationSec, r.totalSamplesDuration);
          p.jbTargetSec = add(p.jbTargetSec, r.jitterBufferTargetDelay);
          p.jbEmitted = add(p.jbEmitted, r.jitterBufferEmittedCount);
        }
        break;
    }
  }

  // After an ICE restart old nominated pairs linger in the report; the transport names the live one.
  if (selectedPairId && pairs.has(selectedPairId)) pair = pairs.get(selectedPairId);
  const snap: StatsSnapshot = { recv, send, perceptual: p, screen, jitter, limitation };
  const pairRtt = pair ? num(pair.currentRoundTripTime) : undefined;
  snap.rtt = pairRtt !== undefined ? pairRtt * 1000 : remoteRtt;
  if (pair) {
    const l = local.get(pair.localCandidateId as string);
    snap.localType = l?.type;
    snap.localProtocol = l?.protocol;
    snap.localNetworkType = l?.networkType;
    snap.remoteType = remote.get(pair.remoteCandidateId as string);
  }
  if (audioCodecId !== undefined) p.audioRedActive = /red/i.test(codecs.get(audioCodecId) ?? '');
  screen.targetBitrate = p.targetBitrate;
  screen.qlBandwidthMs = p.qlBandwidthMs;
  screen.qlCpuMs = p.qlCpuMs;
  screen.pliCount = p.pliCount;
  return snap;
}

const diff = (a: number, b: number) => Math.max(0, a - b);
const recvLoss = (lost: number, got: number) => (lost + got === 0 ? 0 : (lost / (lost + got)) * 100);

export interface LossResult {
  audio: number;
  video: number;
  total: number;
  farEnd?: number;
}

/** Loss since the previous pass, per kind, taking the worse of our receive loss and the far end's. */
export function lossSince(
  prevRecv: RecvTotals,
  recv: RecvTotals,
  prevSend: SendTotals | null,
  send: SendTotals,
): LossResult {
  const audioRecv = recvLoss(diff(recv.audioLost, prevRecv.audioLost), diff(recv.audioRecv, prevRecv.audioRecv));
  const videoRecv = recvLoss(diff(recv.videoLost, prevRecv.videoLost), diff(recv.videoRecv, prevRecv.videoRecv));
  const far = (sent: number, prevSent: number, lost: number, prevLost: number) => {
    const d = diff(sent, prevSent);
    return d > 0 ? Math.min(100, (diff(lost, prevLost) / d) * 100) : undefined;
  };
  const audioFar = prevSend ? far(send.audioSent, prevSend.audioSent, send.audioFarLost, prevSend.audioFarLost) : undefined;
  const videoFar = prevSend ? far(send.videoSent, prevSend.videoSent, send.videoFarLost, prevSend.videoFarLost) : undefined;
  const clamp = (v: number) => Math.min(100, Math.max(0, v));
  const audio = audioFar === undefined ? audioRecv : Math.max(audioRecv, clamp(audioFar));
  const video = videoFar === undefined ? videoRecv : Math.max(videoRecv, clamp(videoFar));
  const farEnd =
    audioFar === undefined && videoFar === undefined ? undefined : Math.max(audioFar ?? 0, videoFar ?? 0);
  return { audio, video, total: Math.max(audio, video), farEnd };
}
