// A PulseAudio daemon of a test's own, one per client: null sinks as speakers and sine tones as
// microphones, reached only through a throw-away runtime folder, so the client's real audio device
// module (libpulse) is what the test exercises and no desktop sound server is touched. Also what
// the tests read back: the daemon's open streams, and a tone's strength in what a sink played.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const RATE = 48000;
// The description of the sink that carries a microphone's tone; it is one of the outputs a
// client lists too.
export const LINE = 'Line of ';

/**
 * Starts `pulseaudio -n` with the given devices; the first sink and the first source are the
 * defaults. sinks: [{name, description}], sources: [{name, description, frequency}] (a source's
 * module, for unloading it, is its remap source's). Answers the
 * environment a client needs (`env`, to spread into its own), pactl, what is open, a recorder of
 * a sink's monitor, and close().
 */
export async function startPulse({ sinks, sources }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-pulse-'));
  const runtime = path.join(dir, 'run');
  fs.mkdirSync(path.join(runtime, 'pulse'), { recursive: true, mode: 0o700 });
  fs.mkdirSync(path.join(dir, 'home'));
  const socket = path.join(runtime, 'pulse/native');
  const prop = (d) => `device.description="${d.replace(/"/g, '')}"`;
  const script = [
    `load-module module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    ...sinks.map(
      (s) => `load-module module-null-sink sink_name=${s.name} sink_properties='${prop(s.description)}'`,
    ),
    // module-sine-source hands out its audio in blocks of 2 s whatever latency a recording asks
    // for, so a call would send a hundred packets at once every 2 s. A sine generator playing
    // into a null sink of its own, whose monitor a remapped source offers as the microphone,
    // delivers every 10 ms as a real microphone does.
    ...sources.flatMap((s) => [
      `load-module module-null-sink sink_name=${s.name}_line sink_properties='${prop(`${LINE}${s.description}`)}'`,
      `load-module module-sine sink=${s.name}_line frequency=${s.frequency}`,
      `load-module module-remap-source master=${s.name}_line.monitor source_name=${s.name} source_properties='${prop(s.description)}'`,
    ]),
    `set-default-sink ${sinks[0].name}`,
    `set-default-source ${sources[0].name}`,
  ];
  fs.writeFileSync(path.join(dir, 'test.pa'), script.join('\n') + '\n');
  const env = {
    PULSE_SERVER: `unix:${socket}`,
    PULSE_RUNTIME_PATH: path.join(runtime, 'pulse'),
  };
  // pactl and parec: nothing of the caller's session either.
  const toolEnv = { PATH: process.env.PATH, HOME: path.join(dir, 'home'), XDG_RUNTIME_DIR: runtime, ...env };
  const daemon = spawn(
    'pulseaudio',
    [
      '-n',
      '-F',
      path.join(dir, 'test.pa'),
      '--daemonize=no',
      '--exit-idle-time=-1',
      '--disallow-exit',
      '--use-pid-file=no',
      '--realtime=no',
      '--high-priority=no',
      `--log-target=file:${path.join(dir, 'daemon.log')}`,
    ],
    { env: toolEnv, stdio: 'ignore' },
  );
  const exited = new Promise((resolve) => daemon.once('exit', resolve));
  const pactl = async (...args) => (await run('pactl', args, { env: toolEnv })).stdout;
  const end = Date.now() + 10_000;
  for (;;) {
    if (daemon.exitCode !== null || Date.now() > end) {
      const log = fs.existsSync(path.join(dir, 'daemon.log'))
        ? fs.readFileSync(path.join(dir, 'daemon.log'), 'utf8')
        : '';
      daemon.kill('SIGKILL');
      throw new Error(`the PulseAudio daemon did not start:\n${log.slice(-2000)}`);
    }
    if (
      await pactl('info').then(
        () => true,
        () => false,
      )
    )
      break;
    await new Promise((r) => setTimeout(r, 100));
  }

  const rows = (text) =>
    text
      .split('\n')
      .filter(Boolean)
      .map((l) => l.split('\t'));
  return {
    env,
    pactl,
    /**
     * The streams clients hold open: {sourceOutputs, sinkInputs}, each a list of pactl rows
     * (index, device, client, driver, format); the daemon's own, which carry the tones, left out.
     */
    async streams() {
      const ofClients = (list) => list.filter((r) => r[2] !== '-');
      return {
        sourceOutputs: ofClients(rows(await pactl('list', 'short', 'source-outputs'))),
        sinkInputs: ofClients(rows(await pactl('list', 'short', 'sink-inputs'))),
      };
    },
    /** The module index that made a sink or source of this name. */
    async moduleOf(name) {
      for (const kind of ['sinks', 'sources']) {
        const row = rows(await pactl('list', 'short', kind)).find((r) => r[1] === name);
        if (row) {
          const long = await pactl('list', kind);
          const block = long.split(/\n(?=(?:Sink|Source) #)/).find((b) => b.includes(`Name: ${name}\n`));
          const m = block?.match(/Owner Module: (\d+)/);
          if (m) return m[1];
        }
      }
      throw new Error(`no sink or source ${name}`);
    },
    /** What the sink played for `ms`, as mono 16-bit samples at 48 kHz. */
    record(sink, ms) {
      return new Promise((resolve, reject) => {
        const rec = spawn(
          'parec',
          [
            `--device=${sink}.monitor`,
            '--format=s16le',
            `--rate=${RATE}`,
            '--channels=1',
            '--raw',
            '--latency-msec=20',
          ],
          { env: toolEnv, stdio: ['ignore', 'pipe', 'pipe'] },
        );
        const chunks = [];
        let err = '';
        rec.stdout.on('data', (c) => chunks.push(c));
        rec.stderr.on('data', (c) => (err += c));
        rec.once('error', reject);
        const timer = setTimeout(() => rec.kill('SIGTERM'), ms);
        rec.once('exit', () => {
          clearTimeout(timer);
          const buf = Buffer.concat(chunks);
          if (buf.length < 2 && err) return reject(new Error(`parec: ${err}`));
          resolve(new Int16Array(buf.buffer, buf.byteOffset, Math.floor(buf.length / 2)));
        });
      });
    },
    async close() {
      if (daemon.exitCode === null) {
        daemon.kill('SIGTERM');
        const timer = setTimeout(() => daemon.kill('SIGKILL'), 3000);
        await exited;
        clearTimeout(timer);
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * How much of the signal is the tone at `frequency`: its share of the signal's power (0..1),
 * from the Goertzel filter over windows of 100 ms, taking the best window (a tone that arrives
 * part-way through a recording still counts). Silence gives 0.
 */
export function toneShare(samples, frequency, rate = RATE) {
  const n = Math.round(rate / 10);
  let best = 0;
  for (let start = 0; start + n <= samples.length; start += n) {
    const k = (2 * Math.PI * frequency) / rate;
    const coeff = 2 * Math.cos(k);
    let s1 = 0;
    let s2 = 0;
    let energy = 0;
    for (let i = 0; i < n; i++) {
      const x = samples[start + i] / 32768;
      energy += x * x;
      const s0 = x + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    if (energy < 1e-6 * n) continue;
    const power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A pure tone of amplitude A gives power ~ (A n / 2)^2 and energy A^2 n / 2.
    best = Math.max(best, (2 * power) / (n * energy));
  }
  return best;
}

/** A mono 16-bit WAV file of a sine tone, for Chromium's fake microphone. */
export function writeToneWav(file, frequency, seconds = 2, rate = RATE) {
  const count = rate * seconds;
  const data = Buffer.alloc(count * 2);
  for (let i = 0; i < count; i++)
    data.writeInt16LE(Math.round(12000 * Math.sin((2 * Math.PI * frequency * i) / rate)), i * 2);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([head, data]));
}
