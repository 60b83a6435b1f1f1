// A coturn relay for call tests: `turnserver` on 127.0.0.1:3478 (turn.velmora.test inside
// tests/netns/run) with a config and a shared secret made for this run. Clients authenticate with
// time-limited credentials derived from the secret, which the workspace server hands out in its
// ICE configuration once given the secret.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const TURN_PORT = 3478;
export const TURN_HOST = 'turn.velmora.test';
// Relayed ports, below Linux's ephemeral range so a test can tell relayed traffic from direct.
export const RELAY_PORTS = [20000, 20999];

/**
 * Starts turnserver and resolves once its UDP listener is open. The returned handle gives the
 * secret and the relay's URLs (for the workspace server's `turn` switch), the log lines so far,
 * and close().
 */
export async function startTurn({ timeoutMs = 15_000 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-turn-'));
  const secret = crypto.randomBytes(24).toString('hex');
  const config = [
    `listening-ip=127.0.0.1`,
    `relay-ip=127.0.0.1`,
    `listening-port=${TURN_PORT}`,
    `min-port=${RELAY_PORTS[0]}`,
    `max-port=${RELAY_PORTS[1]}`,
    // Both peers and the relay live on this host: without it coturn refuses loopback peers.
    'allow-loopback-peers',
    'use-auth-secret',
    `static-auth-secret=${secret}`,
    `realm=${TURN_HOST}`,
    'fingerprint',
    'no-tls',
    'no-dtls',
    'no-cli',
    'no-software-attribute',
    'verbose',
    'log-file=stdout',
    'simple-log',
    `pidfile=${path.join(dir, 'turnserver.pid')}`,
  ].join('\n');
  const configFile = path.join(dir, 'turnserver.conf');
  fs.writeFileSync(configFile, config + '\n', { mode: 0o600 });

  const child = spawn('turnserver', ['-c', configFile], { stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = [];
  let tail = '';
  const take = (chunk) => {
    tail += chunk.toString();
    const parts = tail.split('\n');
    tail = parts.pop();
    lines.push(...parts);
  };
  child.stdout.on('data', take);
  child.stderr.on('data', take);
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const end = Date.now() + timeoutMs;
  for (;;) {
    if (lines.some((l) => /UDP listener opened on\s*:?\s*127\.0\.0\.1:3478/i.test(l))) break;
    if (child.exitCode !== null || Date.now() > end) {
      child.kill('SIGKILL');
      fs.rmSync(dir, { recursive: true, force: true });
      throw new Error(`turnserver did not start:\n${lines.slice(-30).join('\n')}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }

  return {
    secret,
    // Chromium's TURN host lookup fails inside the test network (error 701, "TURN host lookup
    // received error") although the page's own requests resolve the same name, so the relay is
    // handed out by address.
    urls: [`turn:127.0.0.1:${TURN_PORT}?transport=udp`],
    log: () => [...lines],
    async close() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
        await exited;
        clearTimeout(timer);
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
