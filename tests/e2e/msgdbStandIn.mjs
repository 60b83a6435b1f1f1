// The message cache's native commands played in memory for browser tests, with the answers'
// shapes of the native side: the page's cache client opens it, writes what conversations load
// and the backfill pages in, and searches it with the full-text query it builds (prefix words
// over the folded body). Spread `handlers` into startApp's; `calls` records every search.
const WORD = /[^\p{L}\p{N}_]+/u;
const CLOSED = 'msgdb kapalı';

export function msgdbStandIn() {
  const rows = new Map();
  const flags = new Map();
  const searches = [];
  let open = false;
  let owner = null;
  const conv = (id) => [...rows.values()].filter((r) => r.convId === id).sort((a, b) => a.seq - b.seq);
  const seqs = (id) => conv(id).map((r) => r.seq);
  const needsOpen = (run) => (a) => {
    if (!open) throw CLOSED;
    return run(a ?? {});
  };
  const handlers = {
    msgdb_open: (a) => {
      const next = `${a.host}|${a.slug}:${a.userId}`;
      if (owner !== next) {
        rows.clear();
        flags.clear();
      }
      owner = next;
      open = true;
      return null;
    },
    msgdb_wipe: () => {
      open = false;
      owner = null;
      rows.clear();
      flags.clear();
      return null;
    },
    msgdb_upsert: needsOpen((a) => {
      for (const item of a.items) {
        const old = rows.get(item.id);
        rows.set(item.id, old ? { ...item, convId: old.convId } : item);
      }
      return null;
    }),
    msgdb_range: needsOpen((a) => {
      const from = Number(a.fromSeq);
      const to = Number(a.toSeq);
      if (to < from) return { contiguous: true, wires: [] };
      const found = conv(a.convId).filter((r) => r.seq >= from && r.seq <= to);
      return new Set(found.map((r) => r.seq)).size === to - from + 1
        ? { contiguous: true, wires: found.map((r) => r.wire) }
        : { contiguous: false, wires: [] };
    }),
    msgdb_latest_page: needsOpen((a) => {
      const page = conv(a.convId)
        .reverse()
        .slice(0, Math.max(0, Number(a.limit)));
      const kept = page.slice(0, 1);
      for (const r of page.slice(1)) {
        if (r.seq !== kept[kept.length - 1].seq - 1) break;
        kept.push(r);
      }
      return kept.reverse().map((r) => r.wire);
    }),
    msgdb_get_by_id: needsOpen((a) => {
      const r = rows.get(a.id);
      return r && !r.deleted ? r.wire : null;
    }),
    msgdb_gaps: needsOpen((a) => {
      const s = [...new Set(seqs(a.convId))];
      const gaps = [];
      for (let i = 1; i < s.length; i++) if (s[i] > s[i - 1] + 1) gaps.push([s[i - 1] + 1, s[i] - 1]);
      return gaps;
    }),
    msgdb_search: needsOpen((a) => {
      searches.push({ matchQ: a.matchQ, convId: a.convId, limit: a.limit });
      const words = [...String(a.matchQ).matchAll(/"([^"]*)"\*/g)].map((m) => m[1]);
      const hits = [...rows.values()]
        .filter(
          (r) =>
            !r.deleted &&
            (a.convId === null || r.convId === a.convId) &&
            words.every((w) => r.bodyNorm.split(WORD).some((t) => t.startsWith(w))),
        )
        .sort((x, y) => y.sentAt.localeCompare(x.sentAt));
      return {
        total: hits.length,
        items: hits.slice(0, a.limit).map(({ bodyNorm: _n, deleted: _d, wire: _w, ...rest }) => rest),
      };
    }),
    msgdb_stats: () => ({
      open,
      messages: open ? rows.size : 0,
      conversations: open ? new Set([...rows.values()].map((r) => r.convId)).size : 0,
      dbBytes: 0,
      dbExists: open,
      keyExists: owner !== null,
    }),
    msgdb_conv_stats: needsOpen((a) => {
      const s = seqs(a.convId);
      return {
        minSeq: s.length ? s[0] : null,
        maxSeq: s.length ? s[s.length - 1] : null,
        count: s.length,
        backfillDone: flags.get(a.convId) === true,
      };
    }),
    msgdb_purge_conv: needsOpen((a) => {
      for (const [id, r] of rows) if (r.convId === a.convId) rows.delete(id);
      flags.delete(a.convId);
      return null;
    }),
    msgdb_set_backfill_done: needsOpen((a) => {
      flags.set(a.convId, a.done === true);
      return null;
    }),
  };
  return { handlers, rows, searches };
}
