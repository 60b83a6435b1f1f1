// The local workspace server for tests and the demo: HTTPS with HTTP/2 and HTTP/1.1 on port 443
// of the test hosts (and HTTP/1.1 only on 8443), a route table that feature modules add to, and
// a plain-HTTP control port on loopback for the counts tests assert on.
//
//   node tests/workspace/server.mjs [--port 443] [--h1-port 8443] [--control 8099]
//
// Certificates come from $VELMORA_NETNS_DIR (see tests/netns/run). Prints "ready" when listening.
import fs from 'node:fs';
import http from 'node:http';
import http2 from 'node:http2';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { hostOf } from './lib.mjs';

export { hostOf };

export class Router {
  constructor() {
    this.routes = [];
  }
  // method: 'GET', ... or '*'; pattern: an exact path or a RegExp (groups become params).
  add(method, pattern, handler) {
    this.routes.push({ method, pattern, handler });
    return this;
  }
  match(method, pathname) {
    for (const r of this.routes) {
      if (r.method !== '*' && r.method !== method) continue;
      if (typeof r.pattern === 'string') {
        if (r.pattern === pathname) return { handler: r.handler, params: [] };
      } else {
        const m = r.pattern.exec(pathname);
        if (m) return { handler: r.handler, params: m.slice(1) };
      }
    }
    return null;
  }
}

export function newStats() {
  return { connections: 0, connectionsByPort: {}, requests: [], closedEarly: [] };
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// Feature modules: every routes/*.mjs and every <folder>/index.mjs beside this file. Each may
// export register(router, ctx), called first, and attach(ctx), called once ctx.servers holds the
// HTTPS servers (for upgrades such as Socket.IO) and before they listen.
async function loadModules() {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const files = fs
    .readdirSync(path.join(here, 'routes'))
    .filter((n) => n.endsWith('.mjs'))
    .sort()
    .map((n) => path.join(here, 'routes', n));
  for (const d of fs
    .readdirSync(here, { withFileTypes: true })
    .filter((e) => e.isDirectory())
    .sort()) {
    const index = path.join(here, d.name, 'index.mjs');
    if (fs.existsSync(index)) files.push(index);
  }
  const mods = [];
  for (const f of files) mods.push(await import(pathToFileURL(f).href));
  return mods;
}

export async function startWorkspaceServer({
  port = 443,
  h1Port = 8443,
  controlPort = 8099,
  certDir = process.env.VELMORA_NETNS_DIR,
} = {}) {
  if (!certDir) throw new Error('VELMORA_NETNS_DIR is not set: run inside tests/netns/run');
  const tls = {
    cert: fs.readFileSync(path.join(certDir, 'server.pem')),
    key: fs.readFileSync(path.join(certDir, 'server-key.pem')),
  };
  const stats = newStats();
  const router = new Router();
  const ctx = { stats, router, servers: [] };
  const modules = await loadModules();
  for (const m of modules) await m.register?.(router, ctx);

  const handle = async (req, res) => {
    const url = new URL(req.url, 'https://' + (hostOf(req) || 'localhost'));
    const port = req.socket?.localPort;
    const entry = {
      method: req.method,
      host: hostOf(req),
      port,
      path: url.pathname + url.search,
      httpVersion: req.httpVersion,
      headers: req.rawHeaders
        .filter((_, i) => i % 2 === 0)
        .map((n, i) => [n.toLowerCase(), req.rawHeaders[2 * i + 1]]),
    };
    stats.requests.push(entry);
    // An answer that never finished: the client went away (HTTP/2 compat marks it finished then).
    let finished = false;
    res.on('finish', () => {
      finished = !req.stream?.aborted && !req.stream?.rstCode;
    });
    res.on('close', () => {
      if (!finished || req.stream?.rstCode) stats.closedEarly.push(entry.path);
    });
    const m = router.match(req.method, url.pathname);
    if (!m) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('no route');
      return;
    }
    try {
      const body = await readBody(req);
      await m.handler({ req, res, url, params: m.params, body, entry, stats });
    } catch (e) {
      if (!res.headersSent) res.writeHead(500, { 'content-type': 'text/plain' });
      res.end(String(e?.stack ?? e));
    }
  };

  const countConnections = (server, p) =>
    server.on('connection', () => {
      stats.connections += 1;
      stats.connectionsByPort[p] = (stats.connectionsByPort[p] ?? 0) + 1;
    });

  const main = http2.createSecureServer(
    // libcurl's frames for streams that already ended count as invalid; long runs reach the default cap.
    { ...tls, allowHTTP1: true, maxSessionInvalidFrames: 0xffffffff },
    handle,
  );
  countConnections(main, port);
  const h1 = https.createServer(tls, handle);
  countConnections(h1, h1Port);
  ctx.servers.push(main, h1);
  for (const m of modules) await m.attach?.(ctx);

  const control = http.createServer(async (req, res) => {
    if (req.url === '/stats') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(stats));
    } else if (req.url === '/reset' && req.method === 'POST') {
      Object.assign(stats, newStats());
      res.writeHead(204).end();
    } else {
      res.writeHead(404).end();
    }
  });

  const listen = (server, p, host) =>
    new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(p, host, resolve);
    });
  await listen(main, port, '127.0.0.1');
  await listen(h1, h1Port, '127.0.0.1');
  await listen(control, controlPort, '127.0.0.1');
  return {
    stats,
    router,
    close: () =>
      Promise.all(
        [main, h1, control].map(
          (s) =>
            new Promise((r) => {
              s.close(() => r());
              s.closeAllConnections?.();
            }),
        ),
      ),
  };
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const arg = (name, def) => {
    const i = process.argv.indexOf(name);
    return i > 0 ? Number(process.argv[i + 1]) : def;
  };
  await startWorkspaceServer({
    port: arg('--port', 443),
    h1Port: arg('--h1-port', 8443),
    controlPort: arg('--control', 8099),
  });
  process.stdout.write('ready\n');
  // Clients keep idle connections open; closing would wait for them.
  const stop = () => process.exit(0);
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
