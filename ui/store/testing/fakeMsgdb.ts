// An in-memory message cache behind the fake shell's msgdb_* commands, with the native answers'
// shapes, so the cache client and the store run against something that keeps what they write.
import type { FakeHub } from '../../shell';
import type { MsgRowIn } from '../msgdb';

export interface FakeMsgdb {
  rows: Map<string, MsgRowIn>;
  flags: Map<string, string>;
  open: boolean;
  owner: string | null;
  /** Answers of the next calls of a command: an error text to reject with, or a delay in ms. */
  failNext(cmd: string, error?: string): void;
  hold(cmd: string): { release(): void };
  seqsOf(convId: string): number[];
}

const CLOSED = 'msgdb kapalı';

export function installFakeMsgdb(hub: FakeHub): FakeMsgdb {
  const failures = new Map<string, string[]>();
  const holds = new Map<string, Promise<void>[]>();
  const db: FakeMsgdb = {
    rows: new Map(),
    flags: new Map(),
    open: false,
    owner: null,
    failNext(cmd, error = 'disk I/O error') {
      (failures.get(cmd) ?? failures.set(cmd, []).get(cmd)!).push(error);
    },
    hold(cmd) {
      let release!: () => void;
      const p = new Promise<void>((r) => (release = r));
      (holds.get(cmd) ?? holds.set(cmd, []).get(cmd)!).push(p);
      return { release };
    },
    seqsOf(convId) {
      return [...db.rows.values()]
        .filter((r) => r.convId === convId)
        .map((r) => r.seq)
        .sort((a, b) => a - b);
    },
  };
  const conv = (id: string) =>
    [...db.rows.values()].filter((r) => r.convId === id).sort((a, b) => a.seq - b.seq);
  const arg = (a: unknown) => (a ?? {}) as Record<string, unknown>;
  const guarded =
    (cmd: string, needsOpen: boolean, run: (a: Record<string, unknown>) => unknown) => async (a: unknown) => {
      const held = holds.get(cmd)?.shift();
      if (held) await held;
      const fail = failures.get(cmd)?.shift();
      if (fail) throw fail;
      if (needsOpen && !db.open) throw CLOSED;
      return run(arg(a));
    };
  const handlers: Record<string, [boolean, (a: Record<string, unknown>) => unknown]> = {
    msgdb_open: [
      false,
      (a) => {
        const owner = `${String(a.host)}|${String(a.slug)}:${String(a.userId)}`;
        if (db.owner !== owner) {
          db.rows.clear();
          db.flags.clear();
        }
        db.owner = owner;
        db.open = true;
        return null;
      },
    ],
    msgdb_wipe: [
      false,
      () => {
        db.open = false;
        db.owner = null;
        db.rows.clear();
        db.flags.clear();
        return null;
      },
    ],
    msgdb_upsert: [
      true,
      (a) => {
        for (const item of a.items as MsgRowIn[]) {
          const old = db.rows.get(item.id);
          db.rows.set(item.id, old ? { ...item, convId: old.convId } : item);
        }
        return null;
      },
    ],
    msgdb_range: [
      true,
      (a) => {
        const from = Number(a.fromSeq);
        const to = Number(a.toSeq);
        if (to < from) return { contiguous: true, wires: [] };
        const rows = conv(String(a.convId)).filter((r) => r.seq >= from && r.seq <= to);
        const distinct = new Set(rows.map((r) => r.seq)).size;
        return distinct === to - from + 1
          ? { contiguous: true, wires: rows.map((r) => r.wire) }
          : { contiguous: false, wires: [] };
      },
    ],
    msgdb_latest_page: [
      true,
      (a) => {
        const rows = conv(String(a.convId))
          .reverse()
          .slice(0, Math.max(0, Number(a.limit)));
        const kept = rows.slice(0, 1);
        for (const r of rows.slice(1)) {
          if (r.seq !== kept[kept.length - 1].seq - 1) break;
          kept.push(r);
        }
        return kept.reverse().map((r) => r.wire);
      },
    ],
    msgdb_get_by_id: [
      true,
      (a) => {
        const r = db.rows.get(String(a.id));
        return r && !r.deleted ? r.wire : null;
      },
    ],
    msgdb_gaps: [
      true,
      (a) => {
        const seqs = [...new Set(db.seqsOf(String(a.convId)))];
        const gaps: [number, number][] = [];
        for (let i = 1; i < seqs.length; i++)
          if (seqs[i] > seqs[i - 1] + 1) gaps.push([seqs[i - 1] + 1, seqs[i] - 1]);
        return gaps;
      },
    ],
    msgdb_search: [
      true,
      (a) => {
        const words = [...String(a.matchQ).matchAll(/"([^"]*)"\*/g)].map((m) => m[1]);
        const hits = [...db.rows.values()].filter(
          (r) =>
            !r.deleted &&
            (a.convId === null || r.convId === a.convId) &&
            words.every((w) => r.bodyNorm.split(/[^\p{L}\p{N}_]+/u).some((t) => t.startsWith(w))),
        );
        return {
          total: hits.length,
          items: hits.map(({ bodyNorm: _n, deleted: _d, wire: _w, ...rest }) => rest),
        };
      },
    ],
    msgdb_stats: [
      false,
      () => ({
        open: db.open,
        messages: db.open ? db.rows.size : 0,
        conversations: db.open ? new Set([...db.rows.values()].map((r) => r.convId)).size : 0,
        dbBytes: 0,
        dbExists: db.open,
        keyExists: db.owner !== null,
      }),
    ],
    msgdb_conv_stats: [
      true,
      (a) => {
        const seqs = db.seqsOf(String(a.convId));
        return {
          minSeq: seqs.length ? seqs[0] : null,
          maxSeq: seqs.length ? seqs[seqs.length - 1] : null,
          count: seqs.length,
          backfillDone: db.flags.get(String(a.convId)) === '1',
        };
      },
    ],
    msgdb_purge_conv: [
      true,
      (a) => {
        for (const [id, r] of db.rows) if (r.convId === a.convId) db.rows.delete(id);
        db.flags.delete(String(a.convId));
        return null;
      },
    ],
    msgdb_set_backfill_done: [
      true,
      (a) => {
        db.flags.set(String(a.convId), a.done === true ? '1' : '0');
        return null;
      },
    ],
  };
  for (const [cmd, [needsOpen, run]] of Object.entries(handlers))
    hub.handle(cmd, guarded(cmd, needsOpen, run));
  return db;
}
