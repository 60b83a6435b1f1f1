import { describe, expect, it } from 'vitest';

import { parseApiFrame } from './frame';

function frame(head: string, body: Uint8Array = new Uint8Array(), declared?: number): Uint8Array {
  const h = new TextEncoder().encode(head);
  const out = new Uint8Array(4 + h.length + body.length);
  new DataView(out.buffer).setUint32(0, declared ?? h.length, true);
  out.set(h, 4);
  out.set(body, 4 + h.length);
  return out;
}

const HEAD = '{"url":"https://a.velmora.test/","headers":[["x","1"]],"statusText":"OK","status":200}';

describe('parseApiFrame', () => {
  it.each([
    ['no bytes', new Uint8Array(0), 'api_fetch çerçevesi kısa (başlıksız)'],
    ['3 bytes', new Uint8Array(3), 'api_fetch çerçevesi kısa (başlıksız)'],
    [
      'a length of 100 over 50 bytes',
      (() => {
        const f = new Uint8Array(54);
        new DataView(f.buffer).setUint32(0, 100, true);
        return f;
      })(),
      'api_fetch çerçevesi kısa (meta taşıyor)',
    ],
  ])('refuses %s', (_, bytes, message) => {
    expect(() => parseApiFrame(bytes)).toThrow(new Error(message));
  });

  it('reads the head in any key order and copies the body', () => {
    const body = new Uint8Array([0, 1, 2, 255]);
    const f = frame(HEAD, body);
    const { meta, body: out } = parseApiFrame(f.buffer as ArrayBuffer);
    expect(meta).toEqual({
      status: 200,
      statusText: 'OK',
      headers: [['x', '1']],
      url: 'https://a.velmora.test/',
    });
    expect([...out]).toEqual([0, 1, 2, 255]);
    f[f.length - 1] = 7;
    expect(out[3]).toBe(255);
  });

  it('gives an empty body for a frame of exactly 4 + N bytes, also inside a larger buffer', () => {
    const f = frame(HEAD);
    expect(parseApiFrame(f).body.byteLength).toBe(0);
    const big = new Uint8Array(f.length + 8);
    big.set(f, 8);
    expect(parseApiFrame(big.subarray(8)).meta.status).toBe(200);
  });

  it('throws the JSON error of a bad head unchanged', () => {
    expect(() => parseApiFrame(frame('{bad'))).toThrow(SyntaxError);
  });
});
