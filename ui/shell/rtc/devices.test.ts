import { describe, expect, it, vi } from 'vitest';
import { MIC_CONSTRAINTS, captureKind } from '../../calls/engine/capture';
import { AUDIO_CAPS, nativeErr, nativeSetup, rtcCalls } from './fakeNative';
import type { NativeMediaStream, NativeMediaStreamTrack } from './tracks';

const tracksOf = (s: MediaStream) => s.getTracks() as unknown as NativeMediaStreamTrack[];

describe('getUserMedia', () => {
  it('captures native tracks with the constraints as given and asks only for what is wanted', async () => {
    const { hub, rtc } = nativeSetup();
    const stream = await rtc.getUserMedia({
      audio: MIC_CONSTRAINTS,
      video: { deviceId: { exact: 'cam-1' } },
    });
    const [mic, cam] = tracksOf(stream);
    expect([mic.kind, mic.label, mic.readyState, mic.enabled]).toEqual([
      'audio',
      'Built-in microphone',
      'live',
      true,
    ]);
    expect(cam.getSettings()).toEqual({ deviceId: 'cam-1' });
    expect(stream.getVideoTracks()).toEqual([cam]);
    expect(stream.active).toBe(true);
    await rtc.getUserMedia({ audio: false, video: true });
    expect(hub.callsOf('rtc_get_user_media').map((c) => c.args)).toEqual([
      { audio: MIC_CONSTRAINTS, video: { deviceId: { exact: 'cam-1' } } },
      { video: true },
    ]);
  });

  it.each([
    [
      'an unknown device',
      { video: { deviceId: { exact: 'gone' } } },
      null,
      { name: 'OverconstrainedError', constraint: 'deviceId' },
    ],
    [
      'no camera at all',
      { video: true },
      'no-camera',
      { name: 'NotFoundError', message: 'no videoinput device' },
    ],
    [
      'a failure that is not JSON',
      { audio: true },
      'text',
      { name: 'Error', message: 'pulse: connection refused' },
    ],
    ['nothing asked for', {}, null, { name: 'TypeError' }],
    ['a kind that is neither true nor constraints', { audio: 'yes' }, null, { name: 'TypeError' }],
  ] as const)('fails as a browser would for %s', async (_name, constraints, script, error) => {
    const { hub, native, rtc } = nativeSetup();
    if (script === 'no-camera') native.devices = native.devices.filter((d) => d.kind !== 'videoinput');
    if (script === 'text')
      hub.handle('rtc_get_user_media', () => {
        throw 'pulse: connection refused';
      });
    const failure = rtc.getUserMedia(constraints as MediaStreamConstraints);
    await expect(failure).rejects.toMatchObject(error);
    if (error.name === 'TypeError') expect(hub.callsOf('rtc_get_user_media')).toEqual([]);
  });

  it('lets the capture ladder fall back from a stored device that is gone', async () => {
    const { hub, rtc } = nativeSetup();
    const deps = {
      getUserMedia: rtc.getUserMedia,
      setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
      clearTimeout: (t: unknown) => clearTimeout(t as number),
      now: () => Date.now(),
    };
    const stream = await captureKind(deps, 'audio', MIC_CONSTRAINTS, 'unplugged-mic');
    expect(tracksOf(stream)[0].getSettings().deviceId).toBe('mic-1');
    expect(hub.callsOf('rtc_get_user_media')).toHaveLength(2);
  });

  it('resolves only once the capabilities are there, which are then read synchronously', async () => {
    const { hub, rtc, settle } = nativeSetup();
    let release = () => {};
    const gate = new Promise<void>((r) => (release = r));
    hub.handle('rtc_capabilities', async (args) => {
      await gate;
      return (args as { kind: string }).kind === 'audio' ? AUDIO_CAPS : { codecs: [], headerExtensions: [] };
    });
    let done = false;
    const capture = rtc.getUserMedia({ audio: true }).then(() => (done = true));
    await settle();
    expect(done).toBe(false);
    expect(rtc.getCapabilities('audio')).toBeNull();
    release();
    await capture;
    const caps = rtc.getCapabilities('audio')!;
    expect(caps.codecs.map((c) => c.mimeType)).toEqual(['audio/opus', 'audio/red', 'audio/G722']);
    caps.codecs.length = 0;
    expect(rtc.getCapabilities('audio')!.codecs).toHaveLength(3);
    expect(rtc.getCapabilities('data')).toBeNull();
    expect(hub.callsOf('rtc_capabilities')).toHaveLength(2);
  });

  it('does not hang on failed capabilities and fetches them again on the next use', async () => {
    const { hub, rtc } = nativeSetup();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    let fail = true;
    hub.handle('rtc_capabilities', () => {
      if (fail) throw nativeErr('OperationError', 'factory not ready');
      return AUDIO_CAPS;
    });
    await rtc.getUserMedia({ audio: true });
    expect(rtc.getCapabilities('audio')).toBeNull();
    fail = false;
    await rtc.getUserMedia({ audio: true });
    expect(rtc.getCapabilities('audio')?.codecs).toHaveLength(3);
  });
});

describe('tracks', () => {
  it('send enabled and content hint changes once each, in order, and ignore a hint of the wrong kind', async () => {
    const { hub, rtc, settle } = nativeSetup();
    const [mic, cam] = tracksOf(await rtc.getUserMedia({ audio: true, video: true }));
    mic.enabled = false;
    mic.enabled = false;
    mic.enabled = true;
    cam.contentHint = 'detail';
    cam.contentHint = 'speech';
    await settle();
    expect([mic.enabled, cam.contentHint]).toEqual([true, 'detail']);
    // Each track keeps its own order.
    const of = (id: string) => rtcCalls(hub).filter(([c, a]) => c.startsWith('rtc_track_') && a.track === id);
    expect(of(mic.id)).toEqual([
      ['rtc_track_set_enabled', { track: mic.id, enabled: false }],
      ['rtc_track_set_enabled', { track: mic.id, enabled: true }],
    ]);
    expect(of(cam.id)).toEqual([['rtc_track_set_content_hint', { track: cam.id, hint: 'detail' }]]);
  });

  it('fire mute, unmute and ended from native events once each; a stopped track fires nothing', async () => {
    const { hub, rtc, settle } = nativeSetup();
    const [mic, cam] = tracksOf(await rtc.getUserMedia({ audio: true, video: true }));
    const seen: string[] = [];
    for (const type of ['mute', 'unmute', 'ended'])
      mic.addEventListener(type, () => seen.push(`listener:${type}`));
    mic.onended = () => seen.push('onended');
    cam.addEventListener('ended', () => seen.push('cam:ended'));
    cam.stop();
    expect(cam.readyState).toBe('ended');
    for (const type of ['mute', 'mute', 'unmute', 'ended', 'unmute'])
      hub.emitTo('call-video', 'rtc:track', { track: mic.id, type });
    hub.emitTo('call-video', 'rtc:track', { track: cam.id, type: 'ended' });
    await settle();
    expect(seen).toEqual(['listener:mute', 'listener:unmute', 'onended', 'listener:ended']);
    expect([mic.readyState, mic.muted]).toEqual(['ended', false]);
    expect(hub.callsOf('rtc_track_stop').map((c) => c.args)).toEqual([{ track: cam.id }]);
  });

  it('take their settings from applyConstraints and reject with its error', async () => {
    const { hub, rtc } = nativeSetup();
    const [cam] = tracksOf(await rtc.getUserMedia({ video: true }));
    await cam.applyConstraints({ frameRate: { ideal: 15, max: 15 } });
    expect(cam.getSettings()).toEqual({ deviceId: 'cam-1', frameRate: 15 });
    hub.handle('rtc_track_apply_constraints', () => {
      throw nativeErr('OverconstrainedError', 'too wide', 'width');
    });
    await expect(cam.applyConstraints({ width: { exact: 9000 } })).rejects.toMatchObject({
      name: 'OverconstrainedError',
      constraint: 'width',
      message: 'too wide',
    });
  });

  it('make streams of native tracks only', async () => {
    const { rtc } = nativeSetup();
    const [mic] = tracksOf(await rtc.getUserMedia({ audio: true }));
    const stream = new rtc.MediaStream() as unknown as NativeMediaStream;
    expect(stream.active).toBe(false);
    stream.addTrack(mic);
    stream.addTrack(mic);
    expect(stream.getAudioTracks()).toEqual([mic]);
    expect(new rtc.MediaStream([mic as unknown as MediaStreamTrack]).id).not.toBe(stream.id);
    stream.removeTrack(mic);
    expect(stream.getTracks()).toEqual([]);
    expect(() => new rtc.MediaStream([{ kind: 'audio' } as MediaStreamTrack])).toThrow(TypeError);
  });
});

describe('devices', () => {
  it('lists device records and skips the ones that do not fit', async () => {
    const { native, rtc } = nativeSetup();
    native.devices = [...native.devices, { deviceId: 'x', kind: 'midi', label: '', groupId: '' } as never];
    const list = await rtc.enumerateDevices();
    expect(list.map((d) => [d.kind, d.deviceId])).toEqual([
      ['audioinput', 'mic-1'],
      ['audiooutput', 'spk-1'],
      ['videoinput', 'cam-1'],
    ]);
    expect(JSON.parse(JSON.stringify(list[0]))).toEqual({
      deviceId: 'mic-1',
      kind: 'audioinput',
      label: 'Built-in microphone',
      groupId: 'g1',
    });
  });

  it('tells of device changes the native side sends, to the property, listeners and callbacks', async () => {
    const { hub, rtc, settle } = nativeSetup();
    const seen: string[] = [];
    rtc.mediaDevices.ondevicechange = () => seen.push('property');
    rtc.mediaDevices.addEventListener('devicechange', () => seen.push('listener'));
    const stop = rtc.onDeviceChange(() => seen.push('callback'));
    await settle();
    hub.emit('rtc:devicechange', {});
    await settle();
    stop();
    await hub.window('main').invoke('plugin:event|emit', { event: 'rtc:devicechange', payload: {} }, {});
    hub.emit('rtc:devicechange', {});
    await settle();
    expect(seen).toEqual(['property', 'listener', 'callback', 'property', 'listener']);
  });

  it('chooses the speaker by id', async () => {
    const { hub, rtc } = nativeSetup();
    await rtc.setOutputDevice('spk-1');
    await rtc.setOutputDevice('');
    expect(hub.callsOf('rtc_set_output_device').map((c) => c.args)).toEqual([
      { deviceId: 'spk-1' },
      { deviceId: '' },
    ]);
    await expect(rtc.setOutputDevice(7 as unknown as string)).rejects.toThrow(TypeError);
  });
});
