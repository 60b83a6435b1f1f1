// Statements of the message cache. Only the upsert and the latest page stay prepared in the
// connection's cache; the rest are prepared per call.
#include "msgdb/queries.h"

#include <algorithm>
#include <climits>
#include <new>

namespace velmora::msgdb {

namespace {

// All rows of one call go through whole statements, never one per row: the statement transaction
// each write opens inside BEGIN makes the full-text table flush its pending terms to a new
// segment, so a statement per row would write (and later merge) a segment per row. Rows are
// applied in list order; the first failing row aborts the statement, and the call rolls back.
//
// The engine rewrites the entries of every index whose columns a SET names, equal values or not:
// an edit naming seq would move the row's entry in the conversation index, a page per row at
// random. So the usual change (text, wire, sender, deletion; same seq and time) goes first
// through a statement that names neither of the conversation and time indexes' columns (the
// deletion flag's index holds only deleted rows, so a row that is not deleted before or after
// costs it nothing); the full statement then applies what is left (equal rows are skipped by its
// WHERE). Its result is the same as the full one alone: the last item of an id decides the row,
// and new rows are inserted by the first, in list order. When the first statement took every
// item (each one a row it inserted or updated), nothing is left and the full statement is not
// run: a second statement would also make the full-text table flush the first one's terms to a
// segment of their own when it opens.
constexpr const char* kUpsertText =
    "INSERT INTO messages (id, conv_id, seq, sender_id, sender_name, type, sent_at, body, body_norm, deleted, wire)\n"
    "SELECT id, conv_id, seq, sender_id, sender_name, type, sent_at, body, body_norm, deleted, wire\n"
    "FROM msgdb_rows(?1) WHERE true\n"  // WHERE: ON CONFLICT after a bare FROM would parse as a join
    "ON CONFLICT(id) DO UPDATE SET\n"
    "sender_id = excluded.sender_id,\n"
    "sender_name = excluded.sender_name,\n"
    "type = excluded.type,\n"
    "body = excluded.body,\n"
    "body_norm = excluded.body_norm,\n"
    "deleted = excluded.deleted,\n"
    "wire = excluded.wire\n"
    "WHERE messages.seq IS excluded.seq AND messages.sent_at IS excluded.sent_at\n"
    "AND (messages.sender_id IS NOT excluded.sender_id OR messages.sender_name IS NOT excluded.sender_name\n"
    "OR messages.type IS NOT excluded.type OR messages.body IS NOT excluded.body\n"
    "OR messages.body_norm IS NOT excluded.body_norm OR messages.deleted IS NOT excluded.deleted\n"
    "OR messages.wire IS NOT excluded.wire)\n"
    "RETURNING rowid, deleted";
constexpr const char* kUpsert =
    "INSERT INTO messages (id, conv_id, seq, sender_id, sender_name, type, sent_at, body, body_norm, deleted, wire)\n"
    "SELECT id, conv_id, seq, sender_id, sender_name, type, sent_at, body, body_norm, deleted, wire\n"
    "FROM msgdb_rows(?1) WHERE true\n"  // WHERE: ON CONFLICT after a bare FROM would parse as a join
    "ON CONFLICT(id) DO UPDATE SET\n"
    "seq = excluded.seq,\n"
    "sender_id = excluded.sender_id,\n"
    "sender_name = excluded.sender_name,\n"
    "type = excluded.type,\n"
    "sent_at = excluded.sent_at,\n"
    "body = excluded.body,\n"
    "body_norm = excluded.body_norm,\n"
    "deleted = excluded.deleted,\n"
    "wire = excluded.wire\n"
    // A row sent again as it is stays untouched: no page, index or full-text write.
    "WHERE messages.seq IS NOT excluded.seq OR messages.sender_id IS NOT excluded.sender_id\n"
    "OR messages.sender_name IS NOT excluded.sender_name OR messages.type IS NOT excluded.type\n"
    "OR messages.sent_at IS NOT excluded.sent_at OR messages.body IS NOT excluded.body\n"
    "OR messages.body_norm IS NOT excluded.body_norm OR messages.deleted IS NOT excluded.deleted\n"
    "OR messages.wire IS NOT excluded.wire\n"
    "RETURNING rowid, deleted";  // keeps the connection's set of deleted rowids

constexpr const char* kLatest = "SELECT seq, wire FROM messages WHERE conv_id = ?1 ORDER BY seq DESC LIMIT ?2";

constexpr const char* kGaps =
    "SELECT m1.seq + 1,\n"
    "(SELECT MIN(m2.seq) FROM messages m2 WHERE m2.conv_id = m1.conv_id AND m2.seq > m1.seq) - 1\n"
    "FROM messages m1\n"
    "WHERE m1.conv_id = ?1\n"
    "AND m1.seq < (SELECT MAX(seq) FROM messages WHERE conv_id = ?1)\n"
    "AND NOT EXISTS (SELECT 1 FROM messages m3 WHERE m3.conv_id = m1.conv_id AND m3.seq = m1.seq + 1)\n"
    "ORDER BY m1.seq";

std::string flag_key(const std::string& conv_id) {
  return "backfill_done:" + conv_id;
}

// Runs a statement that returns no rows.
Status run(Conn& c, const char* sql, std::initializer_list<std::string_view> texts) {
  auto st = c.prepare(sql);
  if (!st.ok()) return st.error;
  int i = 1;
  for (auto t : texts) st.value->bind(i++, t);
  if (st.value->step() != SQLITE_DONE) return c.error();
  return std::nullopt;
}

// Reads one integer (count(*) and the like).
Result<std::int64_t> one_int(Conn& c, Stmt& st) {
  if (st.step() != SQLITE_ROW) return {std::nullopt, c.error()};
  return {st.col_int(0), {}};
}

template <typename T>
Result<T> fail(const DbError& e) {
  return {std::nullopt, e};
}

std::int64_t clamp_limit(std::int64_t limit) {
  return limit < 1 ? 1 : (limit > 200 ? 200 : limit);
}

// id, conv_id, seq, sender_id, sender_name, type, sent_at, body.
SearchHitOut hit_from(const Stmt& s) {
  SearchHitOut h;
  h.id = s.col_text(0);
  h.conv_id = s.col_text(1);
  h.seq = s.col_int(2);
  h.sender_id = s.col_text(3);
  if (!s.col_null(4)) h.sender_name = s.col_text(4);
  h.type = s.col_text(5);
  h.sent_at = s.col_text(6);
  h.body = s.col_text(7);
  return h;
}

// msgdb_rows(?1): the rows of an upsert call as a table, in list order, read in place. ?1 is bound
// with sqlite3_bind_pointer, which SQL text cannot forge.
constexpr const char* kRowsPointer = "velmora_msgdb_rows";

struct RowsCursor {
  sqlite3_vtab_cursor base{};
  const std::vector<MsgRowIn>* rows = nullptr;
  std::size_t at = 0;
};

int rows_connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
  int rc = sqlite3_declare_vtab(db,
                                "CREATE TABLE x(id, conv_id, seq, sender_id, sender_name, type, sent_at, body, "
                                "body_norm, deleted, wire, rows HIDDEN)");
  if (rc != SQLITE_OK) return rc;
  auto* v = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
  if (!v) return SQLITE_NOMEM;
  *v = sqlite3_vtab{};
  *out = v;
  return SQLITE_OK;
}

int rows_disconnect(sqlite3_vtab* v) {
  sqlite3_free(v);
  return SQLITE_OK;
}

constexpr int kRowsArg = 11;  // the hidden column

int rows_best_index(sqlite3_vtab*, sqlite3_index_info* info) {
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& k = info->aConstraint[i];
    if (k.iColumn == kRowsArg && k.op == SQLITE_INDEX_CONSTRAINT_EQ) {
      if (!k.usable) return SQLITE_CONSTRAINT;
      info->aConstraintUsage[i].argvIndex = 1;
      info->aConstraintUsage[i].omit = 1;
      info->estimatedCost = 1;
      return SQLITE_OK;
    }
  }
  return SQLITE_CONSTRAINT;  // only usable as msgdb_rows(?1)
}

int rows_open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  auto* cur = new (std::nothrow) RowsCursor();
  if (!cur) return SQLITE_NOMEM;
  *out = &cur->base;
  return SQLITE_OK;
}

int rows_close(sqlite3_vtab_cursor* c) {
  delete reinterpret_cast<RowsCursor*>(c);
  return SQLITE_OK;
}

int rows_filter(sqlite3_vtab_cursor* c, int, const char*, int argc, sqlite3_value** argv) {
  auto* cur = reinterpret_cast<RowsCursor*>(c);
  cur->rows =
      argc > 0 ? static_cast<const std::vector<MsgRowIn>*>(sqlite3_value_pointer(argv[0], kRowsPointer)) : nullptr;
  cur->at = 0;
  return SQLITE_OK;
}

int rows_next(sqlite3_vtab_cursor* c) {
  ++reinterpret_cast<RowsCursor*>(c)->at;
  return SQLITE_OK;
}

int rows_eof(sqlite3_vtab_cursor* c) {
  auto* cur = reinterpret_cast<RowsCursor*>(c);
  return !cur->rows || cur->at >= cur->rows->size();
}

void text(sqlite3_context* ctx, const std::string& s) {
  // The rows outlive the statement's step, so the engine may read them in place.
  sqlite3_result_text64(ctx, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
}

int rows_column(sqlite3_vtab_cursor* c, sqlite3_context* ctx, int col) {
  auto* cur = reinterpret_cast<RowsCursor*>(c);
  const MsgRowIn& m = (*cur->rows)[cur->at];
  switch (col) {
    case 0: text(ctx, m.id); break;
    case 1: text(ctx, m.conv_id); break;
    case 2: sqlite3_result_int64(ctx, m.seq); break;
    case 3: text(ctx, m.sender_id); break;
    case 4:
      if (m.sender_name) {
        text(ctx, *m.sender_name);
      } else {
        sqlite3_result_null(ctx);
      }
      break;
    case 5: text(ctx, m.type); break;
    case 6: text(ctx, m.sent_at); break;
    case 7: text(ctx, m.body); break;
    case 8: text(ctx, m.body_norm); break;
    case 9: sqlite3_result_int64(ctx, m.deleted ? 1 : 0); break;
    case 10: text(ctx, m.wire); break;
    default: sqlite3_result_null(ctx); break;
  }
  return SQLITE_OK;
}

int rows_rowid(sqlite3_vtab_cursor* c, sqlite3_int64* out) {
  *out = static_cast<sqlite3_int64>(reinterpret_cast<RowsCursor*>(c)->at);
  return SQLITE_OK;
}

sqlite3_module make_rows_module() {
  sqlite3_module m{};
  m.iVersion = 0;
  m.xCreate = nullptr;  // eponymous only: no CREATE VIRTUAL TABLE can name it
  m.xConnect = rows_connect;
  m.xBestIndex = rows_best_index;
  m.xDisconnect = rows_disconnect;
  m.xDestroy = rows_disconnect;
  m.xOpen = rows_open;
  m.xClose = rows_close;
  m.xFilter = rows_filter;
  m.xNext = rows_next;
  m.xEof = rows_eof;
  m.xColumn = rows_column;
  m.xRowid = rows_rowid;
  return m;
}

const sqlite3_module kRowsModule = make_rows_module();

Status register_rows_module(Conn& c) {
  if (c.rows_module) return std::nullopt;
  if (sqlite3_create_module_v2(c.raw(), "msgdb_rows", &kRowsModule, nullptr, nullptr) != SQLITE_OK) return c.error();
  c.rows_module = true;
  return std::nullopt;
}

}  // namespace

Status upsert(Conn& c, const std::vector<MsgRowIn>& items) {
  if (auto e = register_rows_module(c)) return e;
  if (auto e = c.exec("BEGIN DEFERRED")) return e;
  std::vector<std::pair<std::int64_t, bool>> marks;
  auto rollback = [&](DbError e) -> Status {
    c.exec("ROLLBACK");
    return e;
  };
  std::size_t applied = 0;  // items the text statement inserted or updated
  for (const char* sql : {kUpsertText, kUpsert}) {
    if (items.empty()) break;
    // Every item went in whole through the first statement, in list order (all new, or text
    // edits: the usual calls), so the full statement would find every row equal.
    if (sql == kUpsert && applied == items.size()) break;
    auto st = c.cached(sql);
    if (!st.ok()) return rollback(st.error);
    Stmt& s = *st.value;
    sqlite3_bind_pointer(s.raw_stmt(), 1, const_cast<std::vector<MsgRowIn>*>(&items), kRowsPointer, nullptr);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
      if (sql == kUpsertText) ++applied;
      if (c.deleted_rowids) marks.emplace_back(s.col_int(0), s.col_int(1) != 0);
    }
    if (rc != SQLITE_DONE) {
      DbError e = c.error();
      s.reset();
      return rollback(e);
    }
  }
  if (auto e = c.exec("COMMIT")) return rollback(*e);
  // Only what was committed changes the set.
  if (c.deleted_rowids) {
    for (auto [rowid, deleted] : marks) {
      if (deleted) {
        c.deleted_rowids->insert(rowid);
      } else {
        c.deleted_rowids->erase(rowid);
      }
    }
  }
  return std::nullopt;
}

Result<RangeOut> range(Conn& c, const std::string& conv_id, std::int64_t from_seq, std::int64_t to_seq) {
  if (to_seq < from_seq) return {RangeOut{true, {}}, {}};
  auto bind = [&](Stmt& s) {
    s.bind(1, conv_id);
    s.bind(2, from_seq);
    s.bind(3, to_seq);
  };
  auto cnt = c.prepare("SELECT count(DISTINCT seq) FROM messages WHERE conv_id = ?1 AND seq BETWEEN ?2 AND ?3");
  if (!cnt.ok()) return fail<RangeOut>(cnt.error);
  bind(*cnt.value);
  auto n = one_int(c, *cnt.value);
  if (!n.ok()) return fail<RangeOut>(n.error);
  // In 128 bits: the width of a range over the whole 64-bit span does not fit in 64.
  __int128 width = static_cast<__int128>(to_seq) - from_seq + 1;
  if (static_cast<__int128>(*n.value) != width) return {RangeOut{false, {}}, {}};
  auto st = c.prepare("SELECT wire FROM messages WHERE conv_id = ?1 AND seq BETWEEN ?2 AND ?3 ORDER BY seq");
  if (!st.ok()) return fail<RangeOut>(st.error);
  bind(*st.value);
  RangeOut out;
  int rc;
  while ((rc = st.value->step()) == SQLITE_ROW) out.wires.push_back(st.value->col_text(0));
  if (rc != SQLITE_DONE) return fail<RangeOut>(c.error());
  return {std::move(out), {}};
}

Result<std::vector<std::string>> latest_page(Conn& c, const std::string& conv_id, std::int64_t limit) {
  using Out = std::vector<std::string>;
  if (limit < 0) limit = 0;
  auto st = c.cached(kLatest);
  if (!st.ok()) return fail<Out>(st.error);
  Stmt& s = *st.value;
  s.bind(1, conv_id);
  s.bind(2, limit);
  Out out;
  std::int64_t prev = 0;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    std::int64_t seq = s.col_int(0);
    if (!out.empty() && (prev == INT64_MIN || seq != prev - 1)) break;
    out.push_back(s.col_text(1));
    prev = seq;
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail<Out>(c.error());
  return {Out(out.rbegin(), out.rend()), {}};
}

Result<SearchOut> search_reference(Conn& c, const std::string& match_q, const std::optional<std::string>& conv_id,
                                   std::int64_t limit, std::int64_t offset) {
  limit = clamp_limit(limit);
  if (offset < 0) offset = 0;
  const std::string filter = conv_id ? "AND m.conv_id = ?2" : "";
  // CROSS JOIN keeps the full-text match as the outer loop: with a conversation filter the
  // planner would otherwise walk the conversation's index and run the match again for each row.
  // Same rows either way; ties in time come in rowid order, as the match yields them.
  auto bind = [&](Stmt& s) {
    s.bind(1, match_q);
    if (conv_id) s.bind(2, *conv_id);
  };
  const std::string count_sql =
      "SELECT count(*) FROM messages_fts f CROSS JOIN messages m ON m.rowid = f.rowid\n"
      "WHERE messages_fts MATCH ?1 AND m.deleted = 0 " +
      filter;
  auto cnt = c.prepare(count_sql);
  if (!cnt.ok()) return fail<SearchOut>(cnt.error);
  bind(*cnt.value);
  auto total = one_int(c, *cnt.value);
  if (!total.ok()) return fail<SearchOut>(total.error);

  const std::string hits_sql =
      "SELECT m.id, m.conv_id, m.seq, m.sender_id, m.sender_name, m.type, m.sent_at, m.body\n"
      "FROM messages_fts f CROSS JOIN messages m ON m.rowid = f.rowid\n"
      "WHERE messages_fts MATCH ?1 AND m.deleted = 0 " +
      filter +
      "\n"
      "ORDER BY m.sent_at DESC\n"
      "LIMIT " +
      std::to_string(limit) + " OFFSET " + std::to_string(offset);
  auto st = c.prepare(hits_sql);
  if (!st.ok()) return fail<SearchOut>(st.error);
  Stmt& s = *st.value;
  bind(s);
  SearchOut out;
  out.total = *total.value;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    out.items.push_back(hit_from(s));
  }
  if (rc != SQLITE_DONE) return fail<SearchOut>(c.error());
  return {std::move(out), {}};
}

namespace {

// Reads the rowids a statement answers in its first column.
Status rowids(Conn& c, Stmt& s, std::vector<std::int64_t>& out) {
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back(s.col_int(0));
  if (rc != SQLITE_DONE) return c.error();
  return std::nullopt;
}

Status load_deleted(Conn& c) {
  auto st = c.prepare("SELECT rowid FROM messages INDEXED BY idx_messages_deleted WHERE deleted != 0");
  if (!st.ok()) return st.error;
  std::vector<std::int64_t> ids;
  if (auto e = rowids(c, *st.value, ids)) return e;
  c.deleted_rowids.emplace(ids.begin(), ids.end());
  return std::nullopt;
}

struct Ranked {
  std::string sent_at;
  std::int64_t rowid;
};
// Newer first; among equal times the lower rowid first, as the page statement's sort gives them.
bool newer(const Ranked& a, const Ranked& b) {
  int cmp = a.sent_at.compare(b.sent_at);
  return cmp != 0 ? cmp > 0 : a.rowid < b.rowid;
}

}  // namespace

Result<SearchOut> search(Conn& c, const std::string& match_q, const std::optional<std::string>& conv_id,
                         std::int64_t limit, std::int64_t offset, std::size_t direct_max) {
  limit = clamp_limit(limit);
  if (offset < 0) offset = 0;
  const std::size_t want = static_cast<std::size_t>(offset > INT32_MAX - 200 ? INT32_MAX : offset + limit);

  // The matches from the full-text index alone (ascending rowids), narrowed to the conversation
  // through its index; neither touches the table.
  std::vector<std::int64_t> matches;
  {
    auto st = c.prepare("SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?1");
    if (!st.ok()) return fail<SearchOut>(st.error);
    st.value->bind(1, match_q);
    if (auto e = rowids(c, *st.value, matches)) return fail<SearchOut>(*e);
  }
  if (conv_id) {
    std::vector<std::int64_t> in_conv;
    auto st = c.prepare("SELECT rowid FROM messages WHERE conv_id = ?1");
    if (!st.ok()) return fail<SearchOut>(st.error);
    st.value->bind(1, *conv_id);
    if (auto e = rowids(c, *st.value, in_conv)) return fail<SearchOut>(*e);
    std::sort(in_conv.begin(), in_conv.end());
    std::vector<std::int64_t> both;
    std::set_intersection(matches.begin(), matches.end(), in_conv.begin(), in_conv.end(), std::back_inserter(both));
    matches.swap(both);
  }

  SearchOut out;
  std::vector<std::int64_t> page;
  if (matches.size() <= direct_max) {
    // Few matches: read each one's time and flag and rank them.
    auto st = c.prepare("SELECT sent_at, deleted FROM messages WHERE rowid = ?1");
    if (!st.ok()) return fail<SearchOut>(st.error);
    std::vector<Ranked> ranked;
    for (std::int64_t id : matches) {
      st.value->bind(1, id);
      int rc = st.value->step();
      if (rc == SQLITE_ROW && st.value->col_int(1) == 0) ranked.push_back({st.value->col_text(0), id});
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail<SearchOut>(c.error());
      st.value->reset();
    }
    out.total = static_cast<std::int64_t>(ranked.size());
    std::size_t n = std::min(want, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(n), ranked.end(), newer);
    for (std::size_t i = static_cast<std::size_t>(offset); i < n; ++i) page.push_back(ranked[i].rowid);
  } else {
    // Many matches: reading every row would decrypt most of the table. The count comes from the
    // set of deleted rowids, the page from the time index walked newest first.
    if (!c.deleted_rowids) {
      if (auto e = load_deleted(c)) return fail<SearchOut>(*e);
    }
    const auto& deleted = *c.deleted_rowids;
    std::int64_t gone = 0;
    for (std::int64_t id : deleted)
      if (std::binary_search(matches.begin(), matches.end(), id)) ++gone;
    out.total = static_cast<std::int64_t>(matches.size()) - gone;
    if (static_cast<std::size_t>(offset) < static_cast<std::size_t>(out.total)) {
      auto st = c.prepare("SELECT rowid FROM messages INDEXED BY idx_messages_sent ORDER BY sent_at DESC, rowid");
      if (!st.ok()) return fail<SearchOut>(st.error);
      std::size_t seen = 0;
      int rc = SQLITE_DONE;
      // Stops at the page's end or at the oldest match; a rare word walks most of the index.
      const std::size_t last = static_cast<std::size_t>(out.total);
      while (page.size() < static_cast<std::size_t>(limit) && seen < last && (rc = st.value->step()) == SQLITE_ROW) {
        std::int64_t id = st.value->col_int(0);
        if (!std::binary_search(matches.begin(), matches.end(), id) || deleted.count(id)) continue;
        if (seen++ >= static_cast<std::size_t>(offset)) page.push_back(id);
      }
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail<SearchOut>(c.error());
    }
  }

  auto row =
      c.prepare("SELECT id, conv_id, seq, sender_id, sender_name, type, sent_at, body FROM messages WHERE rowid = ?1");
  if (!row.ok()) return fail<SearchOut>(row.error);
  for (std::int64_t id : page) {
    row.value->bind(1, id);
    if (row.value->step() != SQLITE_ROW) return fail<SearchOut>(c.error());
    out.items.push_back(hit_from(*row.value));
    row.value->reset();
  }
  return {std::move(out), {}};
}

Result<std::optional<std::string>> get_by_id(Conn& c, const std::string& id) {
  using Out = std::optional<std::string>;
  auto st = c.prepare("SELECT wire FROM messages WHERE id = ?1 AND deleted = 0");
  if (!st.ok()) return fail<Out>(st.error);
  st.value->bind(1, id);
  int rc = st.value->step();
  if (rc == SQLITE_ROW) return {Out(st.value->col_text(0)), {}};
  if (rc == SQLITE_DONE) return {Out(), {}};
  return fail<Out>(c.error());
}

Result<std::vector<Gap>> gaps(Conn& c, const std::string& conv_id) {
  using Out = std::vector<Gap>;
  auto st = c.prepare(kGaps);
  if (!st.ok()) return fail<Out>(st.error);
  st.value->bind(1, conv_id);
  Out out;
  int rc;
  while ((rc = st.value->step()) == SQLITE_ROW) out.emplace_back(st.value->col_int(0), st.value->col_int(1));
  if (rc != SQLITE_DONE) return fail<Out>(c.error());
  return {std::move(out), {}};
}

Result<Counts> counts(Conn& c) {
  Counts out;
  auto m = c.prepare("SELECT count(*) FROM messages");
  if (!m.ok()) return fail<Counts>(m.error);
  auto n = one_int(c, *m.value);
  if (!n.ok()) return fail<Counts>(n.error);
  out.messages = *n.value;
  auto cv = c.prepare("SELECT count(DISTINCT conv_id) FROM messages");
  if (!cv.ok()) return fail<Counts>(cv.error);
  auto k = one_int(c, *cv.value);
  if (!k.ok()) return fail<Counts>(k.error);
  out.conversations = *k.value;
  return {out, {}};
}

Result<ConvStatsOut> conv_stats(Conn& c, const std::string& conv_id) {
  ConvStatsOut out;
  auto st = c.prepare("SELECT MIN(seq), MAX(seq), COUNT(*) FROM messages WHERE conv_id = ?1");
  if (!st.ok()) return fail<ConvStatsOut>(st.error);
  Stmt& s = *st.value;
  s.bind(1, conv_id);
  if (s.step() != SQLITE_ROW) return fail<ConvStatsOut>(c.error());
  if (!s.col_null(0)) out.min_seq = s.col_int(0);
  if (!s.col_null(1)) out.max_seq = s.col_int(1);
  out.count = s.col_int(2);

  auto fl = c.prepare("SELECT v FROM kv WHERE k = ?1");
  if (!fl.ok()) return fail<ConvStatsOut>(fl.error);
  fl.value->bind(1, flag_key(conv_id));
  int rc = fl.value->step();
  if (rc == SQLITE_ROW) {
    out.backfill_done = fl.value->col_text(0) == "1";
  } else if (rc != SQLITE_DONE) {
    return fail<ConvStatsOut>(c.error());
  }
  return {out, {}};
}

Status purge_conv(Conn& c, const std::string& conv_id) {
  c.deleted_rowids.reset();  // rowids of deleted rows may be handed out again
  if (auto e = run(c, "DELETE FROM messages WHERE conv_id = ?1", {conv_id})) return e;
  return run(c, "DELETE FROM kv WHERE k = ?1", {flag_key(conv_id)});
}

Status set_backfill_done(Conn& c, const std::string& conv_id, bool done) {
  return run(c, "INSERT OR REPLACE INTO kv (k, v) VALUES (?1, ?2)", {flag_key(conv_id), done ? "1" : "0"});
}

}  // namespace velmora::msgdb
