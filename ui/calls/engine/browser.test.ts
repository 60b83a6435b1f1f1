import { describe, expect, it } from 'vitest';
import { nativeSetup } from '../../shell/rtc/fakeNative';
import { nativeDisplayMedia, setDisplaySourcePicker, type DisplaySource } from './browser';
import { SCREEN_CAPTURE_CONSTRAINTS } from './types';

describe('display capture on the native engine', () => {
  it('captures the source the window picker chose, from the list it was shown', async () => {
    const { hub, rtc } = nativeSetup();
    let shown: DisplaySource[] = [];
    const remove = setDisplaySourcePicker(async (sources) => {
      shown = sources;
      return sources[2];
    });
    try {
      const stream = await nativeDisplayMedia(rtc, SCREEN_CAPTURE_CONSTRAINTS);
      expect(shown.map((s) => s.id)).toEqual(['screen:0', 'screen:1', 'window:3a']);
      expect(stream.getVideoTracks()[0].getSettings().displaySurface).toBe('window');
      expect(hub.callsOf('rtc_get_display_media').map((c) => (c.args as { source: string }).source)).toEqual([
        'window:3a',
      ]);
    } finally {
      remove();
    }
  });

  it.each([
    ['the user cancels', 'cancel', 'NotAllowedError'],
    ['the window has no picker', 'none', 'NotAllowedError'],
    ['there is nothing to share', 'empty', 'NotFoundError'],
  ])('fails as a browser would when %s, capturing nothing', async (_name, script, name) => {
    const { hub, native, rtc } = nativeSetup();
    if (script === 'empty') native.displaySources = [];
    const remove = script === 'none' ? () => {} : setDisplaySourcePicker(async () => null);
    try {
      await expect(nativeDisplayMedia(rtc, SCREEN_CAPTURE_CONSTRAINTS)).rejects.toMatchObject({ name });
      expect(hub.callsOf('rtc_get_display_media')).toEqual([]);
    } finally {
      remove();
    }
  });

  it('a picker replaced by another is not removed by the first one leaving', async () => {
    const { rtc } = nativeSetup();
    const first = setDisplaySourcePicker(async () => null);
    const second = setDisplaySourcePicker(async (s) => s[0]);
    first();
    try {
      await expect(nativeDisplayMedia(rtc, SCREEN_CAPTURE_CONSTRAINTS)).resolves.toBeTruthy();
    } finally {
      second();
    }
  });
});
