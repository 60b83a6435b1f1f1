// The front end's client of the native message cache: one open per owner, rows built from
// MessageRecords and written in chunks, full-text queries and excerpts, reads that answer empty
// while the cache is closed, and the background backfill that pages each conversation's history in.
import { ownerKey } from '../net/hosts';
import { graphemeCut } from '../resources/previewText';
import { foldTr } from '../resources/text';
import type { MessageRecord, ServerMessage } from '../resources/presenters';
import { deps } from './deps';
import { toMessageRecord } from './model/records';

export interface MsgRowIn {
  id: string;
  convId: string;
  seq: number;
  senderId: string;
  senderName: string | null;
  type: string;
  sentAt: string;
  body: string;
  bodyNorm: string;
  deleted: boolean;
  wire: string;
}

export interface SearchHitOut {
  id: string;
  convId: string;
  seq: number;
  senderId: string;
  senderName: string | null;
  type: string;
  sentAt: string;
  body: string;
}
export interface SearchOut {
  total: number;
  items: SearchHitOut[];
}
export interface RangeOut {
  contiguous: boolean;
  wires: string[];
}
export interface DbStatsOut {
  open: boolean;
  messages: number;
  conversations: number;
  dbBytes: number;
  dbExists: boolean;
  keyExists: boolean;
}
export interface ConvStatsOut {
  minSeq: number | null;
  maxSeq: number | null;
  count: number;
  backfillDone: boolean;
}

export const BACKFILL_PAGE = 50;
export const BACKFILL_PAGE_PAUSE_MS = 350;
export const BACKFILL_CONV_PAUSE_MS = 400;
export const UPSERT_CHUNK = 200;
const SEARCH_LIMIT = 80;
const LATEST_PAGE = 50;
const SNIPPET_RADIUS = 44;

let msgdbIsOpen = false;
let msgdbOpenOwner = '';
let backfillGeneration = 0;
// Changes with every wipe and every open for another owner. A write carries the epoch of the
// moment its data was asked for, so an answer that outlives a sign-out never reaches the next
// owner's cache.
let openEpoch = 0;
let opening: { key: string; epoch: number; done: Promise<void> } | null = null;

export function msgdbState(): { open: boolean; owner: string; generation: number; epoch: number } {
  return { open: msgdbIsOpen, owner: msgdbOpenOwner, generation: backfillGeneration, epoch: openEpoch };
}

/** The epoch to capture before fetching data that will be written to the cache. */
export function msgdbEpoch(): number {
  return openEpoch;
}

const writable = (epoch: number) => msgdbIsOpen && epoch === openEpoch;
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function msgdbBodyOf(rec: MessageRecord): string {
  if (rec.deletedAt) return '';
  if (rec.type === 'text') return rec.body ?? '';
  return rec.extraData?.file?.name ?? '';
}

export function toMsgRowIn(rec: MessageRecord): MsgRowIn | null {
  if (!rec.id || !rec.convId || typeof rec.seq !== 'number' || !(rec.seq > 0)) return null;
  const body = msgdbBodyOf(rec);
  return {
    id: rec.id,
    convId: rec.convId,
    seq: rec.seq,
    senderId: rec.senderId ?? '',
    senderName: rec.extraData?.senderName ?? null,
    type: rec.type ?? '',
    sentAt: rec.createdAt ?? '',
    body,
    bodyNorm: foldTr(body),
    deleted: !!rec.deletedAt,
    wire: JSON.stringify(rec),
  };
}

export async function msgdbOpen(userId: string, slug: string, host: string): Promise<void> {
  const key = ownerKey(host, slug, userId);
  if (msgdbIsOpen && msgdbOpenOwner === key) return;
  if (opening && opening.key === key && opening.epoch === openEpoch) return opening.done;
  const epoch = ++openEpoch;
  const done = (async () => {
    await deps.invoke('msgdb_open', { userId, slug, host });
    // A wipe or another owner's open came after this one: their state stands.
    if (epoch !== openEpoch) return;
    msgdbIsOpen = true;
    msgdbOpenOwner = key;
  })();
  const entry = { key, epoch, done };
  opening = entry;
  try {
    await done;
  } finally {
    if (opening === entry) opening = null;
  }
}

export async function msgdbWipe(): Promise<void> {
  msgdbIsOpen = false;
  msgdbOpenOwner = '';
  openEpoch += 1;
  opening = null;
  stopBackfill();
  await deps.invoke('msgdb_wipe');
}

export async function msgdbPurgeConv(convId: string): Promise<void> {
  if (!msgdbIsOpen || !convId) return;
  try {
    await deps.invoke('msgdb_purge_conv', { convId });
  } catch {
    // The cache is optional; the conversation's rows go with the next wipe at the latest.
  }
}

export async function msgdbUpsertRecords(
  records: readonly MessageRecord[],
  epoch = openEpoch,
): Promise<void> {
  if (!writable(epoch) || records.length === 0) return;
  // Each chunk's rows are made just before it is written: a catch-up of thousands of records
  // would otherwise hold every row (and its wire text) alive until the last chunk.
  let next = 0;
  while (next < records.length) {
    if (!writable(epoch)) return;
    const rows: MsgRowIn[] = [];
    for (; next < records.length && rows.length < UPSERT_CHUNK; next++) {
      const row = toMsgRowIn(records[next]);
      if (row) rows.push(row);
    }
    if (rows.length === 0) return;
    try {
      await deps.invoke('msgdb_upsert', { items: rows });
    } catch {
      // Each chunk is all or nothing; later messages are written as they arrive.
      return;
    }
  }
}

const SPLIT = /[^\p{L}\p{N}_]+/u;

function queryWords(text: string): string[] {
  return foldTr(text)
    .split(SPLIT)
    .filter((w) => w !== '');
}

export function buildFtsQuery(text: string): string | null {
  const words = queryWords(text);
  if (words.length === 0) return null;
  return words.map((w) => `"${w}"*`).join(' ');
}

export async function msgdbSearch(
  text: string,
  options: { convId?: string | null; limit?: number; offset?: number } = {},
): Promise<SearchOut> {
  const matchQ = buildFtsQuery(text);
  if (!msgdbIsOpen || matchQ === null) return { total: 0, items: [] };
  return deps.invoke<SearchOut>('msgdb_search', {
    matchQ,
    convId: options.convId ?? null,
    limit: options.limit ?? SEARCH_LIMIT,
    offset: options.offset ?? 0,
  });
}

export function searchSnippet(body: string, query: string, radius = SNIPPET_RADIUS): string {
  const t = body.replace(/\s+/g, ' ').trim();
  const l = foldTr(t);
  const head = () => t.slice(0, graphemeCut(t, 2 * radius));
  if (l.length !== t.length) return head();
  let p = -1;
  let n = 0;
  for (const w of queryWords(query)) {
    const at = l.indexOf(w);
    if (at >= 0) {
      p = at;
      n = w.length;
      break;
    }
  }
  if (p < 0) return head();
  // Both ends fall between graphemes, so no emoji is cut in half.
  const start = graphemeCut(t, p - radius);
  const end = graphemeCut(t, p + n + 2 * radius);
  return `${start > 0 ? '…' : ''}${t.slice(start, end)}${end < t.length ? '…' : ''}`;
}

function parseWire(text: string): MessageRecord | null {
  try {
    const v: unknown = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as MessageRecord) : null;
  } catch {
    return null;
  }
}

const parsedAll = (wires: readonly string[]) =>
  wires.map(parseWire).filter((r): r is MessageRecord => r !== null);

export async function msgdbRange(
  convId: string,
  fromSeq: number,
  toSeq: number,
): Promise<MessageRecord[] | null> {
  if (!msgdbIsOpen) return null;
  try {
    const out = await deps.invoke<RangeOut>('msgdb_range', { convId, fromSeq, toSeq });
    return out.contiguous ? parsedAll(out.wires) : null;
  } catch {
    return null;
  }
}

export async function msgdbLatestPage(convId: string, limit = LATEST_PAGE): Promise<MessageRecord[]> {
  if (!msgdbIsOpen || !convId) return [];
  try {
    return parsedAll(await deps.invoke<string[]>('msgdb_latest_page', { convId, limit }));
  } catch {
    return [];
  }
}

export async function msgdbGetById(id: string): Promise<MessageRecord | null> {
  if (!msgdbIsOpen || !id) return null;
  try {
    const wire = await deps.invoke<string | null>('msgdb_get_by_id', { id });
    return wire === null ? null : parseWire(wire);
  } catch {
    return null;
  }
}

export async function msgdbStats(): Promise<DbStatsOut | null> {
  try {
    return await deps.invoke<DbStatsOut>('msgdb_stats');
  } catch {
    return null;
  }
}

export function msgdbConvStats(convId: string): Promise<ConvStatsOut> {
  return deps.invoke<ConvStatsOut>('msgdb_conv_stats', { convId });
}

async function setBackfillDone(convId: string, epoch: number): Promise<void> {
  if (!writable(epoch)) return;
  await deps.invoke('msgdb_set_backfill_done', { convId, done: true });
}

export function stopBackfill(): void {
  backfillGeneration += 1;
}

export function startBackfill(conversationIds: () => readonly string[] | Promise<readonly string[]>): void {
  const g = ++backfillGeneration;
  void (async () => {
    let ids: readonly string[];
    try {
      ids = await conversationIds();
    } catch {
      return;
    }
    for (const id of ids) {
      if (backfillGeneration !== g || !msgdbIsOpen) return;
      try {
        await backfillConversation(id, g);
      } catch {
        // One conversation's failure ends only its own work.
      }
      await sleep(BACKFILL_CONV_PAUSE_MS);
    }
  })();
}

async function fetchPage(convId: string, query: { beforeSeq?: number; limit: number }) {
  const epoch = openEpoch;
  const page = await deps.api.messages(convId, query);
  const records = (page.items as unknown as ServerMessage[]).map(toMessageRecord);
  await msgdbUpsertRecords(records, epoch);
  return { records, hasMore: page.hasMore, epoch };
}

async function backfillConversation(convId: string, g: number): Promise<void> {
  const s = await msgdbConvStats(convId);
  if (backfillGeneration !== g) return;
  if (s.count === 0) {
    const first = await fetchPage(convId, { limit: BACKFILL_PAGE });
    if (!first.hasMore) {
      await setBackfillDone(convId, first.epoch);
      return;
    }
    await sleep(BACKFILL_PAGE_PAUSE_MS);
  }
  // A run stopped during the pause ends here, before its next fetch.
  if (backfillGeneration !== g) return;
  await fillGaps(convId, g);
  if (backfillGeneration !== g || s.backfillDone) return;
  const epoch = openEpoch;
  const s2 = await msgdbConvStats(convId);
  if (s2.minSeq === null) return;
  if (s2.minSeq <= 1) {
    await setBackfillDone(convId, epoch);
    return;
  }
  if ((await backfillPagesBefore(convId, s2.minSeq, 1, g)) && backfillGeneration === g) {
    await setBackfillDone(convId, epoch);
  }
}

export async function backfillGaps(convId: string): Promise<void> {
  await fillGaps(convId, backfillGeneration);
}

async function fillGaps(convId: string, g: number): Promise<void> {
  if (!msgdbIsOpen) return;
  try {
    const gaps = await deps.invoke<[number, number][]>('msgdb_gaps', { convId });
    for (const [first, last] of gaps) {
      if (backfillGeneration !== g) return;
      await backfillPagesBefore(convId, last + 1, first, g);
      await sleep(BACKFILL_PAGE_PAUSE_MS);
    }
  } catch {
    // The next run finds the same gaps again.
  }
}

async function backfillPagesBefore(
  convId: string,
  before: number,
  floor: number,
  g: number,
): Promise<boolean> {
  let b = before;
  for (;;) {
    if (backfillGeneration !== g) return false;
    const page = await fetchPage(convId, { beforeSeq: b, limit: BACKFILL_PAGE });
    let m = 0;
    for (const r of page.records)
      if (typeof r.seq === 'number' && r.seq > 0 && (m === 0 || r.seq < m)) m = r.seq;
    if (!page.hasMore) return true;
    if (m === 0 || m <= floor) return false;
    b = m;
    await sleep(BACKFILL_PAGE_PAUSE_MS);
  }
}

/** Forgets the module state (tests). */
export function resetMsgdbClient(): void {
  msgdbIsOpen = false;
  msgdbOpenOwner = '';
  backfillGeneration = 0;
  openEpoch = 0;
  opening = null;
}
