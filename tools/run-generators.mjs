// Runs every tools/gen-*.mjs in name order, each in its own process; stops at the first failure.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const dir = path.dirname(fileURLToPath(import.meta.url));
const generators = fs
  .readdirSync(dir)
  .filter((f) => /^gen-.*\.mjs$/.test(f) && !f.endsWith('.test.mjs'))
  .sort();

for (const file of generators) {
  const r = spawnSync(process.execPath, [path.join(dir, file)], { stdio: 'inherit' });
  if (r.status !== 0) {
    console.error(`run-generators: ${file} failed (${r.error?.message ?? `status ${r.status ?? r.signal}`})`);
    process.exit(1);
  }
}
