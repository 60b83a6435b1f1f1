import zlib from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { decodePngRgba } from './png-rgba.mjs';

// A small PNG writer for the fixtures: every row filtered the way an encoder would, so decoding
// must undo each of the five filters against the rows and pixels before it. The decoder does not
// read the CRCs, so they are left zero.
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  return Buffer.concat([head, data, Buffer.alloc(4)]);
}

function paeth(a, b, c) {
  const p = a + b - c;
  const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

function encode(
  width,
  height,
  rgba,
  { filterOf = (y) => y % 5, colour = 6, interlace = 0, idatParts = 1 } = {},
) {
  const stride = width * 4;
  const rows = [];
  for (let y = 0; y < height; y++) {
    const f = filterOf(y);
    const row = Buffer.alloc(stride + 1);
    row[0] = f;
    for (let i = 0; i < stride; i++) {
      const x = rgba[y * stride + i];
      const a = i >= 4 ? rgba[y * stride + i - 4] : 0;
      const b = y > 0 ? rgba[(y - 1) * stride + i] : 0;
      const c = i >= 4 && y > 0 ? rgba[(y - 1) * stride + i - 4] : 0;
      const pred = [0, a, b, (a + b) >> 1, paeth(a, b, c)][f] ?? 0;
      row[i + 1] = (x - pred) & 0xff;
    }
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = colour;
  ihdr[12] = interlace;
  const z = zlib.deflateSync(Buffer.concat(rows));
  const step = Math.ceil(z.length / idatParts);
  const idat = [];
  for (let i = 0; i < z.length; i += step) idat.push(chunk('IDAT', z.subarray(i, i + step)));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('tEXt', Buffer.from('Software\0fixture')),
    ...idat,
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Pixels whose neighbours differ, so a filter applied to the wrong neighbour shows.
function pixels(width, height) {
  const px = Buffer.alloc(width * height * 4);
  let s = 7;
  for (let i = 0; i < px.length; i++) {
    s = (s * 1103515245 + 12345) & 0x7fffffff;
    px[i] = s >> 16;
  }
  return px;
}

describe('decodePngRgba', () => {
  it('undoes all five row filters', () => {
    const px = pixels(5, 10);
    const got = decodePngRgba(encode(5, 10, px));
    expect(got.width).toBe(5);
    expect(got.height).toBe(10);
    expect(Buffer.compare(got.rgba, px)).toBe(0);
  });

  it('joins image data split over several chunks', () => {
    const px = pixels(32, 32);
    const got = decodePngRgba(encode(32, 32, px, { filterOf: () => 4, idatParts: 3 }));
    expect(Buffer.compare(got.rgba, px)).toBe(0);
  });

  const good = encode(2, 2, pixels(2, 2));
  it.each([
    ['a file that is not a PNG', Buffer.from('GIF89a not a png'), /not a PNG/],
    ['RGB without alpha', encode(2, 2, pixels(2, 2), { colour: 2 }), /colour type 2.*need 8-bit RGBA/],
    ['an interlaced image', encode(2, 2, pixels(2, 2), { interlace: 1 }), /interlace 1/],
    ['an unknown row filter', encode(2, 2, pixels(2, 2), { filterOf: () => 7 }), /unknown filter 7/],
    ['a file cut short', good.subarray(0, good.length - 20), /truncated|no IEND/],
    [
      'image data of the wrong size',
      (() => {
        const px = pixels(2, 3);
        const png = encode(2, 3, px);
        png.writeUInt32BE(2, 20); // IHDR height 3 -> 2
        return png;
      })(),
      /holds 27 bytes, not 18/,
    ],
  ])('refuses %s', (_what, png, message) => {
    expect(() => decodePngRgba(png)).toThrow(message);
  });
});
