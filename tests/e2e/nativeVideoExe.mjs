// The executable the video tests start: the client with its test camera. The voice kit starts
// VELMORA_EXE without arguments, so this module, imported before it, points VELMORA_EXE at a
// script that adds the switch (and hands on every argument, a second launch's link too).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { ROOT } from './harness.mjs';

const real = process.env.VELMORA_EXE ?? path.join(ROOT, 'build/velmora');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-vexe-'));
export const REAL_EXE = real;
export const WRAPPER = path.join(dir, 'velmora');
fs.writeFileSync(WRAPPER, `#!/bin/sh\nexec ${JSON.stringify(real)} --use-fake-camera "$@"\n`, {
  mode: 0o755,
});
process.env.VELMORA_EXE = WRAPPER;
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
