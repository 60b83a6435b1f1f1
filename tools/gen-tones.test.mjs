import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { writeTones } from './gen-tones.mjs';

// The tone table written out once more, segment by segment, to check the files against.
const SR = 16_000;
const voice = (f, t) => Math.sin(2 * Math.PI * f * t) + 0.18 * Math.sin(2 * Math.PI * 2 * f * t);
const EXPECTED = {
  ringtone: {
    size: 76_844,
    peak: 10_384,
    expect(i) {
      if (i < 2_560) return 32_767 * 0.3 * Math.sin((Math.PI * i) / 2_560) ** 2 * voice(587.33, i / SR);
      if (i >= 3_200 && i < 6_720) {
        const j = i - 3_200;
        return 32_767 * 0.3 * Math.sin((Math.PI * j) / 3_520) ** 2 * voice(880, j / SR);
      }
      return 0;
    },
    sounding: [
      [0, 2_560],
      [3_200, 6_720],
    ],
  },
  ringback: {
    size: 96_044,
    peak: 7_604,
    expect(j) {
      if (j >= 16_000) return 0;
      return (
        32_767 * 0.11 * Math.min(1, j / 640, (16_000 - j) / 1_920) * (voice(440, j / SR) + voice(480, j / SR))
      );
    },
    sounding: [[0, 16_000]],
  },
  busy: {
    size: 32_044,
    peak: 6_913,
    expect(j) {
      if (j >= 8_000) return 0;
      return (
        32_767 * 0.1 * Math.min(1, j / 320, (8_000 - j) / 960) * (voice(480, j / SR) + voice(620, j / SR))
      );
    },
    sounding: [[0, 8_000]],
  },
};

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tones-'));
const files = writeTones(dir);

describe.each(Object.entries(EXPECTED))('%s', (kind, spec) => {
  const buf = fs.readFileSync(files[kind]);
  const count = (buf.length - 44) / 2;
  const sample = (i) => buf.readInt16LE(44 + 2 * i);

  it('has the size and the 44-byte PCM header, nothing else', () => {
    expect(buf.length).toBe(spec.size);
    expect(buf.toString('ascii', 0, 4)).toBe('RIFF');
    expect(buf.readUInt32LE(4)).toBe(spec.size - 8);
    expect(buf.toString('ascii', 8, 16)).toBe('WAVEfmt ');
    expect([buf.readUInt32LE(16), buf.readUInt16LE(20), buf.readUInt16LE(22)]).toEqual([16, 1, 1]);
    expect([buf.readUInt32LE(24), buf.readUInt32LE(28), buf.readUInt16LE(32), buf.readUInt16LE(34)]).toEqual([
      16_000, 32_000, 2, 16,
    ]);
    expect(buf.toString('ascii', 36, 40)).toBe('data');
    expect(buf.readUInt32LE(40)).toBe(spec.size - 44);
  });

  it('holds every sample as the formula gives it', () => {
    const wrong = [];
    let peak = 0;
    for (let i = 0; i < count; i++) {
      const want = Math.round(spec.expect(i)) || 0;
      const got = sample(i);
      if (got !== want) wrong.push({ i, got, want });
      peak = Math.max(peak, got);
    }
    expect(wrong.slice(0, 5)).toEqual([]);
    expect(peak).toBe(spec.peak);
  });

  it('is exactly silent outside its notes and starts and ends at zero', () => {
    expect(sample(0)).toBe(0);
    expect(sample(count - 1)).toBe(0);
    const inNote = (i) => spec.sounding.some(([a, b]) => i >= a && i < b);
    for (let i = 0; i < count; i++) if (!inNote(i)) expect(sample(i)).toBe(0);
    for (const [a, b] of spec.sounding) expect(sample(Math.floor((a + b) / 2) + 7)).not.toBe(0);
  });
});
