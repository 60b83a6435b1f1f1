// Decodes the PNGs that rsvg-convert writes (8-bit RGBA, not interlaced) into raw pixels, so the
// build can hold the window icon as the pixels the toolkit takes without a PNG library at run time.
import zlib from 'node:zlib';

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Answers { width, height, rgba } with rows top to bottom, 4 bytes a pixel; throws on any other
// kind of PNG and on a damaged file.
export function decodePngRgba(png) {
  if (png.length < 8 || !png.subarray(0, 8).equals(SIGNATURE)) throw new Error('not a PNG file');
  let pos = 8;
  let header = null;
  const idat = [];
  let ended = false;
  while (pos + 8 <= png.length) {
    const length = png.readUInt32BE(pos);
    const type = png.toString('latin1', pos + 4, pos + 8);
    const data = png.subarray(pos + 8, pos + 8 + length);
    if (data.length !== length || pos + 12 + length > png.length) throw new Error(`truncated ${type} chunk`);
    if (type === 'IHDR') {
      header = {
        width: data.readUInt32BE(0),
        height: data.readUInt32BE(4),
        depth: data[8],
        colour: data[9],
        interlace: data[12],
      };
    } else if (type === 'IDAT') {
      idat.push(data);
    } else if (type === 'IEND') {
      ended = true;
      break;
    }
    pos += 12 + length;
  }
  if (!header) throw new Error('no IHDR chunk');
  if (!ended) throw new Error('no IEND chunk');
  const { width, height, depth, colour, interlace } = header;
  if (depth !== 8 || colour !== 6 || interlace !== 0)
    throw new Error(
      `unsupported PNG: bit depth ${depth}, colour type ${colour}, interlace ${interlace} (need 8-bit RGBA)`,
    );

  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  if (raw.length !== height * (stride + 1))
    throw new Error(`image data holds ${raw.length} bytes, not ${height * (stride + 1)}`);
  const rgba = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = y * stride;
    for (let i = 0; i < stride; i++) {
      const a = i >= 4 ? rgba[out + i - 4] : 0;
      const b = y > 0 ? rgba[out - stride + i] : 0;
      const c = i >= 4 && y > 0 ? rgba[out - stride + i - 4] : 0;
      let v;
      switch (filter) {
        case 0:
          v = line[i];
          break;
        case 1:
          v = line[i] + a;
          break;
        case 2:
          v = line[i] + b;
          break;
        case 3:
          v = line[i] + ((a + b) >> 1);
          break;
        case 4:
          v = line[i] + paeth(a, b, c);
          break;
        default:
          throw new Error(`row ${y} has unknown filter ${filter}`);
      }
      rgba[out + i] = v & 0xff;
    }
  }
  return { width, height, rgba };
}
