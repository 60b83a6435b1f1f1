import { describe, expect, it, vi } from 'vitest';
import { SCREEN_CAPTURE_CONSTRAINTS } from '../../calls/engine/types';
import { DISPLAY_SOURCES, PICTURES, nativeErr, nativeSetup } from './fakeNative';
import { readTrackInfo } from './records';
import type { NativeMediaStreamTrack } from './tracks';

const tracksOf = (s: MediaStream) => s.getTracks() as unknown as NativeMediaStreamTrack[];

describe('video tracks', () => {
  it('carry their picture stream and capture settings; audio tracks have no picture', async () => {
    const { rtc } = nativeSetup();
    const [mic, cam] = tracksOf(await rtc.getUserMedia({ audio: true, video: { width: 640 } }));
    expect(cam.streamUrl).toBe(PICTURES + cam.id);
    expect(mic.streamUrl).toBeNull();
  });

  it.each([
    ['the loopback server', 'http://127.0.0.1:4567/tok/video/t1', 'http://127.0.0.1:4567/tok/video/t1'],
    ['another host', 'http://evil.test/video/t1', null],
    ['another scheme', 'javascript:alert(1)', null],
    ['https on loopback', 'https://127.0.0.1:4567/tok/video/t1', null],
    ['text that is no URL', 'not a url', null],
    ['no stream', null, null],
  ])('take a picture stream only from %s', (_name, stream, kept) => {
    expect(readTrackInfo({ id: 't1', kind: 'video', stream }).stream).toBe(kept);
  });
});

describe('view sizes', () => {
  it('send the largest side of every element showing the track, once per change', async () => {
    const { hub, native, rtc, settle } = nativeSetup();
    const [cam] = tracksOf(await rtc.getUserMedia({ video: true }));
    const tile = cam.viewer();
    const stage = cam.viewer();
    tile.resize(131.6, 84.2);
    stage.resize(1280, 640);
    stage.resize(1280.2, 640);
    tile.resize(200, 800);
    await settle();
    expect(native.viewSizes.get(cam.id)).toEqual([1280, 800]);
    stage.release();
    tile.resize(0, 0); // hidden: it no longer counts, nothing is sent without an element
    await settle();
    tile.resize(20_000, 90);
    await settle();
    expect(hub.callsOf('rtc_track_set_view_size').map((c) => c.args)).toEqual([
      { track: cam.id, width: 132, height: 84 },
      { track: cam.id, width: 1280, height: 640 },
      { track: cam.id, width: 1280, height: 800 },
      { track: cam.id, width: 200, height: 800 },
      { track: cam.id, width: 8192, height: 90 },
    ]);
  });

  it('are not sent for a stopped track and are sent again after a failure', async () => {
    const { hub, rtc, settle } = nativeSetup();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const [cam, other] = tracksOf(await rtc.getUserMedia({ video: true })).concat(
      tracksOf(await rtc.getUserMedia({ video: true })),
    );
    let fail = true;
    hub.handle('rtc_track_set_view_size', () => {
      if (fail) throw nativeErr('NotFoundError', 'no such track');
      return null;
    });
    const view = cam.viewer();
    view.resize(320, 180);
    await settle();
    fail = false;
    view.resize(320, 180);
    other.stop();
    other.viewer().resize(640, 360);
    await settle();
    expect(hub.callsOf('rtc_track_set_view_size').map((c) => c.args)).toEqual([
      { track: cam.id, width: 320, height: 180 },
      { track: cam.id, width: 320, height: 180 },
    ]);
  });
});

describe('display capture', () => {
  it('lists the sources that fit and captures the chosen one with the constraints given', async () => {
    const { hub, native, rtc } = nativeSetup();
    native.displaySources = [
      ...DISPLAY_SOURCES,
      { id: 'window:9', kind: 'window', title: 'Tracker', thumbnail: 'http://evil.test/x.jpg' },
      { id: '', kind: 'screen', title: '' },
      { id: 'tab:1', kind: 'tab', title: 'A tab' },
    ];
    const sources = await rtc.displaySources();
    expect(sources.map((s) => [s.id, s.kind, s.title, s.thumbnail?.slice(0, 15) ?? null])).toEqual([
      ['screen:0', 'screen', '', 'data:image/jpeg'],
      ['screen:1', 'screen', 'HDMI-1', 'data:image/jpeg'],
      ['window:3a', 'window', 'Notes', null],
      ['window:9', 'window', 'Tracker', null],
    ]);
    const stream = await rtc.getDisplayMedia('window:3a', SCREEN_CAPTURE_CONSTRAINTS);
    const [track] = tracksOf(stream);
    expect([track.kind, track.contentHint, track.getSettings().displaySurface]).toEqual([
      'video',
      'detail',
      'window',
    ]);
    expect(track.streamUrl).toBe(PICTURES + track.id);
    expect(hub.callsOf('rtc_get_display_media').map((c) => c.args)).toEqual([
      { source: 'window:3a', video: SCREEN_CAPTURE_CONSTRAINTS.video },
    ]);
  });

  it.each([
    ['a source that went away', 'window:gone', {}, { name: 'NotFoundError' }],
    ['no source', '', {}, { name: 'TypeError' }],
    ['video turned off', 'screen:0', { video: false }, { name: 'TypeError' }],
  ] as const)('fails for %s', async (_name, source, options, error) => {
    const { hub, rtc } = nativeSetup();
    await expect(rtc.getDisplayMedia(source, options)).rejects.toMatchObject(error);
    if (error.name === 'TypeError') expect(hub.callsOf('rtc_get_display_media')).toEqual([]);
  });

  it('reads a malformed source list as an error, not as no sources', async () => {
    const { hub, rtc } = nativeSetup();
    hub.handle('rtc_display_sources', () => [{ id: 'screen:0' }]);
    await expect(rtc.displaySources()).rejects.toMatchObject({ name: 'RecordError' });
  });
});
