import { describe, expect, it } from 'vitest';
import chromiumStats from './fixtures/chromium-stats.json';
import { audioClass, freshHysteresis, hysteresisStep, lossSince, readStats, setBitrate, videoCap, videoClass, type QualityClass } from './quality';

describe('classes', () => {
  it.each([
    [3, 100, 10, 'fair'],
    [2.9, 249, 39, 'good'],
    [0, 450, 0, 'poor'],
    [0, 100, 40, 'fair'],
    [0, undefined, 60, 'poor'],
    [8, undefined, undefined, 'poor'],
  ] as const)('audio loss %s %%, rtt %s ms, jitter %s ms is %s', (loss, rtt, jitter, cls) => {
    expect(audioClass(loss, rtt, jitter)).toBe(cls);
  });

  it('ignores jitter for video', () => {
    expect(videoClass(0, 100)).toBe('good');
    expect(videoClass(0, 250)).toBe('fair');
  });
});

describe('hysteresisStep', () => {
  const run = (start: QualityClass, samples: QualityClass[]) => {
    const h = freshHysteresis();
    h.cls = start;
    const commits = samples.map((c) => hysteresisStep(h, c));
    return { h, commits };
  };

  it('takes a worse class after two samples in a row; another class between restarts the count', () => {
    expect(run('good', ['fair', 'fair']).commits).toEqual([null, 'fair']);
    const { h, commits } = run('good', ['fair', 'poor', 'fair']);
    expect(commits).toEqual([null, null, null]);
    expect(h).toEqual({ cls: 'good', pending: 'fair', count: 1 });
  });

  it('needs four better samples to leave poor', () => {
    expect(run('poor', ['good', 'good', 'good', 'good']).commits).toEqual([null, null, null, 'good']);
    expect(run('poor', ['good', 'good', 'good', 'fair']).h).toEqual({ cls: 'poor', pending: 'fair', count: 1 });
  });
});

describe('video caps', () => {
  it.each([
    ['camera', 'good', true, null, 747_000, undefined],
    ['camera', 'good', false, null, 1_121_000, undefined],
    ['camera', 'fair', false, null, 560_000, undefined],
    ['camera', 'poor', true, null, 280_000, 15],
    ['screen', 'good', false, null, 1_869_000, 15],
    ['screen', 'good', true, null, 1_121_000, 15],
    ['screen', 'fair', false, null, 747_000, 10],
    ['screen', 'poor', false, null, 373_000, 5],
    ['screen', 'poor', false, 'cpu', 1_869_000, 5],
    ['camera', 'fair', true, 'cpu', 747_000, 15],
  ] as const)('%s %s relay=%s limited by %s: %s b/s, %s fps', (source, cls, relay, lim, bitrate, fps) => {
    const cap = videoCap(source, cls, relay, lim);
    expect(setBitrate(cap.maxBitrate)).toBe(bitrate);
    expect(cap.maxFramerate).toBe(fps);
  });
});

describe('lossSince', () => {
  const recv = (audioLost: number, audioRecv: number, videoLost = 0, videoRecv = 0) => ({ audioLost, audioRecv, videoLost, videoRecv });
  const send = (audioSent: number, audioFarLost: number, videoSent = 0, videoFarLost = 0) => ({ audioSent, audioFarLost, videoSent, videoFarLost });

  it('takes the worse of receive and far-end loss per kind', () => {
    const r = lossSince(recv(0, 100), recv(3, 197, 0, 100), send(100, 0, 50, 0), send(200, 10, 150, 0));
    expect(r.audio).toBe(10);
    expect(r.video).toBe(0);
    expect(r.total).toBe(10);
    expect(r.farEnd).toBe(10);
  });

  it('clamps counters that went backwards and has no far-end loss without previous send totals', () => {
    const r = lossSince(recv(10, 100), recv(5, 90), null, send(10, 10));
    expect(r).toEqual({ audio: 0, video: 0, total: 0, farEnd: undefined });
  });
});

describe('readStats', () => {
  const base = [
    { type: 'transport', id: 'T01', selectedCandidatePairId: 'CPnew' },
    { type: 'candidate-pair', id: 'CPold', state: 'succeeded', nominated: true, localCandidateId: 'Lh', remoteCandidateId: 'Rh', currentRoundTripTime: 0.05 },
    { type: 'candidate-pair', id: 'CPnew', state: 'succeeded', nominated: true, localCandidateId: 'Lr', remoteCandidateId: 'Rh', currentRoundTripTime: 0.12 },
    { type: 'local-candidate', id: 'Lh', candidateType: 'host', protocol: 'udp' },
    { type: 'local-candidate', id: 'Lr', candidateType: 'relay', protocol: 'udp', networkType: 'vpn' },
    { type: 'remote-candidate', id: 'Rh', candidateType: 'host' },
  ];

  it('takes the pair the transport selected over a nominated pair left from before a restart', () => {
    const snap = readStats(base);
    expect([snap.localType, snap.remoteType, snap.localProtocol, snap.localNetworkType, snap.rtt]).toEqual(['relay', 'host', 'udp', 'vpn', 120]);
  });

  it('falls back to the nominated pair, and to the remote RTT when the pair gives none', () => {
    const snap = readStats([
      ...base.slice(1, 2).map((r) => ({ ...r, currentRoundTripTime: undefined })),
      ...base.slice(3),
      { type: 'remote-inbound-rtp', id: 'RI', kind: 'audio', roundTripTime: 0.2, packetsLost: 4 },
    ]);
    expect([snap.localType, snap.rtt, snap.send.audioFarLost]).toEqual(['host', 200, 4]);
  });

  it('reads a report recorded from Chromium in a video call', () => {
    const snap = readStats(chromiumStats);
    // The transport's pair, not the other succeeded one whose RTT is 1 ms.
    expect([snap.localType, snap.remoteType, snap.localProtocol, snap.localNetworkType, snap.rtt]).toEqual(['host', 'host', 'udp', 'ethernet', 5]);
    expect(snap.recv).toEqual({ audioLost: 0, audioRecv: 349, videoLost: 0, videoRecv: 57 });
    expect(snap.send).toEqual({ audioSent: 378, audioFarLost: 0, videoSent: 105, videoFarLost: 0 });
    expect([snap.jitter, snap.limitation]).toEqual([13, 'bandwidth']);
    expect(snap.perceptual).toMatchObject({
      concealedSamples: 13805,
      silentConcealedSamples: 3840,
      qlBandwidthMs: 3381,
      targetBitrate: 934167,
      audioRedActive: false,
    });
  });
});
