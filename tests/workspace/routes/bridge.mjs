// Routes the HTTPS bridge's tests use: echo, fixed statuses, redirect chains, odd headers,
// failures, stalls and sized bodies.
import { hostOf } from '../lib.mjs';

const sized = new Map();
function bytes(n) {
  if (!sized.has(n)) sized.set(n, Buffer.alloc(n, 0x61));
  return sized.get(n);
}

function echo({ req, res, body, entry }) {
  const out = JSON.stringify({
    method: req.method,
    host: entry.host,
    path: entry.path,
    httpVersion: req.httpVersion,
    headers: entry.headers,
    body: body.toString('utf8'),
  });
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end(out);
}

export function register(router) {
  router
    .add('*', '/echo', echo)
    // /status/<code>: that status with an empty body.
    .add('*', /^\/status\/(\d{3})$/, ({ res, params }) => {
      res.writeHead(Number(params[0]), { 'x-status': params[0] });
      res.end();
    })
    // /redirect/<n>[?abs=1][&status=302]: n more hops, then the echo; relative Locations unless abs.
    .add('*', /^\/redirect\/(\d+)$/, (c) => {
      const n = Number(c.params[0]);
      if (n === 0) return echo(c);
      const status = Number(c.url.searchParams.get('status') ?? 302);
      const next = `/redirect/${n - 1}${c.url.search}`;
      const location = c.url.searchParams.get('abs') ? `https://${hostOf(c.req)}${next}` : next;
      c.res.writeHead(status, { location, 'content-type': 'text/plain' });
      c.res.end('moved');
    })
    // /redirect-to?to=<url>[&status=302]: one redirect to any URL (another host, http, an IP...).
    .add('*', '/redirect-to', ({ res, url }) => {
      res.writeHead(Number(url.searchParams.get('status') ?? 302), { location: url.searchParams.get('to') });
      res.end();
    })
    .add('GET', '/no-location', ({ res }) => {
      res.writeHead(304);
      res.end();
    })
    .add('GET', '/cookies', ({ res }) => {
      res.setHeader('set-cookie', ['a=1; Path=/', 'b=2; Path=/']);
      res.setHeader('content-type', 'text/plain');
      res.end('two cookies');
    })
    // A header value with a byte outside visible ASCII, beside a plain one.
    .add('GET', '/non-ascii-header', ({ res }) => {
      res.setHeader('x-plain', 'ok');
      res.setHeader('x-latin', Buffer.from('caf\xe9', 'latin1').toString('latin1'));
      res.end('ok');
    })
    .add('*', '/error500', ({ res }) => {
      res.writeHead(500, { 'content-type': 'text/html' });
      res.end('<html><body>Internal failure</body></html>');
    })
    // Never answers; the close is recorded in stats.closedEarly.
    .add('*', '/stall', () => new Promise(() => {}))
    // Sends the head and a first chunk, then nothing more.
    .add('GET', '/stall-body', ({ res }) => {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      res.write(bytes(16));
      return new Promise(() => {});
    })
    // /bytes/<n>: n bytes.
    .add('GET', /^\/bytes\/(\d+)$/, ({ res, params }) => {
      const b = bytes(Number(params[0]));
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(b.length) });
      res.end(b);
    });
}
