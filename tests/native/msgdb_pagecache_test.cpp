// The page cache layer passes a truncation on only when it can drop something: on its own, a
// truncation drops every page at or past its limit, parked ones too, and is skipped only when
// there are none; in use, calls whose splits park pages, a call that grew the file and was
// rolled back, and a reopen leave a cache that answers from the file as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgdb/dbfile.h"
#include "msgdb/pagecache.h"
#include "msgdb/queries.h"
#include "msgdb_integrity.h"
#include "support/test_app.h"

namespace velmora::msgdb {
namespace {

const std::string kKey(64, 'c');

// `rows` rows of conversation `conv` with seqs from `first`; each with the word `word` and a wire
// large enough that a call splits many pages and grows the file.
std::vector<MsgRowIn> rows(const std::string& conv, int first, int rows, const std::string& word) {
  std::vector<MsgRowIn> out;
  for (int i = 0; i < rows; ++i) {
    MsgRowIn m;
    m.id = conv + "-" + std::to_string(first + i);
    m.conv_id = conv;
    m.seq = first + i;
    m.sender_id = "u" + std::to_string(i % 9);
    m.type = "text";
    m.sent_at = "2026-01-01T00:00:" + std::to_string(10 + i % 50) + ".000Z";
    m.body = m.body_norm = word + " " + std::to_string(i * 7919 % 10007) + " satır";
    m.wire = std::string(700 + i % 300, static_cast<char>('a' + i % 26));
    out.push_back(std::move(m));
  }
  return out;
}

void expect_cache(Conn& c, std::int64_t a_rows, std::int64_t c_rows) {
  EXPECT_EQ(msgdb_test::integrity_of(c), "ok");
  for (auto [word, n] : {std::pair<const char*, std::int64_t>{"birinci", a_rows}, {"ikinci", 0}, {"üçüncü", c_rows}}) {
    auto r = search(c, word, std::nullopt, 10, 0);
    ASSERT_TRUE(r.ok()) << r.error.text;
    EXPECT_EQ(r.value->total, n) << word;
  }
  auto n = counts(c);
  ASSERT_TRUE(n.ok()) << n.error.text;
  EXPECT_EQ(n.value->messages, a_rows + c_rows);
  if (c_rows > 0) {
    auto got = range(c, "cC", 1, c_rows);
    ASSERT_TRUE(got.ok()) << got.error.text;
    EXPECT_TRUE(got.value->contiguous);
    ASSERT_EQ(got.value->wires.size(), static_cast<std::size_t>(c_rows));
    EXPECT_EQ(got.value->wires.back(), rows("cC", 1, static_cast<int>(c_rows), "üçüncü").back().wire);
  }
}

TEST(MsgDbPageCache, ATruncationDropsEveryPageAtOrPastItsLimit) {
  install_page_cache();
  ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
  const sqlite3_pcache_methods2* m = page_cache_layer();
  ASSERT_NE(m, nullptr) << "the layer is not in place";
  constexpr unsigned kParking = 0x40000000 / 4096 + 1;
  const struct {
    const char* what;
    std::vector<unsigned> cached;  // fetched with create
    bool park;                     // page 3 parked (split under way)
    unsigned limit;
    bool skipped;
  } cases[] = {
      {"all below the limit", {1, 2, 3}, false, 4, true},
      {"one at the limit", {1, 2, 3, 4}, false, 4, false},
      {"one far past it", {1, 2, 900}, false, 4, false},
      {"one parked", {1, 2, 3}, true, 4, false},
      {"everything", {1, 2}, false, 0, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    sqlite3_pcache* c = m->xCreate(4096, 64, 1);
    ASSERT_NE(c, nullptr);
    m->xCachesize(c, 100);
    for (unsigned key : k.cached) {
      sqlite3_pcache_page* p = m->xFetch(c, key, 2);
      ASSERT_NE(p, nullptr);
      if (k.park && key == 3) {
        m->xRekey(c, p, 3, kParking);
        m->xUnpin(c, p, 0);
        continue;
      }
      m->xUnpin(c, p, 0);
    }
    unsigned long before = skipped_truncations();
    m->xTruncate(c, k.limit);
    EXPECT_EQ(skipped_truncations() - before, k.skipped ? 1u : 0u);
    for (unsigned key : k.cached) {
      unsigned at = k.park && key == 3 ? kParking : key;
      sqlite3_pcache_page* p = m->xFetch(c, at, 0);
      EXPECT_EQ(p != nullptr, at < k.limit) << "page " << at;
      if (p) m->xUnpin(c, p, 0);
    }
    // A page moved back from parking to a number past the limit counts as handed out there.
    if (k.park) {
      sqlite3_pcache_page* p = m->xFetch(c, 5, 2);
      ASSERT_NE(p, nullptr);
      m->xRekey(c, p, 5, kParking);
      m->xRekey(c, p, kParking, 7);
      m->xUnpin(c, p, 0);
      m->xTruncate(c, 6);
      EXPECT_EQ(m->xFetch(c, 7, 0), nullptr);
    }
    m->xDestroy(c);
  }
}

TEST(MsgDbPageCache, CallsRollbacksAndReopensReadTheFileAsItIs) {
  test::TempDir folder;
  const std::string path = folder.path() + "/msgcache.db";
  {
    auto conn = open_file(path, &kKey);
    ASSERT_TRUE(conn.ok()) << conn.error.text;
    Conn& c = *conn.value;
    const unsigned long skipped = skipped_truncations();
    for (int k = 0; k < 10; ++k) ASSERT_EQ(upsert(c, rows("cA", 1 + k * 200, 200, "birinci")), std::nullopt);
    EXPECT_GT(skipped_truncations(), skipped) << "the layer is not in place";
    // A call that grows the file by thousands of pages, then fails on its last row: every page it
    // added must leave the cache with the rollback.
    ASSERT_EQ(c.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON messages WHEN new.id = 'bad' "
                     "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"),
              std::nullopt);
    auto doomed = rows("cB", 1, 3000, "ikinci");
    doomed.back().id = "bad";
    EXPECT_NE(upsert(c, doomed), std::nullopt);
    ASSERT_EQ(c.exec("DROP TRIGGER temp.refuse"), std::nullopt);
    expect_cache(c, 2000, 0);
    // The same pages taken again by another call.
    ASSERT_EQ(upsert(c, rows("cC", 1, 3000, "üçüncü")), std::nullopt);
    expect_cache(c, 2000, 3000);
  }
  auto conn = open_file(path, &kKey);
  ASSERT_TRUE(conn.ok()) << conn.error.text;
  expect_cache(*conn.value, 2000, 3000);
}

}  // namespace
}  // namespace velmora::msgdb
