// Writes the three call tones (one loop period each) as 16 kHz mono 16-bit PCM WAV files into
// ui/generated/tones/, from which the front-end build takes them as hashed assets.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const OUT_DIR = path.join(root, 'ui/generated/tones');

export const SAMPLE_RATE = 16_000;
const FULL_SCALE = 32_767;

const raisedCosine = (len) => (j) => Math.sin((Math.PI * j) / len) ** 2;
const rampEnvelope = (len, rise, fall) => (j) => Math.min(1, j / rise, (len - j) / fall);

// Segments in sample order; a segment without voices is silence.
export const TONES = {
  ringtone: {
    samples: 38_400,
    segments: [
      { start: 0, length: 2_560, voices: [587.33], level: 0.3, gain: raisedCosine(2_560) },
      { start: 3_200, length: 3_520, voices: [880], level: 0.3, gain: raisedCosine(3_520) },
    ],
  },
  ringback: {
    samples: 48_000,
    segments: [
      { start: 0, length: 16_000, voices: [440, 480], level: 0.11, gain: rampEnvelope(16_000, 640, 1_920) },
    ],
  },
  busy: {
    samples: 16_000,
    segments: [
      { start: 0, length: 8_000, voices: [480, 620], level: 0.1, gain: rampEnvelope(8_000, 320, 960) },
    ],
  },
};

// The fundamental and its octave at 18 %, both starting at phase zero with the segment.
const voice = (f, t) => Math.sin(2 * Math.PI * f * t) + 0.18 * Math.sin(2 * Math.PI * 2 * f * t);

const roundToNearest = (x) => (x < 0 ? -Math.round(-x) : Math.round(x)) || 0;

export function toneSamples(kind) {
  const tone = TONES[kind];
  if (!tone) throw new Error(`unknown tone ${kind}`);
  const out = new Int16Array(tone.samples);
  for (const seg of tone.segments) {
    for (let j = 0; j < seg.length; j++) {
      const t = j / SAMPLE_RATE;
      let sum = 0;
      for (const f of seg.voices) sum += voice(f, t);
      out[seg.start + j] = roundToNearest(FULL_SCALE * seg.level * seg.gain(j) * sum);
    }
  }
  return out;
}

// 16-bit mono PCM; the call tones are at SAMPLE_RATE.
export function wavFile(samples, rate = SAMPLE_RATE) {
  const buf = Buffer.alloc(44 + samples.length * 2);
  buf.write('RIFF', 0, 'ascii');
  buf.writeUInt32LE(buf.length - 8, 4);
  buf.write('WAVE', 8, 'ascii');
  buf.write('fmt ', 12, 'ascii');
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20); // PCM
  buf.writeUInt16LE(1, 22); // mono
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36, 'ascii');
  buf.writeUInt32LE(samples.length * 2, 40);
  for (let i = 0; i < samples.length; i++) buf.writeInt16LE(samples[i], 44 + i * 2);
  return buf;
}

export function writeTones(dir = OUT_DIR) {
  fs.mkdirSync(dir, { recursive: true });
  const written = {};
  for (const kind of Object.keys(TONES)) {
    const file = path.join(dir, `${kind}.wav`);
    const bytes = wavFile(toneSamples(kind));
    // Rewrite only on change so the build's inputs keep their times.
    if (!fs.existsSync(file) || !fs.readFileSync(file).equals(bytes)) fs.writeFileSync(file, bytes);
    written[kind] = file;
  }
  return written;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  writeTones();
}
