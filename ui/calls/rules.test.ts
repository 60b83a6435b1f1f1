import { describe, expect, it } from 'vitest';
import {
  buildCallReport,
  callStartGate,
  heartbeatVerdict,
  incomingVerdict,
  medianLow,
  newCallReport,
  percentile95,
  pstnErrorKey,
  pstnProgress,
  reportBytes,
  reportEndedReason,
  staleVerdict,
  syncVerdict,
  transferTargets,
  trimCallReport,
  zoomByWheel,
} from './rules';

describe('call-state rules', () => {
  it.each([
    ['idle', 'proceed'],
    ['ended', 'stale-clear'],
    ['outgoing', 'block'],
    ['incoming', 'block'],
    ['connecting', 'block'],
    ['active', 'block'],
  ])('start gate in %s is %s', (phase, want) => expect(callStartGate(phase)).toBe(want));

  it.each([
    ['idle', false, false, Infinity, 'ring'],
    ['ended', false, false, 0, 'ring'],
    ['active', true, false, Infinity, 'ignore'],
    ['outgoing', false, false, 29000, 'busy-decline'],
    ['outgoing', false, false, 31000, 'stale-clear'],
    ['active', false, true, Infinity, 'busy-decline'],
    ['connecting', false, false, 31000, 'stale-clear'],
    ['incoming', false, true, 31000, 'stale-clear'],
  ] as const)('invitation in %s (same %s, media %s, age %s) → %s', (phase, same, media, age, want) =>
    expect(incomingVerdict(phase, same, media, age)).toBe(want),
  );

  it.each([
    ['incoming', false, 0, 90001, 'clear'],
    ['incoming', false, 0, 90000, 'keep'],
    ['ended', false, 0, Infinity, 'clear'],
    ['active', true, Infinity, Infinity, 'keep'],
    ['active', false, 300001, 0, 'clear'],
    ['active', false, 300000, 0, 'keep'],
    ['idle', false, Infinity, Infinity, 'keep'],
  ] as const)('stale verdict %s media=%s signal=%s phase=%s → %s', (phase, media, sig, age, want) =>
    expect(staleVerdict(phase, media, sig, age)).toBe(want),
  );

  it.each([
    [null, 'unknown'],
    [{ code: 'CALL_NOT_FOUND' }, 'unknown'],
    [{ ok: true }, 'alive'],
    [{ ok: false, code: 'CALL_NOT_FOUND' }, 'dead'],
    [{ ok: false, code: 'NOT_IN_CALL' }, 'dead'],
    [{ ok: false, code: 'RATE_LIMITED' }, 'alive'],
    [{ ok: false, code: 'OTHER' }, 'unknown'],
  ])('heartbeat answer %j is %s', (answer, want) => expect(heartbeatVerdict(answer)).toBe(want));

  it.each([
    [
      'no active call',
      'active',
      'audio',
      false,
      { active: false },
      { verdict: 'clear', reason: 'sunucu: aktif arama yok' },
    ],
    [
      'other call',
      'active',
      'audio',
      false,
      { active: true, call: { callId: 'x' } },
      { verdict: 'clear', reason: 'sunucu: kullanıcı kilidi FARKLI aramada' },
    ],
    [
      'confirmed video',
      'active',
      'audio',
      false,
      { active: true, call: { callId: 'c1', media: 'video' } },
      { verdict: 'align', toVideo: true, upgradePending: false },
    ],
    [
      'own pending clears prompt',
      'active',
      'audio',
      true,
      { active: true, call: { callId: 'c1', media: 'audio', upgradePendingFrom: 'me' } },
      { verdict: 'align', toVideo: false, upgradePending: false },
    ],
    [
      'peer asked',
      'active',
      'audio',
      false,
      { active: true, call: { callId: 'c1', media: 'audio', upgradePendingFrom: 'peer' } },
      { verdict: 'align', toVideo: false, upgradePending: true },
    ],
    ['ended is noop', 'ended', 'audio', false, { active: false }, { verdict: 'noop' }],
  ] as const)('sync: %s', (_name, phase, kind, pending, answer, want) =>
    expect(syncVerdict(phase, 'c1', kind, pending, 'me', answer)).toEqual(want),
  );
});

describe('telephone rules', () => {
  it.each([
    ['progress', 'out', 'outgoing', { op: 'ringing' }],
    ['progress', 'in', 'incoming', { op: 'ignore' }],
    ['cancelled', 'in', 'incoming', { op: 'missed-close' }],
    ['cancelled', 'in', 'active', { op: 'silent-close' }],
    ['transferred', 'in', 'active', { op: 'end', reason: 'transferred' }],
    ['weird', 'in', 'active', { op: 'ignore' }],
  ])('progress %s (%s, %s)', (kind, direction, phase, want) =>
    expect(pstnProgress(kind, { direction, phase })).toEqual(want),
  );

  it.each([
    ['LINES_BUSY', 'pstn.err.linesBusy'],
    ['NOT_CONNECTED', 'pstn.err.offline'],
    ['toString', 'pstn.err.generic'],
    [undefined, 'pstn.err.generic'],
  ])('error key of %s', (code, key) => expect(pstnErrorKey(code)).toBe(key));

  it('sorts transfer targets by block, then by Turkish collation', () => {
    const out = transferTargets(
      [
        { userId: 'me', name: 'Ben' },
        { userId: 'd', name: 'Deniz', pstnEnabled: true, pstnClientReady: true },
        { userId: 'c2', name: 'Çağla', pstnEnabled: true, pstnClientReady: true },
        { userId: 'c1', name: 'Cem', pstnEnabled: true, pstnClientReady: true },
        { userId: 'a', name: 'Ali', pstnEnabled: false },
        { userId: 'b', name: 'Burak', pstnEnabled: true },
      ],
      'me',
    );
    expect(out.map((t) => t.userId)).toEqual(['c1', 'c2', 'd', 'a', 'b']);
    expect(out[3]).toEqual({ userId: 'a', name: 'Ali', title: '', block: 'no_flag' });
    expect(out[4].block).toBe('old_app');
  });
});

describe('call report', () => {
  const base = () => ({ ...newCallReport('c1', 'caller', 'audio'), inviteAtMs: 10 });
  const ending = { endedReason: 'ended' as const, endedBy: 'local' as const, clientEndedAtMs: 99 };

  it('keeps the key order and leaves out unknown fields', () => {
    const r = buildCallReport(base(), { ...ending, appVersion: '1.5.0+macos', socketCoreVersion: '1.11.0' });
    expect(Object.keys(r)).toEqual([
      'callId',
      'role',
      'platform',
      'appVersion',
      'socketCoreVersion',
      'endedReason',
      'endedBy',
      'setup',
      'gum',
      'clientEndedAtMs',
    ]);
    expect(r.setup).toEqual({ inviteAtMs: 10, mediaEstablished: false });
    expect(r.gum).toEqual({ audio: 'ok', video: 'n/a' });
  });

  it.each([
    ['ended', false, 'ended'],
    ['declined', false, 'busy'],
    ['no-answer', false, 'noAnswer'],
    ['transferred', false, 'ended'],
    ['failed', true, 'glare'],
  ])('ended reason %s (glare %s) is %s', (reason, glare, want) =>
    expect(reportEndedReason(reason, glare)).toBe(want),
  );

  it('drops only the screen section of a 9,000-byte report with a 1,000-byte screen', () => {
    const blob = (n: number) => ({ d: 'x'.repeat(n) });
    const r = { ...base(), quality: blob(7000), screen: blob(1000) };
    const full = buildCallReport({ ...r, screen: undefined }, ending);
    // Pad the quality section so the whole report is about 9,000 bytes with screen.
    const pad = 9000 - reportBytes({ ...full, screen: blob(1000) });
    const record = { ...r, quality: blob(7000 + pad) };
    const out = buildCallReport(record, ending);
    expect(out.screen).toBeUndefined();
    expect(out.quality).toBeDefined();
    expect(reportBytes(out)).toBeLessThanOrEqual(8192);
  });

  it('measures UTF-8 bytes, not characters', () => {
    // 3,000 three-byte characters fit in characters but not in bytes.
    const r = trimCallReport({ callId: 'c', screen: { d: '€'.repeat(3000) } });
    expect(r.screen).toBeUndefined();
  });

  it('removes setup last and sends an oversize report anyway', () => {
    const huge = 'y'.repeat(9000);
    const out = trimCallReport({ callId: 'c', setup: { a: 1 }, gum: { a: 1 }, extra: huge });
    expect(out).toEqual({ callId: 'c', extra: huge });
  });
});

describe('statistics and zoom', () => {
  it.each([
    [[1, 2, 3, 4], 2, 4],
    [[], undefined, undefined],
    [Array.from({ length: 20 }, (_, i) => i), 9, 19],
    [Array.from({ length: 21 }, (_, i) => i), 10, 19],
    [Array.from({ length: 101 }, (_, i) => i), 50, 95],
  ])('median and p95 of %j', (values, median, p95) => {
    expect(medianLow(values)).toBe(median);
    expect(percentile95(values)).toBe(p95);
  });

  it('wheel from 1.25 outward resets the view', () => {
    expect(zoomByWheel({ scale: 1.25, x: 5, y: 5 }, 10, 100, 100)).toEqual({ scale: 1, x: 0, y: 0 });
  });
});
