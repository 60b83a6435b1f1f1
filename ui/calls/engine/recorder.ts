// What one call's media connection did, condensed at the end into the report's ice, quality and
// screen sections. A plain object: no timers, no I/O; the engine feeds it and picks the time.
import { medianLow, percentile95, type LinkClass, type ScreenStopReason } from './types';

export const STATS_SAMPLE_CAP = 4096;

export interface PerceptualRecord {
  concealedSamples?: number;
  silentConcealedSamples?: number;
  concealmentEvents?: number;
  totalSamplesDurationSec?: number;
  jbTargetSec?: number;
  jbEmitted?: number;
  freezeCount?: number;
  freezeTotalMs?: number;
  pauseCount?: number;
  qlBandwidthMs?: number;
  qlCpuMs?: number;
  nackCount?: number;
  pliCount?: number;
  targetBitrate?: number;
  txLossPct?: number;
  audioRedActive?: boolean;
}

export interface ScreenSample {
  targetBitrate?: number;
  qlBandwidthMs?: number;
  qlCpuMs?: number;
  hugeFramesSent?: number;
  pliCount?: number;
}

export type CandidateType = 'host' | 'srflx' | 'relay';

export interface CallMediaReport {
  ice: Record<string, unknown>;
  quality?: Record<string, unknown>;
  screen?: Record<string, unknown>;
}

const PERCEPTUAL_KEYS: (keyof PerceptualRecord)[] = [
  'concealedSamples',
  'silentConcealedSamples',
  'concealmentEvents',
  'totalSamplesDurationSec',
  'jbTargetSec',
  'jbEmitted',
  'freezeCount',
  'freezeTotalMs',
  'pauseCount',
  'qlBandwidthMs',
  'qlCpuMs',
  'nackCount',
  'pliCount',
  'targetBitrate',
  'txLossPct',
  'audioRedActive',
];

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const pct1 = (v: number) => Math.min(100, Math.max(0, Math.round(v * 10) / 10));

function push(list: number[], v: number): void {
  if (list.length < STATS_SAMPLE_CAP) list.push(v);
}

export class CallStatsRecorder {
  private rtt: number[] = [];
  private jitter: number[] = [];
  private loss: number[] = [];
  private rttMax = 0;
  private lossMax = 0;
  private gathered = { host: 0, srflx: 0, relay: 0 };
  private selectedPair: { local: string; remote: string; protocol: string } | null = null;
  private restarts = 0;
  private disconnects = 0;
  private failures = 0;
  private link: LinkClass = 'good';
  private linkSince: number;
  private reconnectingTotal = 0;
  private poorTotal = 0;
  private perceptual: PerceptualRecord = {};
  private targetKbps: number[] = [];
  private txLoss: number[] = [];
  private txLossMax = 0;
  private screen = {
    count: 0,
    total: 0,
    since: null as number | null,
    kbps: [] as number[],
    kbpsMax: 0,
    first: null as ScreenSample | null,
    last: null as ScreenSample | null,
    bandwidthMs: 0,
    cpuMs: 0,
    hugeFrames: 0,
    pli: 0,
    endReason: null as ScreenStopReason | null,
  };

  constructor(now: number) {
    this.linkSince = now;
  }

  noteSample(rtt?: number, jitter?: number, lossPct?: number): void {
    if (finite(rtt)) {
      push(this.rtt, rtt);
      this.rttMax = Math.max(this.rttMax, rtt);
    }
    if (finite(jitter)) push(this.jitter, jitter);
    if (finite(lossPct)) {
      push(this.loss, lossPct);
      this.lossMax = Math.max(this.lossMax, lossPct);
    }
  }

  noteGathered(type: string | null | undefined): void {
    if (type === 'host' || type === 'srflx' || type === 'relay') this.gathered[type]++;
  }

  noteSelectedPair(local: string, remote: string, protocol: string): void {
    this.selectedPair = { local, remote, protocol };
  }

  noteRestart(): void {
    this.restarts++;
  }
  noteDisconnect(): void {
    this.disconnects++;
  }
  noteFailure(): void {
    this.failures++;
  }

  notePerceptual(record: PerceptualRecord): void {
    for (const key of PERCEPTUAL_KEYS) {
      if (record[key] !== undefined) (this.perceptual as Record<string, unknown>)[key] = record[key];
    }
    if (finite(record.targetBitrate)) push(this.targetKbps, record.targetBitrate / 1000);
    if (finite(record.txLossPct)) {
      push(this.txLoss, record.txLossPct);
      this.txLossMax = Math.max(this.txLossMax, record.txLossPct);
    }
  }

  noteScreenStart(now: number): void {
    if (this.screen.since !== null) return;
    this.screen.since = now;
    this.screen.first = null;
    this.screen.last = null;
  }

  noteScreenSample(sample: ScreenSample): void {
    const s = this.screen;
    if (s.since === null) return;
    if (finite(sample.targetBitrate)) {
      const kbps = sample.targetBitrate / 1000;
      push(s.kbps, kbps);
      s.kbpsMax = Math.max(s.kbpsMax, kbps);
    }
    if (!s.first) s.first = { ...sample };
    s.last = sample;
  }

  noteScreenStop(now: number, reason: ScreenStopReason): void {
    const s = this.screen;
    if (s.since === null) return;
    s.count++;
    s.total += Math.max(0, now - s.since);
    s.since = null;
    s.endReason = reason;
    if (s.first && s.last) {
      const grow = (key: keyof ScreenSample) => {
        const a = s.first?.[key];
        const b = s.last?.[key];
        return finite(a) && finite(b) ? Math.max(0, b - a) : 0;
      };
      s.bandwidthMs += grow('qlBandwidthMs');
      s.cpuMs += grow('qlCpuMs');
      s.hugeFrames += grow('hugeFramesSent');
      s.pli += grow('pliCount');
    }
    s.first = null;
    s.last = null;
  }

  noteLink(link: LinkClass, now: number): void {
    if (link === this.link) return;
    this.accrue(now);
    this.link = link;
    this.linkSince = now;
  }

  private accrue(t: number): void {
    const d = Math.max(0, t - this.linkSince);
    if (this.link === 'reconnecting') this.reconnectingTotal += d;
    else if (this.link === 'poor') this.poorTotal += d;
  }

  finalize(now: number): CallMediaReport {
    if (this.screen.since !== null) this.noteScreenStop(now, 'call-ended');
    const screen = this.screenSection();
    this.accrue(now);
    this.linkSince = now;

    const ice: Record<string, unknown> = { gathered: { ...this.gathered } };
    if (this.selectedPair) ice.selectedPair = { ...this.selectedPair };
    ice.restarts = this.restarts;
    ice.disconnects = this.disconnects;
    ice.failures = this.failures;

    const rtt = medianLow(this.rtt);
    const jitter = medianLow(this.jitter);
    const loss = medianLow(this.loss);
    const perceptual = this.perceptualSection();
    const result: CallMediaReport = { ice };
    const empty =
      rtt === undefined &&
      jitter === undefined &&
      loss === undefined &&
      this.reconnectingTotal <= 0 &&
      this.poorTotal <= 0 &&
      Object.keys(perceptual).length === 0;
    if (!empty) {
      const q: Record<string, unknown> = {};
      if (rtt !== undefined) {
        q.rttMsP50 = Math.round(rtt);
        q.rttMsMax = Math.round(this.rttMax);
      }
      if (jitter !== undefined) q.jitterMsP50 = Math.round(jitter);
      if (loss !== undefined) {
        q.lossPctP50 = pct1(loss);
        q.lossPctMax = pct1(this.lossMax);
      }
      if (this.reconnectingTotal > 0) q.reconnectingTotalMs = Math.round(this.reconnectingTotal);
      if (this.poorTotal > 0) q.linkPoorTotalMs = Math.round(this.poorTotal);
      Object.assign(q, perceptual);
      result.quality = q;
    }
    if (screen) result.screen = screen;
    return result;
  }

  private screenSection(): Record<string, unknown> | undefined {
    const s = this.screen;
    if (s.count === 0) return undefined;
    const out: Record<string, unknown> = { sessions: s.count, totalMs: Math.round(s.total) };
    if (s.kbps.length > 0) out.avgTargetBitrate = Math.round(s.kbps.reduce((a, b) => a + b, 0) / s.kbps.length);
    if (s.kbpsMax > 0) out.maxTargetBitrate = Math.round(s.kbpsMax);
    if (s.bandwidthMs > 0) out.qlBandwidthMs = Math.round(s.bandwidthMs);
    if (s.cpuMs > 0) out.qlCpuMs = Math.round(s.cpuMs);
    if (s.hugeFrames > 0) out.hugeFramesSent = Math.round(s.hugeFrames);
    if (s.pli > 0) out.pliCount = Math.round(s.pli);
    if (s.endReason) out.endReason = s.endReason;
    return out;
  }

  private perceptualSection(): Record<string, unknown> {
    const p = this.perceptual;
    const out: Record<string, unknown> = {};
    if (finite(p.concealedSamples) && finite(p.totalSamplesDurationSec) && p.totalSamplesDurationSec > 0) {
      const fraction = (p.concealedSamples - (p.silentConcealedSamples ?? 0)) / (p.totalSamplesDurationSec * 48000);
      out.concealedPct = Math.min(100, Math.max(0, Math.round(fraction * 10000) / 100));
    }
    if (finite(p.concealmentEvents)) {
      out.concealmentEvents = Math.round(p.concealmentEvents);
      if (finite(p.concealedSamples) && p.concealmentEvents > 0)
        out.concealBurstAvgMs = Math.round(p.concealedSamples / p.concealmentEvents / 48);
    }
    for (const key of ['freezeCount', 'freezeTotalMs', 'pauseCount', 'pliCount', 'nackCount', 'qlBandwidthMs', 'qlCpuMs'] as const) {
      const v = p[key];
      if (finite(v)) out[key] = Math.round(v);
    }
    if (finite(p.jbTargetSec) && finite(p.jbEmitted) && p.jbEmitted > 0)
      out.jbTargetMsAvg = Math.round((p.jbTargetSec / p.jbEmitted) * 1000);
    const p50 = medianLow(this.targetKbps);
    const p95 = percentile95(this.targetKbps);
    if (p50 !== undefined) out.targetKbpsP50 = Math.round(p50);
    if (p95 !== undefined) out.targetKbpsP95 = Math.round(p95);
    const tx = medianLow(this.txLoss);
    if (tx !== undefined) {
      out.txLossPctP50 = pct1(tx);
      out.txLossPctMax = pct1(this.txLossMax);
    }
    if (typeof p.audioRedActive === 'boolean') out.audioRedActive = p.audioRedActive;
    return out;
  }
}
