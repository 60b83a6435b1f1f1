import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CAPTURE_BUDGET_MS, MIC_CONSTRAINTS, captureKind, type CaptureDeps } from './capture';

const named = (name: string, message = name) => Object.assign(new Error(message), { name });
const stream = () => {
  const track = { stop: vi.fn() };
  return { getTracks: () => [track], track } as unknown as MediaStream & { track: { stop: () => void } };
};

describe('captureKind', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const deps = (answers: (() => Promise<MediaStream>)[], devices: MediaDeviceInfo[] = []) => {
    const asked: MediaStreamConstraints[] = [];
    const d: CaptureDeps = {
      getUserMedia: (c) => {
        asked.push(c);
        return answers[asked.length - 1]();
      },
      enumerateDevices: async () => devices,
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (t) => clearTimeout(t as number),
      now: () => Date.now(),
    };
    return { d, asked };
  };

  it('asks base then bare when there is no stored device, moving on only for constraint errors', async () => {
    const got = stream();
    const { d, asked } = deps([() => Promise.reject(named('OverconstrainedError')), () => Promise.resolve(got)]);
    await expect(captureKind(d, 'audio', MIC_CONSTRAINTS)).resolves.toBe(got);
    expect(asked).toEqual([{ audio: MIC_CONSTRAINTS }, { audio: true }]);
  });

  it.each([
    ['a refusal at pref stops at once', 'NotAllowedError', 'dev1', 1, false],
    ['NotFoundError at base stops and lists devices', 'NotFoundError', undefined, 1, true],
    ['any error at pref moves to base, not past it', 'NotReadableError', 'dev1', 2, true],
  ])('%s', async (_name, errName, device, asks, noDevice) => {
    const { d, asked } = deps([0, 1, 2].map(() => () => Promise.reject(named(errName, 'olmadı'))), []);
    const err = await captureKind(d, 'video', {}, device).catch((e: unknown) => e);
    expect(asked).toHaveLength(asks);
    expect(err).toMatchObject({ name: errName, message: 'olmadı', noDevice, timedOut: false });
    if (device) expect(asked[0]).toEqual({ video: { deviceId: { exact: 'dev1' } } });
  });

  it('fails a request that never settles after the whole budget and stops a late stream', async () => {
    const late = stream();
    let settle: (s: MediaStream) => void = () => {};
    const { d, asked } = deps([
      () => Promise.reject(named('NotReadableError')),
      () => new Promise((res) => (settle = res)),
    ]);
    const result = captureKind(d, 'audio', MIC_CONSTRAINTS, 'mic-1').catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(CAPTURE_BUDGET_MS - 1);
    expect(asked).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toMatchObject({
      message: 'getUserMedia 8000 ms bütçesinde sonuçlanmadı (basamak: base)',
      name: 'TimeoutError',
      timedOut: true,
      noDevice: false,
    });
    settle(late);
    await Promise.resolve();
    expect(late.track.stop).toHaveBeenCalled();
  });
});
