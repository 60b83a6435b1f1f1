import { describe, expect, it } from 'vitest';
import { mediaStreamUrl, type NativeBridge } from '.';

function bridge(mediaBase?: string): NativeBridge {
  return { label: 'main', onEvent: null, _deliver() {}, _drain: () => [], mediaBase };
}

describe('mediaStreamUrl', () => {
  it.each([
    ['no bridge', undefined, 'velmora-media://localhost/f-1.mp4'],
    ['a bridge without loopback', bridge(), 'velmora-media://localhost/f-1.mp4'],
    ['the loopback base', bridge('http://127.0.0.1:40123/0a1b/'), 'http://127.0.0.1:40123/0a1b/f-1.mp4'],
    ['a base that is not loopback', bridge('http://evil.test/x/'), 'velmora-media://localhost/f-1.mp4'],
  ])('%s', (_name, b, url) => {
    expect(mediaStreamUrl('f-1.mp4', b)).toBe(url);
  });
});
