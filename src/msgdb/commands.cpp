// The twelve msgdb_* commands: argument records, the lock with its poison flag, and JSON answers.
#include <sys/stat.h>
#include <stdexcept>

#include "app/dispatcher.h"
#include "msgdb/dbfile.h"
#include "msgdb/msgdb.h"
#include "msgdb/queries.h"
#include "msgdb/store.h"
#include "storage/secrets.h"

namespace velmora::msgdb {

using app::CommandCtx;
using shell::Json;
using shell::Reply;

// The count of exceptions in flight is taken at construction so the destructor can tell a throw
// under this guard from one that was already unwinding when the guard was made.
MsgDbGuard::MsgDbGuard(MsgDb& m) : m_(m), lk_(m.mu_), exceptions_(std::uncaught_exceptions()) {}

// With a count of 0 at construction, a throw from the holder's work makes it 1 here, and 1 > 0
// sets the flag; a normal return leaves 0 and sets nothing. The body runs before the members are
// destroyed, so the flag is written before lk_ goes.
MsgDbGuard::~MsgDbGuard() {
  // Unwinding through the lock: what the holder left behind cannot be trusted.
  if (std::uncaught_exceptions() > exceptions_) m_.poisoned_ = true;
}

// Hands out the optional itself, not the Db, so a caller can test for a closed database or reset
// it. Use the reference only while the guard lives.
std::optional<Db>& MsgDbGuard::db() {
  return m_.db_;
}

// The result is inverted: nullopt means success, with the guard left in the caller's g; a text
// means refusal.
std::optional<std::string> MsgDb::lock(std::optional<MsgDbGuard>& g) {
  g.emplace(*this);
  // Read only after the guard is in place, since a guard's destructor may set the flag on another
  // thread. The reset on refusal leaves the caller holding nothing.
  if (poisoned_) {
    g.reset();
    return std::string(kPoisoned);
  }
  return std::nullopt;
}

// Ignores the poison flag, so it can return true while lock() refuses.
bool MsgDb::is_open() {
  std::lock_guard lk(mu_);
  return db_.has_value();
}

namespace {

[[noreturn]] void bad(const std::string& what) {
  throw std::invalid_argument(what);
}

// The reference points into item and lasts no longer than it does. A key present with null passes
// here and is refused by the caller's type check.
const Json& field(const Json& item, const char* name) {
  auto it = item.find(name);
  if (it == item.end()) bad(std::string("missing field `") + name + "`");
  return *it;
}

std::string text_field(const Json& item, const char* name) {
  const Json& v = field(item, name);
  if (!v.is_string()) bad("invalid type: " + app::describe_json(v) + ", expected a string for `" + name + "`");
  return v.get<std::string>();
}

// A required MsgRowIn list; the first bad item refuses the call (reported as an argument error).
std::vector<MsgRowIn> parse_items(const Json& v) {
  if (!v.is_array()) bad("invalid type: " + app::describe_json(v) + ", expected a sequence");
  std::vector<MsgRowIn> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    if (!item.is_object()) bad("invalid type: " + app::describe_json(item) + ", expected struct MsgRowIn");
    MsgRowIn m;
    m.id = text_field(item, "id");
    m.conv_id = text_field(item, "convId");
    const Json& seq = field(item, "seq");
    if (seq.is_number_integer()) {
      m.seq = seq.get<std::int64_t>();
    } else if (seq.is_number_unsigned() && seq.get<std::uint64_t>() <= INT64_MAX) {
      m.seq = static_cast<std::int64_t>(seq.get<std::uint64_t>());
    } else {
      bad("invalid type: " + app::describe_json(seq) + ", expected i64 for `seq`");
    }
    m.sender_id = text_field(item, "senderId");
    // A missing key and an explicit null are treated alike: sender_name stays as constructed. Any
    // other non-string value refuses the whole list.
    if (auto it = item.find("senderName"); it != item.end() && !it->is_null()) {
      if (!it->is_string()) bad("invalid type: " + app::describe_json(*it) + ", expected a string for `senderName`");
      m.sender_name = it->get<std::string>();
    }
    m.type = text_field(item, "type");
    m.sent_at = text_field(item, "sentAt");
    m.body = text_field(item, "body");
    m.body_norm = text_field(item, "bodyNorm");
    const Json& del = field(item, "deleted");
    if (!del.is_boolean()) bad("invalid type: " + app::describe_json(del) + ", expected a boolean for `deleted`");
    m.deleted = del.get<bool>();
    m.wire = text_field(item, "wire");
    out.push_back(std::move(m));
  }
  return out;
}

// An empty optional becomes JSON null, so the key stays in the answer instead of disappearing.
Json opt(const std::optional<std::string>& s) {
  return s ? Json(*s) : Json(nullptr);
}
Json opt(const std::optional<std::int64_t>& n) {
  return n ? Json(*n) : Json(nullptr);
}

// Lock, refuse while closed, run the work on the open database.
template <typename F>
Reply with_db(shell::App& app, F&& work) {
  // Declared outside the work so that it lives until the return: the queries and the building of
  // the reply both run under the lock. An exception leaving work unwinds through this guard and
  // poisons the database for later calls.
  std::optional<MsgDbGuard> g;
  if (auto poisoned = app.state<MsgDb>().lock(g)) return Reply::error(*poisoned);
  std::optional<Db>& db = g->db();
  // Tested under the lock, so no other guard holder can close the database between this check and
  // the work.
  if (!db) return Reply::error(kClosed);
  return work(db->conn);
}

// Status holds a value only on failure, hence the error on the true branch.
Reply done(const Status& s) {
  return s ? Reply::error(s->text) : Reply::null();
}

// Does not go through with_db because it must also answer while the database is closed: open is
// then false, yet dbBytes, dbExists and keyExists still describe what is stored. A poisoned lock
// still refuses.
Reply stats(shell::App& app) {
  auto path = db_path(app);
  if (!path.ok()) return Reply::error(path.error.text);
  struct stat sb {};
  // Any stat failure counts as absent, not just a missing file; the size is then 0 even if a
  // companion file remains.
  bool exists = ::stat(path.value->c_str(), &sb) == 0;
  // The write-ahead log counts: until a checkpoint copies it back, most of the messages are
  // there and the file itself may be a few pages.
  std::uint64_t bytes = exists ? files_size_at(*path.value) : 0;
  // Only the key's presence goes into the answer, never its value. A failed read refuses the whole
  // call, as presence would be unknown.
  platform::SecretRead key = storage::secret_read(app, kKeyName);
  if (key.error) return Reply::error(*key.error);

  std::optional<MsgDbGuard> g;
  if (auto poisoned = app.state<MsgDb>().lock(g)) return Reply::error(*poisoned);
  Counts n;
  bool open = g->db().has_value();
  if (open) {
    auto r = counts(g->db()->conn);
    if (!r.ok()) return Reply::error(r.error.text);
    n = *r.value;
  }
  Json out = Json::object();
  out["open"] = open;
  out["messages"] = n.messages;
  out["conversations"] = n.conversations;
  out["dbBytes"] = bytes;
  out["dbExists"] = exists;
  out["keyExists"] = key.value.has_value();
  return Reply::json(std::move(out));
}

// Works on a closed database too, where the reset does nothing. One guard covers all the steps, so
// no with_db command runs between them.
Reply wipe(shell::App& app) {
  std::optional<MsgDbGuard> g;
  if (auto poisoned = app.state<MsgDb>().lock(g)) return Reply::error(*poisoned);
  g->db().reset();
  // The key goes last: if deletion fails, the return here leaves it stored, so files left behind
  // still have their key. The database stays closed after such a failure.
  if (auto e = delete_db_files(app)) return Reply::error(e->text);
  if (auto e = storage::secret_remove(app, kKeyName)) return Reply::error(*e);
  return Reply::null();
}

}  // namespace

// Handlers that use with_db read their arguments before calling it, so a bad argument throws with
// no lock held and cannot poison the database. Their lambdas may capture locals by reference
// because with_db runs them before it returns.
void register_msgdb_commands(app::Dispatcher& d) {
  d.add_sync("msgdb_open", [](CommandCtx& c) {
    auto user_id = c.args.text("userId");
    auto slug = c.args.text("slug");
    auto host = c.args.text("host");
    // Takes the MsgDb itself, as with_db would answer kClosed before the first open.
    auto err = open_for_owner(c.app, c.app.state<MsgDb>(), user_id, slug, host);
    return err ? Reply::error(*err) : Reply::null();
  });

  d.add_sync("msgdb_upsert", [](CommandCtx& c) {
    // The whole list is parsed before upsert runs, so one bad item means no row of the call is
    // written.
    auto items = c.args.record<std::vector<MsgRowIn>>("items", parse_items);
    return with_db(c.app, [&](Conn& conn) { return done(upsert(conn, items)); });
  });

  d.add_sync("msgdb_range", [](CommandCtx& c) {
    auto conv = c.args.text("convId");
    auto from = c.args.integer("fromSeq");
    auto to = c.args.integer("toSeq");
    return with_db(c.app, [&](Conn& conn) {
      auto r = range(conn, conv, from, to);
      if (!r.ok()) return Reply::error(r.error.text);
      Json out = Json::object();
      out["contiguous"] = r.value->contiguous;
      out["wires"] = r.value->wires;
      return Reply::json(std::move(out));
    });
  });

  d.add_sync("msgdb_latest_page", [](CommandCtx& c) {
    auto conv = c.args.text("convId");
    auto limit = c.args.integer("limit");
    return with_db(c.app, [&](Conn& conn) {
      auto r = latest_page(conn, conv, limit);
      if (!r.ok()) return Reply::error(r.error.text);
      return Reply::json(Json(*r.value));
    });
  });

  d.add_sync("msgdb_search", [](CommandCtx& c) {
    auto q = c.args.text("matchQ");
    auto conv = c.args.opt_text("convId");
    auto limit = c.args.integer("limit");
    auto offset = c.args.integer("offset");
    return with_db(c.app, [&](Conn& conn) {
      auto r = search(conn, q, conv, limit, offset);
      if (!r.ok()) return Reply::error(r.error.text);
      Json items = Json::array();
      for (const SearchHitOut& h : r.value->items) {
        Json j = Json::object();
        j["id"] = h.id;
        j["convId"] = h.conv_id;
        j["seq"] = h.seq;
        j["senderId"] = h.sender_id;
        j["senderName"] = opt(h.sender_name);
        j["type"] = h.type;
        j["sentAt"] = h.sent_at;
        j["body"] = h.body;
        items.push_back(std::move(j));
      }
      Json out = Json::object();
      // The figure search reports, not the length of items.
      out["total"] = r.value->total;
      out["items"] = std::move(items);
      return Reply::json(std::move(out));
    });
  });

  d.add_sync("msgdb_get_by_id", [](CommandCtx& c) {
    auto id = c.args.text("id");
    return with_db(c.app, [&](Conn& conn) {
      auto r = get_by_id(conn, id);
      if (!r.ok()) return Reply::error(r.error.text);
      // An empty result is a successful reply of null, not an error.
      return Reply::json(opt(*r.value));
    });
  });

  d.add_sync("msgdb_gaps", [](CommandCtx& c) {
    auto conv = c.args.text("convId");
    return with_db(c.app, [&](Conn& conn) {
      auto r = gaps(conn, conv);
      if (!r.ok()) return Reply::error(r.error.text);
      Json out = Json::array();
      // Each pair becomes a two-element array: (3, 5) and (9, 9) give [[3,5],[9,9]], and no pairs
      // give [].
      for (auto [a, b] : *r.value) out.push_back(Json::array({a, b}));
      return Reply::json(std::move(out));
    });
  });

  d.add_sync("msgdb_stats", [](CommandCtx& c) { return stats(c.app); });

  d.add_sync("msgdb_conv_stats", [](CommandCtx& c) {
    auto conv = c.args.text("convId");
    return with_db(c.app, [&](Conn& conn) {
      auto r = conv_stats(conn, conv);
      if (!r.ok()) return Reply::error(r.error.text);
      Json out = Json::object();
      // minSeq and maxSeq are null when conv_stats leaves them unset; count is sent regardless.
      out["minSeq"] = opt(r.value->min_seq);
      out["maxSeq"] = opt(r.value->max_seq);
      out["count"] = r.value->count;
      out["backfillDone"] = r.value->backfill_done;
      return Reply::json(std::move(out));
    });
  });

  d.add_sync("msgdb_purge_conv", [](CommandCtx& c) {
    auto conv = c.args.text("convId");
    return with_db(c.app, [&](Conn& conn) { return done(purge_conv(conn, conv)); });
  });

  d.add_sync("msgdb_set_backfill_done", [](CommandCtx& c) {
    auto conv = c.args.text("convId");
    auto flag = c.args.boolean("done");
    return with_db(c.app, [&](Conn& conn) { return done(set_backfill_done(conn, conv, flag)); });
  });

  d.add_sync("msgdb_wipe", [](CommandCtx& c) { return wipe(c.app); });
}

}  // namespace velmora::msgdb
