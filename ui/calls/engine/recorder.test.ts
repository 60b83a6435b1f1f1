import { describe, expect, it } from 'vitest';
import { CallStatsRecorder, STATS_SAMPLE_CAP } from './recorder';

describe('CallStatsRecorder', () => {
  it('reports only ice when nothing was sampled, with its keys in order', () => {
    const r = new CallStatsRecorder(0);
    r.noteGathered('host');
    r.noteGathered('prflx');
    r.noteGathered('relay');
    r.noteRestart();
    r.noteSelectedPair('relay', 'host', 'udp');
    const out = r.finalize(5000);
    expect(out).toEqual({
      ice: { gathered: { host: 1, srflx: 0, relay: 1 }, selectedPair: { local: 'relay', remote: 'host', protocol: 'udp' }, restarts: 1, disconnects: 0, failures: 0 },
    });
    expect(Object.keys(out.ice)).toEqual(['gathered', 'selectedPair', 'restarts', 'disconnects', 'failures']);
  });

  it('takes the lower middle value and accrues poor and reconnecting time', () => {
    const r = new CallStatsRecorder(0);
    for (const rtt of [100, 300, 200, 400]) r.noteSample(rtt, 12, 1.25);
    r.noteLink('poor', 10_000);
    r.noteLink('poor', 12_000);
    r.noteLink('reconnecting', 25_000);
    r.noteLink('good', 27_000);
    const q = r.finalize(40_000).quality!;
    expect(q).toEqual({
      rttMsP50: 200,
      rttMsMax: 400,
      jitterMsP50: 12,
      lossPctP50: 1.3,
      lossPctMax: 1.3,
      reconnectingTotalMs: 2000,
      linkPoorTotalMs: 15000,
    });
    expect(Object.keys(q)).toEqual(['rttMsP50', 'rttMsMax', 'jitterMsP50', 'lossPctP50', 'lossPctMax', 'reconnectingTotalMs', 'linkPoorTotalMs']);
  });

  it('accrues a link still poor at the end of the call', () => {
    const r = new CallStatsRecorder(0);
    r.noteLink('poor', 1000);
    expect(r.finalize(4000).quality).toEqual({ linkPoorTotalMs: 3000 });
  });

  it('stops storing samples at the cap while the maxima keep rising', () => {
    const r = new CallStatsRecorder(0);
    for (let i = 0; i < STATS_SAMPLE_CAP; i++) r.noteSample(10, undefined, 0);
    r.noteSample(9000, undefined, 50);
    const q = r.finalize(1).quality!;
    expect(q.rttMsP50).toBe(10);
    expect(q.rttMsMax).toBe(9000);
    expect(q.lossPctP50).toBe(0);
    expect(q.lossPctMax).toBe(50);
  });

  it('condenses the perceptual record from the last running totals', () => {
    const r = new CallStatsRecorder(0);
    for (let i = 1; i <= 10; i++) r.notePerceptual({ targetBitrate: i * 100_000, txLossPct: i === 10 ? 7.26 : 1 });
    r.notePerceptual({
      concealedSamples: 96000,
      silentConcealedSamples: 0,
      totalSamplesDurationSec: 100,
      concealmentEvents: 20,
      jbTargetSec: 3,
      jbEmitted: 60,
      freezeCount: 2.4,
      audioRedActive: true,
    });
    const q = r.finalize(1).quality!;
    expect(q).toEqual({
      concealedPct: 2,
      concealmentEvents: 20,
      concealBurstAvgMs: 100,
      freezeCount: 2,
      jbTargetMsAvg: 50,
      targetKbpsP50: 500,
      targetKbpsP95: 1000,
      txLossPctP50: 1,
      txLossPctMax: 7.3,
      audioRedActive: true,
    });
    expect(Object.keys(q)).toEqual(['concealedPct', 'concealmentEvents', 'concealBurstAvgMs', 'freezeCount', 'jbTargetMsAvg', 'targetKbpsP50', 'targetKbpsP95', 'txLossPctP50', 'txLossPctMax', 'audioRedActive']);
  });

  it('records screen shares from the first to the last sample and ends a running one with call-ended', () => {
    const r = new CallStatsRecorder(0);
    r.noteScreenSample({ targetBitrate: 9_000_000 }); // before any share: ignored
    r.noteScreenStart(1000);
    r.noteScreenSample({ targetBitrate: 1_000_000, qlBandwidthMs: 100, pliCount: 2, hugeFramesSent: 1 });
    r.noteScreenSample({ targetBitrate: 2_000_000, qlBandwidthMs: 400, pliCount: 1, hugeFramesSent: 4 });
    r.noteScreenStop(3000, 'user');
    r.noteScreenStart(5000);
    const out = r.finalize(6000);
    expect(out.screen).toEqual({
      sessions: 2,
      totalMs: 3000,
      avgTargetBitrate: 1500,
      maxTargetBitrate: 2000,
      qlBandwidthMs: 300,
      hugeFramesSent: 3,
      endReason: 'call-ended',
    });
    expect(Object.keys(out)).toEqual(['ice', 'screen']);
  });
});
