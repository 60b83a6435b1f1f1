// The update host downloads.velmora.test: the release manifest and the artifact, signed in the
// minisign format with the test key beside this file (its public half is the build's update key),
// plus the device-version stamp and a control of the REST version policy.
//
// Test control, on the HTTPS port of any test host:
//   GET  /__control/update                switches and counts
//   POST /__control/update                {switches: {...}} merged into the switches
//   POST /__control/update/reset          default switches, counts cleared
//   POST /__control/update/version-check  {latestVersion, forceUpdate}: the REST version policy
import { createHash, createPrivateKey, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { hostOf } from '../lib.mjs';
import {
  API,
  HttpError,
  authorise,
  jsonBody,
  route,
  sendEmpty,
  sendError,
  sendJson,
} from '../rest/envelope.mjs';

export const UPDATE_HOST = 'downloads.velmora.test';
export const MANIFEST_PATH = '/desktop/latest.json';
const ARTIFACT_PREFIX = '/desktop/artifacts/';

const here = path.dirname(fileURLToPath(import.meta.url));

// An unencrypted minisign secret key: algorithm, KDF and checksum names, salt and limits, then
// the key id and the 64-byte secret key, whose first half is the Ed25519 seed.
export function readMinisignSecretKey(file) {
  const lines = fs.readFileSync(file, 'utf8').trim().split('\n');
  const raw = Buffer.from(lines[1], 'base64');
  if (raw.subarray(0, 2).toString() !== 'Ed' || raw.readUInt16BE(2) !== 0) {
    throw new Error('expected an unencrypted minisign Ed25519 secret key');
  }
  const keyId = raw.subarray(54, 62);
  const seed = raw.subarray(62, 94);
  const der = Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), seed]);
  return { keyId, key: createPrivateKey({ key: der, format: 'der', type: 'pkcs8' }) };
}

const releaseKey = readMinisignSecretKey(path.join(here, 'signing.key'));
const otherKey = { keyId: randomBytes(8), key: generateKeyPairSync('ed25519').privateKey };

// A minisign signature file (prehashed unless legacy), as its text.
export function minisign(data, { key = releaseKey, legacy = false, trustedComment = 'timestamp:0' } = {}) {
  const message = legacy ? data : createHash('blake2b512').update(data).digest();
  const signature = sign(null, message, key.key);
  const head = Buffer.concat([Buffer.from(legacy ? 'Ed' : 'ED'), key.keyId, signature]);
  const global = sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), key.key);
  return [
    'untrusted comment: signature from the workspace test key',
    head.toString('base64'),
    `trusted comment: ${trustedComment}`,
    global.toString('base64'),
    '',
  ].join('\n');
}

// The default release: a script that records its start next to itself, so a test can see the
// restart ran the installed file.
export const MARKER_SCRIPT = '#!/bin/sh\necho "started $*" >> "$(dirname "$0")/update-ran"\nexit 0\n';

export function defaultSwitches() {
  return {
    version: '1.6.0',
    platform: 'linux-x86_64',
    // 'good', 'legacy', 'otherKey', 'badComment' (comment altered after signing), 'none'
    signature: 'good',
    // The artifact served differs by one byte from the signed one.
    tamper: false,
    // 'exact', 'none' (no Content-Length), 'short' (body one byte shorter than announced),
    // 'long' (announces one byte less than sent)
    length: 'exact',
    // Sends the first half of the artifact, then nothing.
    stall: false,
    manifestStatus: 200,
    artifactStatus: 200,
    scheme: 'https',
    // Redirect the artifact through this many hops first.
    redirects: 0,
    artifact: MARKER_SCRIPT,
    // Milliseconds between artifact chunks, so a test can catch a download in progress.
    chunkDelayMs: 0,
  };
}

export const update = {
  switches: defaultSwitches(),
  counts: { manifest: 0, artifact: 0, pushTokens: [] },
  reset() {
    this.switches = defaultSwitches();
    this.counts = { manifest: 0, artifact: 0, pushTokens: [] };
  },
};

function artifactBytes() {
  return Buffer.from(update.switches.artifact, 'utf8');
}

function signatureFor(data) {
  const sw = update.switches;
  switch (sw.signature) {
    case 'legacy':
      return minisign(data, { legacy: true });
    case 'otherKey':
      return minisign(data, { key: otherKey });
    case 'badComment':
      return minisign(data, { trustedComment: 'timestamp:0' }).replace('timestamp:0', 'timestamp:1');
    case 'none':
      return '';
    default:
      return minisign(data);
  }
}

function manifest(c) {
  const sw = update.switches;
  update.counts.manifest += 1;
  if (sw.manifestStatus !== 200) return sendError(c.res, sw.manifestStatus, 'UPDATE_UNAVAILABLE');
  const name = `velmora-${sw.version}`;
  const url = `${sw.scheme}://${UPDATE_HOST}${ARTIFACT_PREFIX}${name}`;
  const entry = { url, signature: Buffer.from(signatureFor(artifactBytes())).toString('base64') };
  sendJson(c.res, 200, {
    version: sw.version,
    notes: `Release ${sw.version}`,
    pub_date: '2026-12-01T00:00:00Z',
    platforms: { [sw.platform]: entry },
  });
}

async function artifact(c) {
  const sw = update.switches;
  const hops = Number(c.url.searchParams.get('hop') ?? sw.redirects);
  if (hops > 0) {
    c.res.writeHead(302, { location: `${c.url.pathname}?hop=${hops - 1}` });
    return c.res.end();
  }
  update.counts.artifact += 1;
  if (sw.artifactStatus !== 200) return sendError(c.res, sw.artifactStatus, 'ARTIFACT_UNAVAILABLE');
  let body = artifactBytes();
  if (sw.tamper) {
    body = Buffer.from(body);
    body[body.length - 2] ^= 0x01;
  }
  const headers = { 'content-type': 'application/octet-stream' };
  if (sw.length === 'exact') headers['content-length'] = String(body.length);
  if (sw.length === 'short') headers['content-length'] = String(body.length + 1);
  if (sw.length === 'long') headers['content-length'] = String(body.length - 1);
  c.res.writeHead(200, headers);
  if (sw.stall) {
    c.res.write(body.subarray(0, Math.floor(body.length / 2)));
    return new Promise(() => {});
  }
  if (sw.length === 'short') {
    // Fewer bytes than announced: the connection ends mid-body.
    c.res.write(body);
    return (c.res.stream ?? c.res.socket)?.destroy();
  }
  if (sw.length === 'long' && c.req.httpVersion === '1.1') {
    // Over HTTP/1.1 the extra byte goes out on the socket past the announced end.
    c.res.socket.write(body);
    return c.res.socket.end();
  }
  if (sw.chunkDelayMs > 0) {
    const step = Math.max(1, Math.ceil(body.length / 4));
    for (let i = 0; i < body.length; i += step) {
      c.res.write(body.subarray(i, i + step));
      await new Promise((r) => setTimeout(r, sw.chunkDelayMs));
    }
    return c.res.end();
  }
  c.res.end(body);
}

function onUpdateHost(handler) {
  return (c) => {
    if (hostOf(c.req).split(':')[0] !== UPDATE_HOST) return sendError(c.res, 404, 'NOT_FOUND');
    return handler(c);
  };
}

function control(ctx) {
  return route((c) => {
    const sub = c.url.pathname.slice('/__control/update'.length);
    if (c.req.method === 'GET' && sub === '') return sendJson(c.res, 200, update);
    if (c.req.method === 'POST' && sub === '') {
      const { switches = {} } = jsonBody(c);
      for (const key of Object.keys(switches)) {
        if (!(key in defaultSwitches())) throw new HttpError(400, 'UNKNOWN_SWITCH', key);
      }
      Object.assign(update.switches, switches);
      return sendJson(c.res, 200, { switches: update.switches });
    }
    if (c.req.method === 'POST' && sub === '/reset') {
      update.reset();
      return sendEmpty(c.res);
    }
    if (c.req.method === 'POST' && sub === '/version-check') {
      const { latestVersion, forceUpdate } = jsonBody(c);
      if (!ctx.workspace) throw new HttpError(500, 'NO_WORKSPACE', 'REST core not loaded');
      ctx.workspace.version = {
        latestVersion: String(latestVersion ?? '1.5.0'),
        forceUpdate: forceUpdate === true,
      };
      return sendJson(c.res, 200, ctx.workspace.version);
    }
    sendError(c.res, 404, 'NOT_FOUND', 'no such control');
  });
}

export function register(router, ctx = {}) {
  router
    .add('GET', MANIFEST_PATH, onUpdateHost(manifest))
    .add('GET', new RegExp(`^${ARTIFACT_PREFIX}[A-Za-z0-9._-]+$`), onUpdateHost(artifact))
    .add(
      'PUT',
      `${API}/devices/me/push-tokens`,
      route((c) => {
        if (!ctx.workspace) throw new HttpError(500, 'NO_WORKSPACE', 'REST core not loaded');
        const { user, deviceId } = authorise(ctx.workspace, c);
        const body = jsonBody(c);
        const device = ctx.workspace.devices.get(deviceId);
        if (device && typeof body.appVersion === 'string') device.appVersion = body.appVersion;
        if (device && typeof body.locale === 'string') device.locale = body.locale;
        update.counts.pushTokens.push({ userId: user.id, deviceId, appVersion: body.appVersion ?? null });
        sendEmpty(c.res);
      }),
    )
    .add('*', /^\/__control\/update(?:\/.*)?$/, control(ctx));
}
