import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeHub, setTransport, type FakeHub } from '../shell';
import type { MessageRecord, ServerMessage } from '../resources/presenters';
import { configureStore, resetStoreDeps } from './deps';
import {
  backfillGaps,
  buildFtsQuery,
  msgdbEpoch,
  msgdbGetById,
  msgdbLatestPage,
  msgdbOpen,
  msgdbRange,
  msgdbSearch,
  msgdbState,
  msgdbUpsertRecords,
  msgdbWipe,
  resetMsgdbClient,
  searchSnippet,
  startBackfill,
  stopBackfill,
  toMsgRowIn,
} from './msgdb';
import { toMessageRecord } from './model/records';
import { installFakeMsgdb, type FakeMsgdb } from './testing/fakeMsgdb';
import { pageOf, serverMessages } from './testing/serverMessages';

let hub: FakeHub;
let db: FakeMsgdb;
let server: Record<string, ServerMessage[]>;
let fetched: { convId: string; beforeSeq?: number }[];

const rec = (over: Partial<MessageRecord> = {}): MessageRecord => ({
  id: 'm1',
  convId: 'c1',
  seq: 1,
  senderId: 'u1',
  type: 'text',
  body: 'hello',
  createdAt: '2026-01-01T00:00:00.000Z',
  extraData: {},
  ...over,
});

const upserts = () => hub.callsOf('msgdb_upsert');
const settle = () => vi.runAllTimersAsync();

beforeEach(() => {
  vi.useFakeTimers();
  resetMsgdbClient();
  hub = createFakeHub();
  setTransport(hub.window('main'));
  db = installFakeMsgdb(hub);
  server = {};
  fetched = [];
  configureStore({
    api: {
      messages: async (convId: string, q: { beforeSeq?: number; limit?: number } = {}) => {
        fetched.push({ convId, beforeSeq: q.beforeSeq });
        return pageOf(server[convId] ?? [], q) as unknown as {
          items: Record<string, unknown>[];
          hasMore: boolean;
        };
      },
    },
  });
});
afterEach(() => {
  vi.useRealTimers();
  resetStoreDeps();
});

describe('full-text query and excerpts', () => {
  it.each([
    ['Merhaba, DÜNYA!', '"merhaba"* "dünya"*'],
    ['İstanbul', '"istanbul"*'],
    // Turkish lower-casing gives "ınvoice" and "ıstanbul"; the dotless i is folded so both match.
    ['Invoice 2026', '"invoice"* "2026"*'],
    ['ISTANBUL', '"istanbul"*'],
    ['snake_case "quoted"', '"snake_case"* "quoted"*'],
    ['?!, …', null],
    ['', null],
  ])('buildFtsQuery(%j) is %j', (text, query) => {
    expect(buildFtsQuery(text)).toBe(query);
  });

  it('indexes Turkish capitals so that plain queries find them', async () => {
    await msgdbOpen('u1', 'acme', 'acme.velmora.test');
    await msgdbUpsertRecords([
      rec({ id: 'a', seq: 1, body: 'Invoice 2026 attached' }),
      rec({ id: 'b', seq: 2, body: 'Flight to ISTANBUL' }),
      rec({ id: 'c', seq: 3, body: 'İstanbul ofisi' }),
    ]);
    expect(toMsgRowIn(rec({ body: 'Invoice ISTANBUL' }))?.bodyNorm).toBe('invoice istanbul');
    expect((await msgdbSearch('invoice')).items.map((h) => h.id)).toEqual(['a']);
    expect((await msgdbSearch('istanbul')).items.map((h) => h.id).sort()).toEqual(['b', 'c']);
  });

  it('answers an empty result without a native call for no query or a closed cache', async () => {
    expect(await msgdbSearch('hello')).toEqual({ total: 0, items: [] });
    await msgdbOpen('u1', 'acme', 'h');
    expect(await msgdbSearch('…!')).toEqual({ total: 0, items: [] });
    expect(hub.callsOf('msgdb_search')).toHaveLength(0);
    await msgdbSearch('x', {});
    expect(hub.callsOf('msgdb_search')[0].args).toEqual({
      matchQ: '"x"*',
      convId: null,
      limit: 80,
      offset: 0,
    });
  });

  it('cuts excerpts around the first query word that occurs', () => {
    const body = `${'a'.repeat(100)}target${'b'.repeat(194)}`;
    expect(searchSnippet(body, 'target')).toBe(`…${body.slice(56, 100 + 6 + 88)}…`);
    expect(searchSnippet(`${'x'.repeat(200)}`, 'nothing')).toBe('x'.repeat(88));
    expect(searchSnippet('  Invoice\n\n for   İzmir ', 'izmir')).toBe('Invoice for İzmir');
    expect(searchSnippet('Fatura Istanbul', 'istanbul', 4)).toBe('…ura Istanbul');
    // Ends that fall inside an emoji move before it.
    expect(searchSnippet('ab😀cd target', 'target', 4)).toBe('…😀cd target');
    expect(searchSnippet('target ab👍🏽cd', 'target', 3)).toBe('target ab…');
    expect(searchSnippet(`${'x'.repeat(87)}👍🏽 y`, 'nothing')).toBe('x'.repeat(87));
  });
});

describe('cache rows', () => {
  it.each([
    ['no seq', { seq: undefined }],
    ['seq 0', { seq: 0 }],
    ['a negative seq', { seq: -3 }],
    ['no conversation', { convId: '' }],
    ['no id', { id: undefined }],
  ])('a record with %s gives no row', (_, over) => {
    expect(toMsgRowIn(rec(over as Partial<MessageRecord>))).toBeNull();
  });

  it.each([
    ['a deleted text', rec({ deletedAt: '2026-01-02T00:00:00Z', body: 'secret' }), '', true],
    [
      'a file without a name',
      rec({ type: 'file', body: 'caption', extraData: { file: { fileId: 'f' } } }),
      '',
      false,
    ],
    [
      'a named file',
      rec({ type: 'file', extraData: { file: { fileId: 'f', name: 'Rapor.pdf' } } }),
      'Rapor.pdf',
      false,
    ],
  ])('%s is stored with body %j', (_, r, body, deleted) => {
    const row = toMsgRowIn(r)!;
    expect([row.body, row.deleted]).toEqual([body, deleted]);
    expect(JSON.parse(row.wire)).toEqual(r);
  });

  // Records that give no row (seq 0) are skipped: a chunk holds 200 rows, wherever they lie.
  const valid = (n: number) => Array.from({ length: n }, (_, i) => rec({ id: `m${i + 1}`, seq: i + 1 }));
  const bad = (k: number) => rec({ id: `bad${k}`, seq: 0 });
  it.each<[string, MessageRecord[], number[]]>([
    ['450 rows after one without go as 200, 200 and 50', [bad(0), ...valid(450)], [200, 200, 50]],
    [
      '450 rows with records without among them and after the last go as 200, 200 and 50',
      [...valid(450).flatMap((r, i) => (i % 150 === 0 ? [bad(i), r] : [r])), bad(1), bad(2)],
      [200, 200, 50],
    ],
    ['200 rows and then only records without go as one chunk', [...valid(200), bad(1), bad(2)], [200]],
    ['only records without write nothing', [bad(1), bad(2)], []],
  ])('%s', async (_, records, chunks) => {
    await msgdbOpen('u1', 'acme', 'h');
    await msgdbUpsertRecords(records);
    expect(upserts().map((c) => (c.args as { items: unknown[] }).items.length)).toEqual(chunks);
    expect(db.rows.size).toBe(chunks.reduce((a, b) => a + b, 0));
  });

  it('stops at the first rejected chunk and writes nothing while closed', async () => {
    const records = Array.from({ length: 450 }, (_, i) => rec({ id: `m${i + 1}`, seq: i + 1 }));
    await msgdbUpsertRecords(records);
    expect(upserts()).toHaveLength(0);
    await msgdbOpen('u1', 'acme', 'h');
    db.failNext('msgdb_upsert', 'database or disk is full');
    await msgdbUpsertRecords(records);
    expect(upserts()).toHaveLength(1);
  });
});

describe('reads', () => {
  it('answer null or [] while closed, without a native call', async () => {
    expect([await msgdbRange('c1', 1, 5), await msgdbLatestPage('c1'), await msgdbGetById('m1')]).toEqual([
      null,
      [],
      null,
    ]);
    expect(hub.calls.filter((c) => c.cmd.startsWith('msgdb_'))).toHaveLength(0);
  });

  it('answer null or [] when the native side fails, and null for a range with a hole', async () => {
    await msgdbOpen('u1', 'acme', 'h');
    await msgdbUpsertRecords([rec({ id: 'a', seq: 5 }), rec({ id: 'b', seq: 7 })]);
    expect(await msgdbRange('c1', 5, 7)).toBeNull();
    await msgdbUpsertRecords([rec({ id: 'c', seq: 6 })]);
    expect((await msgdbRange('c1', 5, 7))?.map((r) => r.seq)).toEqual([5, 6, 7]);
    for (const cmd of ['msgdb_range', 'msgdb_latest_page', 'msgdb_get_by_id']) db.failNext(cmd);
    expect([await msgdbRange('c1', 5, 7), await msgdbLatestPage('c1'), await msgdbGetById('a')]).toEqual([
      null,
      [],
      null,
    ]);
  });
});

describe('owners and the open epoch', () => {
  it('opens once per owner and again for another one', async () => {
    await msgdbOpen('u1', 'acme', 'h');
    await msgdbOpen('u1', 'acme', 'h');
    expect(hub.callsOf('msgdb_open')).toHaveLength(1);
    await msgdbOpen('u2', 'acme', 'h');
    expect(hub.callsOf('msgdb_open')).toHaveLength(2);
    expect(msgdbState().owner).toBe('h|acme:u2');
  });

  it('drops a page asked for by the previous owner and answered after a new owner opened', async () => {
    await msgdbOpen('ada', 'acme', 'h');
    const epoch = msgdbEpoch();
    await msgdbWipe();
    await msgdbOpen('can', 'acme', 'h');
    await msgdbUpsertRecords([rec({ id: 'ada-page' })], epoch);
    expect(db.rows.size).toBe(0);
    await msgdbUpsertRecords([rec({ id: 'can-page' })]);
    expect([...db.rows.keys()]).toEqual(['can-page']);
  });

  it('an open answered after a later wipe leaves the cache closed', async () => {
    const held = db.hold('msgdb_open');
    const opening = msgdbOpen('ada', 'acme', 'h');
    await Promise.resolve();
    const wiping = msgdbWipe();
    held.release();
    await Promise.all([opening, wiping]);
    expect(msgdbState().open).toBe(false);
    await msgdbUpsertRecords([rec()]);
    expect(upserts()).toHaveLength(0);
  });
});

describe('background backfill', () => {
  beforeEach(async () => {
    await msgdbOpen('u1', 'acme', 'h');
  });

  it('fills an uncached conversation of 120 messages and sets its flag', async () => {
    server.c1 = serverMessages('c1', 120);
    startBackfill(() => ['c1']);
    await settle();
    expect(db.seqsOf('c1')).toEqual(Array.from({ length: 120 }, (_, i) => i + 1));
    expect(db.flags.get('c1')).toBe('1');
    expect(fetched.map((f) => f.beforeSeq)).toEqual([undefined, 71, 21]);
  });

  it('stops before the next fetch when the generation advances during a pause, flag unset', async () => {
    server.c1 = serverMessages('c1', 120);
    startBackfill(() => ['c1']);
    await vi.advanceTimersByTimeAsync(10);
    expect(fetched).toHaveLength(1);
    stopBackfill();
    await settle();
    expect(fetched).toHaveLength(1);
    expect(db.seqsOf('c1')).toHaveLength(50);
    expect(db.flags.has('c1')).toBe(false);
  });

  it('a newer run stops the older one', async () => {
    server.c1 = serverMessages('c1', 120);
    server.c2 = serverMessages('c2', 10);
    startBackfill(() => ['c1']);
    await vi.advanceTimersByTimeAsync(10);
    startBackfill(() => ['c2']);
    await settle();
    expect(fetched.map((f) => f.convId)).toEqual(['c1', 'c2']);
    expect(db.flags.get('c2')).toBe('1');
  });

  it('an empty conversation whose newest page is its last is written and flagged without gap filling', async () => {
    server.c1 = serverMessages('c1', 30);
    startBackfill(() => ['c1']);
    await settle();
    expect(db.seqsOf('c1')).toHaveLength(30);
    expect(db.flags.get('c1')).toBe('1');
    expect(hub.callsOf('msgdb_gaps')).toHaveLength(0);
  });

  it('flags a conversation cached down to seq 1 without fetching, and fills its gaps', async () => {
    server.c1 = serverMessages('c1', 120);
    await msgdbUpsertRecords([...server.c1.slice(0, 10), ...server.c1.slice(100)].map(toMessageRecord));
    startBackfill(() => ['c1']);
    await settle();
    expect(fetched).toEqual([
      { convId: 'c1', beforeSeq: 101 },
      { convId: 'c1', beforeSeq: 51 },
    ]);
    expect(db.seqsOf('c1')).toHaveLength(120);
    expect(db.flags.get('c1')).toBe('1');
  });

  it('paging back to seq 1 while the server says hasMore sets no flag; the next run does', async () => {
    server.c1 = serverMessages('c1', 100);
    await msgdbUpsertRecords(server.c1.slice(50).map(toMessageRecord));
    // A server that keeps claiming more.
    configureStore({
      api: {
        messages: async (convId: string, q: { beforeSeq?: number; limit?: number } = {}) => {
          fetched.push({ convId, beforeSeq: q.beforeSeq });
          return { ...pageOf(server.c1, q), hasMore: true } as never;
        },
      },
    });
    startBackfill(() => ['c1']);
    await settle();
    expect(db.seqsOf('c1')[0]).toBe(1);
    expect(db.flags.has('c1')).toBe(false);
    fetched = [];
    startBackfill(() => ['c1']);
    await settle();
    expect(fetched).toEqual([]);
    expect(db.flags.get('c1')).toBe('1');
  });

  it('goes on with the next conversation after one fails, and ends when the cache closes', async () => {
    server.c2 = serverMessages('c2', 5);
    db.failNext('msgdb_conv_stats');
    startBackfill(() => ['c1', 'c2']);
    await settle();
    expect(db.flags.get('c2')).toBe('1');
    await msgdbWipe();
    startBackfill(() => ['c1']);
    await settle();
    expect(hub.callsOf('msgdb_conv_stats')).toHaveLength(2);
  });

  it('gap filling alone obeys the running generation', async () => {
    server.c1 = serverMessages('c1', 120);
    await msgdbUpsertRecords([server.c1[0], server.c1[119]].map(toMessageRecord));
    const filling = backfillGaps('c1');
    await vi.advanceTimersByTimeAsync(10);
    stopBackfill();
    await settle();
    await filling;
    expect(fetched).toHaveLength(1);
  });
});
