// The catch-up of a conversation open in the main window: the main store with its real pipelines
// and the realtime glue over a fake socket, the fake shell and its in-memory message cache. A
// pushed message far ahead of the open chat's 400 makes the glue fetch the missing ones in pages
// of 100 and hand them to the store in one delivery; the time runs from the push until the store
// shows the last one and the cache holds every row the page wrote. Reported per message, with the
// growth from 2,000 to 20,000 messages as the goal: flat when no step grows with the list.
// Every size runs under the same conditions: a warm-up round of all sizes first, then rounds that
// run each size once (forwards and backwards in turn), each run timed from a heap collected after
// its own setup to the collection of the young generation it filled; the median of each size.
import 'fake-indexeddb/auto';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';
import type { LifecycleAdapter } from '../../ui/realtime/adapters/types';
import { configureGlue, startRealtime, stopRealtime, type GlueCallbacks } from '../../ui/realtime/glue';
import { setLogSink } from '../../ui/realtime/log';
import { toMessageRecord } from '../../ui/realtime/messageRecord';
import { fakeSocketFactory } from '../../ui/realtime/testing/fakeSocket';
import { StaticNetwork } from '../../ui/realtime/testing/network';
import type { ServerMessage } from '../../ui/resources/presenters';
import { configureStore } from '../../ui/store/deps';
import { recordToView } from '../../ui/store/model/messageView';
import { msgdbOpen } from '../../ui/store/msgdb';
import { realtimeCallbacks } from '../../ui/store/realtimeWiring';
import { pipelineDeps, realtimeDeps } from '../../ui/store/slices/pipelines';
import { createHarness, HOST } from '../../ui/testing/storeHarness';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const ME = 'u-me';
const PEER = 'u-peer';
const CONV = 'c-open';
const OPEN = 400;
const SIZES = [2000, 5000, 20000];
const ROUNDS = 11;

const lifecycle: LifecycleAdapter = {
  bindsActivity: false,
  getCurrentState: () => 'active',
  onStateChange: () => () => undefined,
};

// A conversation's traffic: mostly the peer, every fourth message mine, now and then a mention.
function serverMessage(seq: number): ServerMessage {
  const mine = seq % 4 === 0;
  return {
    id: `${CONV}-m${seq}`,
    conversationId: CONV,
    seq,
    senderId: mine ? ME : PEER,
    senderName: mine ? 'Me Myself' : 'Peer Person',
    type: 'text',
    text: `message ${seq} about the weekly report`,
    sentAt: new Date(Date.UTC(2026, 0, 1) + seq * 30_000).toISOString(),
    ...(seq % 97 === 0 ? { mentions: [{ userId: ME, offset: 0, length: 3 }] } : {}),
  };
}

const tick = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
// A turn of the event loop without a timer's millisecond, for the waits inside the timed part.
const turn = () => new Promise<void>((resolve) => setImmediate(resolve));

type Gc = (options?: { type: 'major' | 'minor' }) => void;

// The collections around each run need the engine's gc(), which the config exposes.
function collect(type: 'major' | 'minor'): void {
  const gc = (globalThis as { gc?: Gc }).gc;
  if (typeof gc !== 'function') throw new Error('catch-up benchmark: run it with node --expose-gc');
  gc({ type });
}

async function until(what: string, done: () => boolean, next = tick, limitMs = 300_000): Promise<void> {
  const end = performance.now() + limitMs;
  while (!done()) {
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await next();
  }
}

let run = 0;

/** One catch-up of n messages into the open chat; its time in ms. */
async function catchUp(n: number): Promise<number> {
  run += 1;
  const h = createHarness({ userId: ME });
  configureStore({ pipelines: pipelineDeps, realtime: realtimeDeps });
  h.fake.seed(CONV, OPEN, { peer: { userId: PEER, name: 'Peer Person' } });
  await h.store.getState().refreshConversations();
  await msgdbOpen(ME, 'acme', HOST);
  const loaded = Array.from({ length: OPEN }, (_, i) =>
    recordToView(toMessageRecord(serverMessage(i + 1)), ME),
  );
  h.store.setState({
    me: { userId: ME },
    authed: true,
    sel: CONV,
    windowFocused: true,
    msgs: { [CONV]: loaded },
    loadedConvs: { [CONV]: true },
  });

  const last = OPEN + n + 1;
  const fresh = Array.from({ length: n + 1 }, (_, i) => serverMessage(OPEN + 1 + i));
  let armed = false;
  let fetches = 0;
  const sockets = fakeSocketFactory();
  configureGlue({
    readSession: async () => h.session(),
    // A socket database of its own for every run: the last run's cursor stays in the one before.
    loadProfile: () => ({ user: { id: `${ME}-${String(run)}` } }) as never,
    getAccessToken: async () => 'token',
    refreshSession: (async () => h.session()) as never,
    // The server's side of the paging, kept to the page's own cost.
    fetchMessages: async (convId, afterSeq, limit) => {
      fetches++;
      if (!armed || convId !== CONV) return { items: [], hasMore: false };
      const from = Math.max(0, afterSeq - OPEN);
      return { items: fresh.slice(from, from + limit), hasMore: from + limit < fresh.length };
    },
    deleteDatabase: () => {},
    network: () => new StaticNetwork(),
    lifecycle: () => lifecycle,
    socketFactory: sockets.factory,
  });
  let settled = false;
  const callbacks = realtimeCallbacks(h.store.setState, h.store.getState);
  const glueCallbacks: GlueCallbacks = {
    ...callbacks,
    onSyncSettled: (convId) => {
      callbacks.onSyncSettled(convId);
      if (convId === CONV && armed) settled = true;
    },
  };
  await startRealtime(glueCallbacks);
  const socket = sockets.last();
  socket.serverConnect('websocket');
  socket.serverEmit('conn:ready', { sessionId: 's1', protocol: 1, heartbeatMs: 25000 });
  // The reconnect's own sync of every conversation finds nothing new; then the chat is quiet.
  await until('the first sync', () => fetches > 0);
  for (let i = 0; i < 20; i++) await tick();

  // The run starts on an empty young generation and a heap without the runs before it, and ends
  // with a collection of the young generation it filled: a short run would otherwise stop the
  // clock before its first collection and leave the copying of what it keeps to the next setup.
  collect('major');
  armed = true;
  const start = performance.now();
  socket.serverEmit('msg:new', toMessageRecord(fresh[fresh.length - 1]));
  const cached = () => {
    let rows = 0;
    for (const r of h.db.rows.values()) if (r.convId === CONV) rows++;
    return rows;
  };
  await until('the caught-up messages', () => h.store.getState().msgs[CONV]?.at(-1)?.seq === last, turn);
  await until('the end of the sync', () => settled, turn);
  await until('the cache rows', () => cached() === n + 1, turn);
  collect('minor');
  const ms = performance.now() - start;

  expect(h.store.getState().msgs[CONV]).toHaveLength(OPEN + n + 1);
  await stopRealtime();
  configureGlue(null);
  return ms;
}

const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

function tableRow(figure: string, goal: string, measured: string, holds: string): void {
  execFileSync(path.join(ROOT, 'bench/table_row'), [figure, goal, measured, holds], { stdio: 'inherit' });
}

it('catch-up into an open chat', async () => {
  setLogSink(() => undefined);
  // Warm-up: the modules, the engine's compilation of every size's paths and the heap's growth.
  for (const n of SIZES) await catchUp(n);
  const runs: Record<number, number[]> = Object.fromEntries(SIZES.map((n) => [n, []]));
  for (let round = 0; round < ROUNDS; round++)
    for (const n of round % 2 === 0 ? SIZES : [...SIZES].reverse()) runs[n].push((await catchUp(n)) / n);
  const perMessage: Record<number, number> = {};
  for (const n of SIZES) {
    perMessage[n] = median(runs[n]);
    console.log(
      `${String(n)} messages: ${(perMessage[n] * 1000).toFixed(1)} µs a message (runs: ${runs[n]
        .map((r) => (r * 1000).toFixed(1))
        .join(', ')})`,
    );
  }
  for (const n of SIZES)
    tableRow(
      `catch-up: ${n.toLocaleString('en')} messages into an open chat of ${String(OPEN)}`,
      '-',
      `${(perMessage[n] * 1000).toFixed(1)} µs a message`,
      '-',
    );
  const growth = perMessage[20000] / perMessage[2000];
  console.log(`20,000 / 2,000 per message: ${growth.toFixed(2)} x`);
  tableRow(
    'catch-up: time a message, 20,000 / 2,000',
    '<= 1.2 x',
    `${growth.toFixed(2)} x`,
    growth <= 1.2 ? 'yes' : 'no',
  );
});
