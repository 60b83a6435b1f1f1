// Opening the message cache: encryption on disk, the key in the secret store, recovery of unusable
// files (and only those), the owner binding, wipe, stats, the closed state and the poisoned lock.
#include <sqlite3.h>
#include <sys/stat.h>

#include "msgdb/dbfile.h"
#include "msgdb/queries.h"
#include "msgdb/store.h"
#include "msgdb_fixture.h"

namespace msgdb_test {
namespace {

const std::string kKeyA = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kKeyB = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

bool lower_hex64(const std::string& k) {
  return k.size() == 64 && k.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class MsgDbOpen : public MsgDbFixture {
 protected:
  // A cache holding one message, written with the store's key kKeyA, then a fresh process.
  void seed() {
    store->items["msgcache.key"] = kKeyA;
    open();
    ok("msgdb_upsert", {{"items", Json::array({row("m1", "c1", 1, "merhaba")})}});
    start();
  }
  bool has_seeded_row() { return ok("msgdb_get_by_id", {{"id", "m1"}}) == "w:m1"; }
  // The cache's bytes on disk: the file, its log and the log's index.
  std::uint64_t on_disk() {
    std::uint64_t n = 0;
    for (const char* suffix : {"", "-wal", "-shm"})
      if (fs::exists(db_file() + suffix)) n += fs::file_size(db_file() + suffix);
    return n;
  }

  // A connection of another process on the same file, keyed with kKeyA.
  sqlite3* raw_open(const char* extra_sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(db_file().c_str(), &db), SQLITE_OK);
    std::string sql = "PRAGMA key = \"x'" + kKeyA + "'\";" + extra_sql;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    return db;
  }
};

TEST_F(MsgDbOpen, FileIsEncryptedAndReopensWithTheStoredKeyAfterRestart) {
  seed();
  std::string head = read_file(db_file()).substr(0, 16);
  EXPECT_NE(head.substr(0, 15), "SQLite format 3");

  // Plain SQLite (no key) cannot read it.
  sqlite3* plain = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_file().c_str(), &plain, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_NE(sqlite3_exec(plain, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(plain);

  open();
  EXPECT_TRUE(has_seeded_row());
  EXPECT_EQ(store->items["msgcache.key"], kKeyA);
  for (const char* f : {"/data/msgcache.db", "/data/msgcache.db-wal", "/data/msgcache.db-shm"})
    EXPECT_TRUE(fs::exists(root + f)) << f;
}

TEST_F(MsgDbOpen, MissingKeyIsCreatedAsLowerCaseHex) {
  open();
  ASSERT_TRUE(store->items.count("msgcache.key"));
  EXPECT_TRUE(lower_hex64(store->items["msgcache.key"])) << store->items["msgcache.key"];
  std::string first = store->items["msgcache.key"];
  ok("msgdb_wipe");
  open();
  EXPECT_NE(store->items["msgcache.key"], first);  // a wipe drops the key; the next open draws anew
}

// A stored value is used (trimmed, case kept) when it is 64 hex digits; otherwise it is replaced
// and the old database cannot be read any more, so it starts empty.
TEST_F(MsgDbOpen, StoredKeyIsKeptWhenValidAndReplacedOtherwise) {
  std::string upper = kKeyA;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string stored;
    bool kept;
  } cases[] = {
      {kKeyA + "\n", true},
      {"  " + kKeyA + " \t", true},
      {upper, true},  // the blob literal is the same 32 bytes
      {kKeyA.substr(0, 63), false},
      {kKeyA + "0", false},
      {kKeyA.substr(0, 63) + "g", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stored key '" + c.stored + "'");
    ok("msgdb_wipe");
    seed();
    store->items["msgcache.key"] = c.stored;
    open();
    EXPECT_EQ(has_seeded_row(), c.kept);
    if (c.kept) {
      EXPECT_EQ(store->items["msgcache.key"], c.stored);
    } else {
      EXPECT_TRUE(lower_hex64(store->items["msgcache.key"]));
      EXPECT_EQ(ok("msgdb_stats")["messages"], 0);
    }
    start();
  }
}

TEST_F(MsgDbOpen, KeyInTheLegacyFileIsUsed) {
  seed();
  store->items.erase("msgcache.key");
  write_file(root + "/data/secrets/msgcache.key", kKeyA + "\n");
  fs::permissions(root + "/data/secrets/msgcache.key", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ok("msgdb_stats")["keyExists"], true);
  open();
  EXPECT_TRUE(has_seeded_row());
}

TEST_F(MsgDbOpen, KeychainReadFailureFailsTheOpenAndKeepsKeyAndHistory) {
  seed();
  std::string before = read_file(db_file());
  store->fail_get = "Secret Service: the collection is locked";
  EXPECT_EQ(err("msgdb_open", {{"userId", "u1"}, {"slug", "acme"}, {"host", "acme.velmora.test"}}),
            "Secret Service: the collection is locked");
  EXPECT_EQ(store->items["msgcache.key"], kKeyA);
  EXPECT_EQ(read_file(db_file()), before);
  EXPECT_EQ(err("msgdb_range", {{"convId", "c1"}, {"fromSeq", 1}, {"toSeq", 1}}), "msgdb kapalı");

  store->fail_get.reset();
  open();
  EXPECT_TRUE(has_seeded_row());
}

TEST_F(MsgDbOpen, KeyThatCannotBeStoredFailsTheOpen) {
  store->fail_set = "keyring unreachable";
  EXPECT_EQ(err("msgdb_open", {{"userId", "u1"}, {"slug", "acme"}, {"host", "h"}}), "keyring unreachable");
  EXPECT_FALSE(fs::exists(db_file()));
  EXPECT_EQ(ok("msgdb_stats")["open"], false);
}

// Files that cannot serve as this cache are deleted and the cache starts empty and encrypted.
TEST_F(MsgDbOpen, UnusableFileIsRebuiltEmpty) {
  struct Case {
    const char* name;
    std::function<void(MsgDbOpen&)> damage;
  } cases[] = {
      {"truncated", [](MsgDbOpen& t) { fs::resize_file(t.db_file(), 100); }},
      {"truncated to a page and a half", [](MsgDbOpen& t) { fs::resize_file(t.db_file(), 6144); }},
      {"garbage", [](MsgDbOpen& t) { t.write_file(t.db_file(), std::string(8192, '\x5a')); }},
      {"plain SQLite",
       [](MsgDbOpen& t) {
         fs::remove(t.db_file());
         sqlite3* db = nullptr;
         sqlite3_open(t.db_file().c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE x(a); INSERT INTO x VALUES (1);", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
      {"wrong key", [](MsgDbOpen& t) { t.store->items["msgcache.key"] = kKeyB; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ok("msgdb_wipe");
    seed();
    // Fold the log into the file so the damage hits the data itself.
    {
      sqlite3* db = raw_open("PRAGMA wal_checkpoint(TRUNCATE);");
      sqlite3_close(db);
    }
    fs::remove(db_file() + "-wal");
    fs::remove(db_file() + "-shm");
    c.damage(*this);
    open();
    EXPECT_FALSE(has_seeded_row());
    EXPECT_EQ(ok("msgdb_stats")["messages"], 0);
    ok("msgdb_upsert", {{"items", Json::array({row("m2", "c1", 1)})}});
    EXPECT_NE(read_file(db_file()).substr(0, 15), "SQLite format 3");
    start();
  }
}

TEST_F(MsgDbOpen, BusyDatabaseFailsWithoutDeletingAnything) {
  seed();
  // Another instance holds the file exclusively.
  sqlite3* other = raw_open(
      "PRAGMA locking_mode = EXCLUSIVE; BEGIN IMMEDIATE; "
      "INSERT INTO kv (k, v) VALUES ('x', 'y'); COMMIT;");
  std::string text = err("msgdb_open", {{"userId", "u1"}, {"slug", "acme"}, {"host", "acme.velmora.test"}});
  EXPECT_EQ(text, "database is locked");
  sqlite3_close(other);
  EXPECT_EQ(store->items["msgcache.key"], kKeyA);
  open();
  EXPECT_TRUE(has_seeded_row());
}

TEST_F(MsgDbOpen, PathThatCannotBeOpenedIsNotDeleted) {
  fs::create_directories(db_file() + "/inside");
  EXPECT_FALSE(err("msgdb_open", {{"userId", "u1"}, {"slug", "acme"}, {"host", "h"}}).empty());
  EXPECT_TRUE(fs::exists(db_file() + "/inside"));
  // The wipe cannot remove a non-empty directory either and says why; the key stays.
  std::string key = store->items["msgcache.key"];
  EXPECT_NE(err("msgdb_wipe").find("msgcache.db"), std::string::npos);
  EXPECT_EQ(store->items["msgcache.key"], key);
}

TEST_F(MsgDbOpen, SameOwnerTwiceDoesNothing) {
  open();
  // Nothing is read again: a second open with the store failing still succeeds.
  store->fail_get = "locked";
  open();
  EXPECT_EQ(ok("msgdb_range", {{"convId", "c1"}, {"fromSeq", 1}, {"toSeq", 0}})["contiguous"], true);
}

TEST_F(MsgDbOpen, AnotherOwnerWipesTheFirstOwnersRows) {
  seed();
  open();
  ASSERT_TRUE(has_seeded_row());
  open("u2");
  EXPECT_FALSE(has_seeded_row());
  EXPECT_EQ(ok("msgdb_stats")["messages"], 0);
  ok("msgdb_upsert", {{"items", Json::array({row("b1", "c1", 1)})}});
  // The owner key is host|slug:user: another workspace with the same user id is another owner.
  open("u2", "other");
  EXPECT_EQ(ok("msgdb_get_by_id", {{"id", "b1"}}), nullptr);
  EXPECT_EQ(store->items["msgcache.key"], kKeyA);  // the key belongs to the device, not the owner
  start();
  open("u2", "other");
  EXPECT_EQ(ok("msgdb_stats")["open"], true);
}

TEST_F(MsgDbOpen, OwnerKeyJoinsHostSlugAndUser) {
  EXPECT_EQ(velmora::msgdb::owner_key("42", "acme", "acme.velmora.test"), "acme.velmora.test|acme:42");
}

TEST_F(MsgDbOpen, StatsWhileClosedReportFilesAndKey) {
  Json s = ok("msgdb_stats");
  EXPECT_EQ(s, Json({{"open", false},
                     {"messages", 0},
                     {"conversations", 0},
                     {"dbBytes", 0},
                     {"dbExists", false},
                     {"keyExists", false}}));
  EXPECT_TRUE(fs::is_directory(root + "/data"));  // stats resolves (and creates) the data directory
  seed();
  s = ok("msgdb_stats");
  EXPECT_EQ(s["open"], false);
  EXPECT_EQ(s["dbExists"], true);
  EXPECT_EQ(s["keyExists"], true);
  EXPECT_EQ(s["dbBytes"], on_disk());
  EXPECT_GT(s["dbBytes"].get<std::uint64_t>(), 0u);

  open();
  ok("msgdb_upsert", {{"items", Json::array({row("m2", "c1", 2), row("m3", "c2", 1, "", true)})}});
  s = ok("msgdb_stats");
  EXPECT_EQ(s["open"], true);
  EXPECT_EQ(s["messages"], 3);  // deleted rows count
  EXPECT_EQ(s["conversations"], 2);
  // Until a checkpoint the new rows sit in the log, beside a file that has not grown.
  ASSERT_TRUE(fs::exists(db_file() + "-wal"));
  EXPECT_GT(fs::file_size(db_file() + "-wal"), 0u);
  EXPECT_EQ(s["dbBytes"], on_disk());
  EXPECT_GT(s["dbBytes"].get<std::uint64_t>(), fs::file_size(db_file()));

  store->fail_get = "store down";
  EXPECT_EQ(err("msgdb_stats"), "store down");
}

TEST_F(MsgDbOpen, WipeClosesAndRemovesFilesAndKeyAndRepeats) {
  seed();
  open();
  ok("msgdb_wipe");
  EXPECT_EQ(err("msgdb_gaps", {{"convId", "c1"}}), "msgdb kapalı");
  for (const char* f : {"/data/msgcache.db", "/data/msgcache.db-wal", "/data/msgcache.db-shm"})
    EXPECT_FALSE(fs::exists(root + f)) << f;
  EXPECT_FALSE(store->items.count("msgcache.key"));
  ok("msgdb_wipe");

  store->fail_remove = "keyring gone";
  EXPECT_EQ(err("msgdb_wipe"), "keyring gone");
}

TEST_F(MsgDbOpen, EveryCommandButOpenWipeAndStatsIsRefusedWhileClosed) {
  const std::pair<const char*, Json> calls[] = {
      {"msgdb_upsert", {{"items", Json::array()}}},
      {"msgdb_range", {{"convId", "c"}, {"fromSeq", 1}, {"toSeq", 0}}},
      {"msgdb_latest_page", {{"convId", "c"}, {"limit", 5}}},
      {"msgdb_search", {{"matchQ", "a"}, {"limit", 5}, {"offset", 0}}},
      {"msgdb_get_by_id", {{"id", "m"}}},
      {"msgdb_gaps", {{"convId", "c"}}},
      {"msgdb_conv_stats", {{"convId", "c"}}},
      {"msgdb_purge_conv", {{"convId", "c"}}},
      {"msgdb_set_backfill_done", {{"convId", "c"}, {"done", true}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(err(name, args), "msgdb kapalı") << name;
  EXPECT_EQ(std::string("msgdb kapalı").size(), 13u);
}

TEST_F(MsgDbOpen, CommandEndingAbnormallyInsideTheLockPoisonsEveryLaterCommand) {
  open();
  auto& state = app->state<velmora::msgdb::MsgDb>();
  try {
    std::optional<velmora::msgdb::MsgDbGuard> g;
    ASSERT_FALSE(state.lock(g));
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  const std::pair<const char*, Json> calls[] = {
      {"msgdb_open", {{"userId", "u1"}, {"slug", "acme"}, {"host", "acme.velmora.test"}}},
      {"msgdb_upsert", {{"items", Json::array()}}},
      {"msgdb_get_by_id", {{"id", "m"}}},
      {"msgdb_stats", Json::object()},
      {"msgdb_wipe", Json::object()},
  };
  for (const auto& [name, args] : calls)
    EXPECT_EQ(err(name, args), "poisoned lock: another task failed inside") << name;
  EXPECT_TRUE(fs::exists(db_file()));  // the refused wipe removed nothing
}

TEST_F(MsgDbOpen, ErrorReturnedInsideTheLockDoesNotPoison) {
  open();
  EXPECT_FALSE(err("msgdb_search", {{"matchQ", "\"unbalanced"}, {"limit", 5}, {"offset", 0}}).empty());
  EXPECT_EQ(ok("msgdb_stats")["open"], true);
}

TEST_F(MsgDbOpen, SchemaAppliedAgainKeepsRows) {
  seed();
  auto key = kKeyA;
  auto c = velmora::msgdb::open_file(db_file(), &key);
  ASSERT_TRUE(c.ok()) << c.error.text;
  auto c2 = velmora::msgdb::open_file(db_file(), &key);
  ASSERT_TRUE(c2.ok()) << c2.error.text;
  c = {};
  c2 = {};
  open();
  EXPECT_TRUE(has_seeded_row());
}

// A cache from before the full-text index skipped unchanged text: its every-update trigger gives
// way to the new one at the next open, and edits still move the index, once.
TEST_F(MsgDbOpen, EarlierUpdateTriggerIsReplacedAndEditsStillReindex) {
  seed();
  sqlite3* db = raw_open(
      "DROP TRIGGER messages_au_text;"
      "CREATE TRIGGER messages_au AFTER UPDATE ON messages BEGIN "
      "INSERT INTO messages_fts(messages_fts, rowid, body_norm) VALUES ('delete', old.rowid, old.body_norm);"
      "INSERT INTO messages_fts(rowid, body_norm) VALUES (new.rowid, new.body_norm); END;");
  sqlite3_close(db);
  open();
  auto total = [&](const char* q) {
    return ok("msgdb_search", {{"matchQ", q}, {"limit", 10}, {"offset", 0}})["total"];
  };
  ok("msgdb_upsert", {{"items", Json::array({row("m1", "c1", 1, "güle güle")})}});
  EXPECT_EQ(total("merhaba"), 0);
  EXPECT_EQ(total("güle"), 1);
  db = raw_open("");
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(
                db, "SELECT group_concat(name) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'messages_au%'",
                -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "messages_au_text");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace
}  // namespace msgdb_test

namespace msgdb_test {
namespace {

// fixtures/msgdb/earlier-build.db: eight rows (one deleted; "toplantı" in four, the three live ones
// in c1) written by an earlier build under this key. Whatever changes in the engine, its cipher
// settings or the statements, the same key must still read it, search it and write to it.
TEST(MsgDbEarlierCache, OpensSearchesAndUpdatesACacheFromAnEarlierBuild) {
  const std::string key = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  char tmpl[] = "/tmp/msgdb-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/msgcache.db";
  fs::copy_file(std::string(VELMORA_SOURCE_DIR) + "/tests/native/fixtures/msgdb/earlier-build.db", path);
  {
    auto c = velmora::msgdb::open_file(path, &key);
    ASSERT_TRUE(c.ok()) << c.error.text;
    auto n = velmora::msgdb::counts(*c.value);
    ASSERT_TRUE(n.ok()) << n.error.text;
    EXPECT_EQ(n.value->messages, 8);
    // Its full-text index takes the current merge policy in place.
    auto policy = c.value->prepare("SELECT v FROM messages_fts_config WHERE k = 'automerge'");
    ASSERT_TRUE(policy.ok()) << policy.error.text;
    ASSERT_EQ(policy.value->step(), SQLITE_ROW);
    EXPECT_EQ(policy.value->col_int(0), 16);
    policy = {};
    for (std::optional<std::string> conv : {std::optional<std::string>(), std::optional<std::string>("c1")}) {
      auto a = velmora::msgdb::search(*c.value, "toplantı", conv, 10, 0);
      auto b = velmora::msgdb::search_reference(*c.value, "toplantı", conv, 10, 0);
      ASSERT_TRUE(a.ok() && b.ok());
      EXPECT_EQ(a.value->total, 3);
      ASSERT_EQ(a.value->items.size(), b.value->items.size());
      for (std::size_t i = 0; i < a.value->items.size(); ++i) EXPECT_EQ(a.value->items[i].id, b.value->items[i].id);
    }
    velmora::msgdb::MsgRowIn edit;
    edit.id = "old0";
    edit.conv_id = "c1";
    edit.seq = 1;
    edit.sender_id = "u1";
    edit.sender_name = "Ayşe";
    edit.type = "text";
    edit.sent_at = "2026-01-01T00:00:10.000Z";
    edit.body = edit.body_norm = "sunum yarın saat onda";
    edit.wire = "w:old0:v2";
    ASSERT_EQ(velmora::msgdb::upsert(*c.value, {edit}), std::nullopt);
  }
  auto c = velmora::msgdb::open_file(path, &key);
  ASSERT_TRUE(c.ok()) << c.error.text;
  auto moved = velmora::msgdb::search(*c.value, "toplantı", std::nullopt, 10, 0);
  auto edited = velmora::msgdb::search(*c.value, "sunum", std::nullopt, 10, 0);
  ASSERT_TRUE(moved.ok() && edited.ok());
  EXPECT_EQ(moved.value->total, 2);
  ASSERT_EQ(edited.value->total, 1);
  EXPECT_EQ(edited.value->items[0].id, "old0");
  auto wire = velmora::msgdb::get_by_id(*c.value, "old0");
  ASSERT_TRUE(wire.ok());
  EXPECT_EQ(*wire.value, std::optional<std::string>("w:old0:v2"));
  c = {};
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}

// A full-text leaf is one row of messages_fts_data; it stays on its table page only while it fits
// the page's usable bytes (less the row's record header), which the encrypted page's IV and HMAC
// make smaller than a plain one's. Leaves that spill cost an overflow page on every write and read.
TEST(MsgDbFullText, LeavesFitTheirPageEncryptedOrPlain) {
  const std::string key = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  char tmpl[] = "/tmp/msgdb-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  for (const std::string* k : {&key, static_cast<const std::string*>(nullptr)}) {
    SCOPED_TRACE(k ? "encrypted" : "plain");
    const std::string path = std::string(tmpl) + (k ? "/enc.db" : "/plain.db");
    auto c = velmora::msgdb::open_file(path, k);
    ASSERT_TRUE(c.ok()) << c.error.text;
    std::vector<velmora::msgdb::MsgRowIn> rows;
    std::uint32_t r = 7;
    for (int i = 0; i < 3000; ++i) {
      velmora::msgdb::MsgRowIn m;
      m.id = "m" + std::to_string(i);
      m.conv_id = "c1";
      m.seq = i + 1;
      m.sender_id = "u1";
      m.type = "text";
      m.sent_at = "2026-01-01T00:00:00.000Z";
      for (int w = 0; w < 12; ++w) {
        r = r * 1103515245 + 12345;
        m.body += "w" + std::to_string((r >> 8) % 5000) + " ";
      }
      m.body_norm = m.body;
      m.wire = "w:" + m.id;
      rows.push_back(std::move(m));
    }
    ASSERT_EQ(velmora::msgdb::upsert(*c.value, rows), std::nullopt);
    int reserve = -1;
    ASSERT_EQ(sqlite3_file_control(c.value->raw(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve), SQLITE_OK);
    auto page = c.value->prepare("PRAGMA page_size");
    ASSERT_TRUE(page.ok() && page.value->step() == SQLITE_ROW);
    const std::int64_t usable = page.value->col_int(0) - reserve;
    auto st = c.value->prepare("SELECT max(length(block)), count(*) FROM messages_fts_data");
    ASSERT_TRUE(st.ok()) << st.error.text;
    ASSERT_EQ(st.value->step(), SQLITE_ROW);
    EXPECT_GT(st.value->col_int(1), 20);  // enough leaves to fill some
    // A table leaf holds up to usable - 35 bytes of a row; the row adds a 4-byte header.
    EXPECT_LE(st.value->col_int(0), usable - 35 - 4);
  }
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}

}  // namespace
}  // namespace msgdb_test
