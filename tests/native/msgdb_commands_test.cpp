// The message cache's commands on an open database: upsert with its all-or-nothing transaction,
// ranges, the latest page, search with its clamps, gaps, per-conversation stats and flags, purge,
// and the dispatcher's argument errors.
#include "msgdb/msgdb.h"
#include "msgdb/queries.h"
#include "msgdb_fixture.h"
#include "msgdb_integrity.h"

#include <unordered_set>

namespace msgdb_test {
namespace {

// Most helpers go through the commands, as a caller of the cache would. The others take the lock
// and work on the Conn itself, to compare with the reference search or to look at the indexes.
class MsgDbCommands : public MsgDbFixture {
 protected:
  void SetUp() override {
    // The override replaces the base version, so it has to be called by hand before the database
    // is opened.
    MsgDbFixture::SetUp();
    open();
  }
  // All rows of one put travel in a single msgdb_upsert and so share its transaction. Use separate
  // puts where a test needs separate writes.
  void put(std::initializer_list<Json> rows) {
    Json items = Json::array();
    for (const Json& r : rows) items.push_back(r);
    ok("msgdb_upsert", {{"items", items}});
  }
  Json range(const char* conv, std::int64_t from, std::int64_t to) {
    return ok("msgdb_range", {{"convId", conv}, {"fromSeq", from}, {"toSeq", to}});
  }
  // The conversation has three forms: none() leaves convId out of the arguments, nullptr sends an
  // explicit null, and a string filters by that conversation.
  Json search(const std::string& q, Json conv, std::int64_t limit, std::int64_t offset = 0) {
    Json args = {{"matchQ", q}, {"limit", limit}, {"offset", offset}};
    if (!conv.is_discarded()) args["convId"] = conv;
    return ok("msgdb_search", args);
  }
  // A discarded value can be told apart from JSON null, which the tests need to send as an
  // argument in its own right.
  static Json none() { return Json(Json::value_t::discarded); }
  // Works on a Conn, so the caller must already hold the guard. A direct_max of 100000 or 0 puts
  // the tests' match counts below or above the limit, which makes search take one way or the
  // other. A failed ASSERT leaves only this helper, not the calling test.
  static void expect_same_as_reference(velmora::msgdb::Conn& conn, const std::string& q,
                                       const std::optional<std::string>& conv, std::int64_t limit, std::int64_t offset,
                                       std::size_t direct_max) {
    auto a = velmora::msgdb::search(conn, q, conv, limit, offset, direct_max);
    auto b = velmora::msgdb::search_reference(conn, q, conv, limit, offset);
    ASSERT_TRUE(a.ok()) << a.error.text;
    ASSERT_TRUE(b.ok()) << b.error.text;
    EXPECT_EQ(a.value->total, b.value->total);
    std::vector<std::string> ia, ib;
    // The lists are compared in order, so rows with equal times must also come out in the same
    // order as in the reference.
    for (const auto& h : a.value->items) ia.push_back(h.id + "@" + h.sent_at);
    for (const auto& h : b.value->items) ib.push_back(h.id + "@" + h.sent_at);
    EXPECT_EQ(ia, ib);
  }
  std::vector<std::string> hit_ids(const Json& out) {
    std::vector<std::string> ids;
    for (const auto& h : out["items"]) ids.push_back(h["id"]);
    return ids;
  }
  // Every index agrees with the table (the deletion flag's partial index among them), and the
  // connection's set of deleted rowids, if loaded, is what that index holds.
  void expect_consistent() {
    // Takes the lock itself, so tests that hold a guard reset it before they call this.
    std::optional<velmora::msgdb::MsgDbGuard> g;
    ASSERT_FALSE(app->state<velmora::msgdb::MsgDb>().lock(g));
    velmora::msgdb::Conn& conn = g->db()->conn;
    EXPECT_EQ(integrity_of(conn), "ok");
    if (!conn.deleted_rowids) return;
    // INDEXED BY makes SQLite use this index or fail to prepare, so the rowids come from the index
    // and not from a scan of the table.
    auto st = conn.prepare("SELECT rowid FROM messages INDEXED BY idx_messages_deleted WHERE deleted != 0");
    ASSERT_TRUE(st.ok()) << st.error.text;
    std::unordered_set<std::int64_t> indexed;
    while (st.value->step() == SQLITE_ROW) indexed.insert(st.value->col_int(0));
    EXPECT_EQ(indexed, *conn.deleted_rowids);
  }
  // Runs SQL on the cache's own connection, as a test's back door.
  void exec(const char* sql) {
    std::optional<velmora::msgdb::MsgDbGuard> g;
    ASSERT_FALSE(app->state<velmora::msgdb::MsgDb>().lock(g));
    // A true result means that the statement failed. The guard is released on return, so commands
    // can follow at once.
    ASSERT_FALSE(g->db()->conn.exec(sql));
  }
};

TEST_F(MsgDbCommands, UpsertUpdatesEverythingButIdAndConversation) {
  put({row("m1", "c1", 1, "eski metin")});
  // Same id, but another conversation, seq, body, sender name and wire. Of these only the
  // conversation must be ignored: the row is found at seq 7 of c1, and c2 stays empty.
  Json moved = row("m1", "c2", 7, "yeni metin");
  moved["senderName"] = nullptr;
  moved["wire"] = "w:m1:v2";
  put({moved});
  EXPECT_EQ(range("c1", 7, 7), Json({{"contiguous", true}, {"wires", {"w:m1:v2"}}}));
  EXPECT_EQ(ok("msgdb_conv_stats", {{"convId", "c2"}})["count"], 0);
  EXPECT_EQ(search("eski", none(), 10)["total"], 0);  // the old body left the index
  Json hits = search("yeni", none(), 10);
  ASSERT_EQ(hits["total"], 1);
  // The whole hit is compared, so the null senderName must have been stored as null, and convId
  // must still be the first one.
  EXPECT_EQ(hits["items"][0], Json({{"id", "m1"},
                                    {"convId", "c1"},
                                    {"seq", 7},
                                    {"senderId", "s1"},
                                    {"senderName", nullptr},
                                    {"type", "text"},
                                    {"sentAt", moved["sentAt"]},
                                    {"body", "yeni metin"}}));
  ok("msgdb_upsert", {{"items", Json::array()}});  // an empty list is an empty transaction
}

// Writes that leave the text alone (the same row again, a new wire, a deletion and its undoing)
// keep exactly one index entry; each step's search answers as the reference statements.
TEST_F(MsgDbCommands, UpsertsThatKeepTheTextKeepOneIndexEntry) {
  // Both rows hold "ortak", but only m1, the row that the steps rewrite, holds "kelime".
  put({row("m1", "c1", 1, "ortak kelime"), row("m2", "c1", 2, "ortak söz")});
  Json rewired = row("m1", "c1", 1, "ortak kelime");
  rewired["wire"] = "w:m1:reacted";
  const struct {
    const char* what;
    Json item;
    std::int64_t total;
    const char* wire;
  } steps[] = {
      {"sent again as it is", row("m1", "c1", 1, "ortak kelime"), 2, "w:m1"},
      {"only the wire changes", rewired, 2, "w:m1:reacted"},
      {"deleted", row("m1", "c1", 1, "ortak kelime", true), 1, nullptr},
      {"deletion undone", row("m1", "c1", 1, "ortak kelime"), 2, "w:m1"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    put({s.item});
    EXPECT_EQ(search("ortak", none(), 10)["total"], s.total);
    // m2 matches "ortak" in all steps but never "kelime", so this total is one lower: 1 while m1
    // is visible, 0 while it is deleted.
    EXPECT_EQ(search("kelime", none(), 10)["total"], s.total - 1);
    Json wire = ok("msgdb_get_by_id", {{"id", "m1"}});
    EXPECT_EQ(wire, s.wire ? Json(s.wire) : Json(nullptr));
    // Taken only after the commands of this step, and released at the end of the iteration, before
    // the next put.
    std::optional<velmora::msgdb::MsgDbGuard> g;
    ASSERT_FALSE(app->state<velmora::msgdb::MsgDb>().lock(g));
    for (std::size_t direct_max : {std::size_t{100000}, std::size_t{0}})
      expect_same_as_reference(g->db()->conn, "ortak", std::nullopt, 10, 0, direct_max);
  }
}

// One call is applied in list order: a later item with the same id updates the row the earlier
// one wrote, and the index keeps only the last body.
TEST_F(MsgDbCommands, UpsertSameIdTwiceInOneCallKeepsTheLastItem) {
  // The second item for m1 names c2, but the row already exists by then, so it stays in c1 and
  // only moves from seq 1 to 2.
  Json second = row("m1", "c2", 2, "ikinci");
  second["wire"] = "w:m1:v2";
  put({row("m1", "c1", 1, "birinci"), row("m2", "c1", 3, "birinci"), second});
  // m1 at 2 and m2 at 3 fill the range. Had the first item won, seq 2 would be missing and the
  // range not contiguous.
  EXPECT_EQ(range("c1", 2, 3), Json({{"contiguous", true}, {"wires", {"w:m1:v2", "w:m2"}}}));
  EXPECT_EQ(ok("msgdb_conv_stats", {{"convId", "c2"}})["count"], 0);
  EXPECT_EQ(hit_ids(search("birinci", none(), 10)), std::vector<std::string>({"m2"}));
  EXPECT_EQ(hit_ids(search("ikinci", none(), 10)), std::vector<std::string>({"m1"}));
}

// Edits and deletions in place (same seq and time) go through a narrower statement than moves;
// mixed for one id in one call, in either order, or edited twice, the last item still decides the
// row, its index entries and its deleted flag.
TEST_F(MsgDbCommands, UpsertEditMixedWithMoveOrDeletionKeepsTheLastItem) {
  // Both items of a case go into one call, on top of m1 at seq 1 with the text "ilk". The last
  // three fields are the state expected afterwards.
  const struct {
    const char* what;
    Json first, second;
    std::int64_t seq;
    const char* word;  // the text left in the index
    bool deleted;
  } cases[] = {
      {"moved, then edited back in place", row("m1", "c1", 5, "taşındı"), row("m1", "c1", 1, "döndü"), 1, "döndü",
       false},
      {"edited, then moved", row("m1", "c1", 1, "düzeltildi"), row("m1", "c1", 5, "taşındı"), 5, "taşındı", false},
      {"deleted, then undone with an edit", row("m1", "c1", 1, "silindi", true), row("m1", "c1", 1, "alındı"), 1,
       "alındı", false},
      {"edited, then deleted", row("m1", "c1", 1, "alındı"), row("m1", "c1", 1, "silindi", true), 1, "silindi", true},
      // Both items through the narrower statement alone, which must still leave the second.
      {"edited twice in place", row("m1", "c1", 1, "düzeltildi"), row("m1", "c1", 1, "alındı"), 1, "alındı", false},
      {"moved, then deleted in place", row("m1", "c1", 5, "taşındı"), row("m1", "c1", 5, "silindi", true), 5, "silindi",
       true},
      {"deleted, then moved", row("m1", "c1", 1, "silindi", true), row("m1", "c1", 5, "taşındı"), 5, "taşındı", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // This also resets m1 between cases: the upsert puts back its seq and text and clears the
    // deleted flag that the previous case may have left.
    put({row("m1", "c1", 1, "ilk"), row("m2", "c1", 2, "ilk")});
    // Load the connection's set of deleted rowids, so the call must keep it right.
    {
      std::optional<velmora::msgdb::MsgDbGuard> g;
      ASSERT_FALSE(app->state<velmora::msgdb::MsgDb>().lock(g));
      expect_same_as_reference(g->db()->conn, "ilk", std::nullopt, 10, 0, 0);
    }
    put({k.first, k.second});
    // Holds for the deleted cases too, since a range still returns the wire of a deleted message.
    EXPECT_EQ(range("c1", k.seq, k.seq), Json({{"contiguous", true}, {"wires", {"w:m1"}}}));
    EXPECT_EQ(ok("msgdb_get_by_id", {{"id", "m1"}}), k.deleted ? Json(nullptr) : Json("w:m1"));
    // Only m2 still has the starting text; m1 has lost it in all the cases.
    EXPECT_EQ(search("ilk", none(), 10)["total"], 1);
    EXPECT_EQ(search(k.word, none(), 10)["total"], k.deleted ? 0 : 1);
    // Goes through the words of all cases, not just this one, because the same row is used again
    // and an entry left by an earlier case would show here.
    for (const char* gone : {"taşındı", "döndü", "düzeltildi", "silindi", "alındı"}) {
      if (std::string(gone) == k.word) continue;
      EXPECT_EQ(search(gone, none(), 10)["total"], 0) << gone;
    }
    std::optional<velmora::msgdb::MsgDbGuard> g;
    ASSERT_FALSE(app->state<velmora::msgdb::MsgDb>().lock(g));
    for (const char* q : {"ilk", k.word})
      for (std::size_t direct_max : {std::size_t{100000}, std::size_t{0}})
        expect_same_as_reference(g->db()->conn, q, std::nullopt, 10, 0, direct_max);
    // expect_consistent takes the lock itself, so the guard has to go first.
    g.reset();
    expect_consistent();
  }
}

TEST_F(MsgDbCommands, UpsertFailingItemRollsBackTheWholeCall) {
  // RAISE(ABORT) undoes only the failing statement and leaves the transaction open, with the
  // earlier items still in it. It is therefore the command's own rollback that is tested here.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN new.id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  put({row("m0", "c1", 1, "kalır")});
  // The failing item comes third, after a new row and an edit of an existing one, so both kinds of
  // write have to be undone.
  EXPECT_EQ(err("msgdb_upsert", {{"items", Json::array({row("m1", "c1", 2), row("m0", "c1", 1, "değişti"),
                                                        row("bad", "c1", 3), row("m4", "c1", 4)})}}),
            "refused by test");
  // Only m0 is left, and the next two searches show that it has its old text back in the index.
  EXPECT_EQ(ok("msgdb_conv_stats", {{"convId", "c1"}})["count"], 1);
  EXPECT_EQ(search("kalır", none(), 5)["total"], 1);
  EXPECT_EQ(search("değişti", none(), 5)["total"], 0);
  put({row("m5", "c1", 5)});  // the connection is usable again: no transaction left open
  EXPECT_EQ(ok("msgdb_conv_stats", {{"convId", "c1"}})["count"], 2);
}

TEST_F(MsgDbCommands, UpsertItemWithAMissingOrMistypedFieldIsAnArgumentError) {
  // A missing wire and a seq sent as text are refused, while a missing senderName is accepted and
  // stored as null.
  Json no_wire = row("m2", "c1", 2);
  no_wire.erase("wire");
  Json seq_text = row("m3", "c1", 3);
  seq_text["seq"] = "3";
  Json no_name = row("m4", "c1", 4, "isimsiz");
  no_name.erase("senderName");
  no_name["extra"] = 1;  // unknown keys are ignored
  for (const Json& bad : {no_wire, seq_text}) {
    // The valid m1 stands before the bad item, so the lookup after the loop can show that nothing
    // was written.
    std::string text = err("msgdb_upsert", {{"items", Json::array({row("m1", "c1", 1), bad})}});
    // rfind with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(text.rfind("invalid args `items` for command `msgdb_upsert`: ", 0), 0u) << text;
  }
  EXPECT_EQ(ok("msgdb_get_by_id", {{"id", "m1"}}), nullptr);
  put({no_name});
  EXPECT_EQ(search("isimsiz", none(), 1)["items"][0]["senderName"], nullptr);
}

TEST_F(MsgDbCommands, RangeIsContiguousOnlyWhenEverySeqIsPresent) {
  // With from above to the range is empty, so nothing can be missing from it, even in a
  // conversation without rows.
  EXPECT_EQ(range("empty", 5, 4), Json({{"contiguous", true}, {"wires", Json::array()}}));
  put({row("a3", "c1", 3), row("a5", "c1", 5), row("b5", "c2", 5), row("b6", "c2", 6), row("b7", "c2", 7),
       row("b7x", "c2", 7), row("b9", "c2", 9)});
  const Json not_contiguous = {{"contiguous", false}, {"wires", Json::array()}};
  // Seq 4 is missing. The answer then holds no wires at all, not the two that were found.
  EXPECT_EQ(range("c1", 3, 5), not_contiguous);
  // Four rows cover three seqs, because 7 occurs twice. Repeats must not break contiguity, and
  // both wires are returned.
  EXPECT_EQ(range("c2", 5, 7), Json({{"contiguous", true}, {"wires", {"w:b5", "w:b6", "w:b7", "w:b7x"}}}));
  // Seq 8 is missing, yet there are five rows for a width of five, since 7 is repeated. Counting
  // rows instead of distinct seqs would wrongly call this contiguous.
  EXPECT_EQ(range("c2", 5, 9), not_contiguous);
  EXPECT_EQ(range("c2", INT64_MIN, INT64_MAX), not_contiguous);  // the width does not fit in 64 bits
}

TEST_F(MsgDbCommands, LatestPageIsTheNewestContiguousRun) {
  put({row("m6", "c1", 6), row("m7", "c1", 7), row("m9", "c1", 9), row("m10", "c1", 10), row("d1", "c2", 1),
       row("d2", "c2", 2), row("d2x", "c2", 2), row("d3", "c2", 3)});
  auto page = [&](const char* conv, std::int64_t limit) {
    return ok("msgdb_latest_page", {{"convId", conv}, {"limit", limit}});
  };
  // A limit of zero or less gives an empty page, not an error.
  EXPECT_EQ(page("c1", 0), Json::array());
  EXPECT_EQ(page("c1", -3), Json::array());
  // The limit would allow all four rows, but the missing seq 8 ends the run at 9. The page is in
  // ascending order.
  EXPECT_EQ(page("c1", 4), Json({"w:m9", "w:m10"}));
  EXPECT_EQ(page("c1", 1), Json({"w:m10"}));
  // Below d3 one row with seq 2 is taken. The other is not one lower, so neither it nor d1 is
  // returned, although the limit leaves room.
  EXPECT_EQ(page("c2", 10), Json({"w:d2x", "w:d3"}));  // a repeated seq ends the run
  EXPECT_EQ(page("none", 10), Json::array());
}

TEST_F(MsgDbCommands, DeletedMessageIsHiddenFromSearchAndGetByIdButNotFromRanges) {
  put({row("m1", "c1", 1, "gizli rapor", true), row("m2", "c1", 2, "açık rapor")});
  Json hits = search("rapor", none(), 10);
  EXPECT_EQ(hits["total"], 1);
  EXPECT_EQ(hit_ids(hits), std::vector<std::string>{"m2"});
  // A deleted message and an unknown id give the same answer, null.
  EXPECT_EQ(ok("msgdb_get_by_id", {{"id", "m1"}}), nullptr);
  EXPECT_EQ(ok("msgdb_get_by_id", {{"id", "m2"}}), "w:m2");
  EXPECT_EQ(ok("msgdb_get_by_id", {{"id", "nope"}}), nullptr);
  // The deleted row still fills its seq. If it were left out, 1 to 2 would no longer be
  // contiguous.
  EXPECT_EQ(range("c1", 1, 2)["wires"], Json({"w:m1", "w:m2"}));
  EXPECT_EQ(ok("msgdb_latest_page", {{"convId", "c1"}, {"limit", 5}}), Json({"w:m1", "w:m2"}));
}

TEST_F(MsgDbCommands, SearchClampsLimitAndOffsetAndCountsEveryMatch) {
  Json items = Json::array();
  for (int i = 0; i < 250; ++i) {
    char sent[32];
    // One second per row gives 250 different times, so m249 is the newest. Zero padding keeps the
    // order of the text the same as the order in time.
    std::snprintf(sent, sizeof sent, "2026-01-01T00:%02d:%02dZ", i / 60, i % 60);
    items.push_back(row("m" + std::to_string(i), i % 2 ? "c1" : "c2", i, "toplantı notu", false, sent));
  }
  ok("msgdb_upsert", {{"items", items}});
  // The limit is held between 1 and 200 and a negative offset counts as 0: 500 gives 200 hits, 0
  // and -7 give one. Offset 248 leaves two of the 250, m1 and m0.
  struct Case {
    std::int64_t limit, offset;
    std::size_t hits;
    const char* first;
  } cases[] = {{500, 0, 200, "m249"}, {0, 0, 1, "m249"}, {-7, 0, 1, "m249"},
               {3, -5, 3, "m249"},    {3, 248, 2, "m1"}, {10, 1000, 0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << " offset " << c.offset);
    Json out = search("toplantı", none(), c.limit, c.offset);
    // The total ignores the page, so it stays 250 even when the offset lies past the end.
    EXPECT_EQ(out["total"], 250);
    ASSERT_EQ(out["items"].size(), c.hits);
    if (c.first) {
      EXPECT_EQ(out["items"][0]["id"], c.first);  // newest first
    }
  }
  // The odd numbers went to c1, 125 of them, which is below the cap of 200, so all come back.
  Json in_c1 = search("toplantı", "c1", 500);
  EXPECT_EQ(in_c1["total"], 125);
  EXPECT_EQ(in_c1["items"].size(), 125u);
  EXPECT_EQ(search("toplantı", nullptr, 5)["total"], 250);  // null is no filter
  std::string text = err("msgdb_search", {{"matchQ", "a"}, {"convId", 5}, {"limit", 1}, {"offset", 0}});
  EXPECT_EQ(text.rfind("invalid args `convId` for command `msgdb_search`: ", 0), 0u) << text;
}

TEST_F(MsgDbCommands, SearchFoldsDiacriticsAndTakesFts5Syntax) {
  put({row("m1", "c1", 1, "müşteri toplantısı yarın"), row("m2", "c1", 2, "şirket müşterileri"),
       row("m3", "c1", 3, "çay molası")});
  // Only m1 has the whole word; "müşterileri" in m2 is another token and needs the prefix form on
  // the next line.
  EXPECT_EQ(search("musteri", none(), 10)["total"], 1);
  EXPECT_EQ(search("musteri*", none(), 10)["total"], 2);
  EXPECT_EQ(search("cay", none(), 10)["total"], 1);
  // The prefix matches "müşteri", "müşterileri" and "molası", so all three rows count.
  EXPECT_EQ(search("m*", none(), 10)["total"], 3);
  // Terms side by side must all match, and only m2 has both words.
  EXPECT_EQ(search("musteri* sirket*", none(), 10)["total"], 1);
  EXPECT_EQ(search("\"musteri toplantısı\"", none(), 10)["total"], 1);
  // AND is an operator in FTS5 and has nothing to join here. The syntax error must reach the
  // caller and not turn into an empty result.
  EXPECT_FALSE(err("msgdb_search", {{"matchQ", "AND"}, {"limit", 5}, {"offset", 0}}).empty());
}

// The search runs as one pass over the matches; it must answer as the count and page statements.
TEST_F(MsgDbCommands, SearchAnswersAsTheCountAndPageStatements) {
  Json items = Json::array();
  const char* words[] = {"rapor", "proje", "toplantı", "müşteri", "teklif"};
  for (int i = 0; i < 400; ++i) {
    // Row 7 becomes "toplantı proje not0". When both indexes pick the same word, as in row 0, it
    // stands twice in one body and must still count as one match.
    std::string body = std::string(words[i % 5]) + " " + words[(i / 5) % 5] + " not" + std::to_string(i % 7);
    char sent[32];
    // 400 rows share 120 times, so three or four rows have the same one and the order among equals
    // is tested. Row 7 gets 259 % 120, that is 19 seconds.
    std::snprintf(sent, sizeof sent, "2026-01-01T00:%02d:%02dZ", (i * 37 % 120) / 60,
                  (i * 37 % 120) % 60);  // equal times too
    items.push_back(row("m" + std::to_string(i), "c" + std::to_string(i % 3), i, body, i % 11 == 0, sent));
  }
  ok("msgdb_upsert", {{"items", items}});
  std::optional<velmora::msgdb::MsgDbGuard> g;
  ASSERT_FALSE(app->state<velmora::msgdb::MsgDb>().lock(g));
  velmora::msgdb::Conn& conn = g->db()->conn;
  // The queries cover one word, a prefix, two words together, a word with a digit and one without
  // matches. The pages include one that starts past the end.
  for (const char* q : {"rapor", "p*", "proje rapor", "not3", "yok"})
    for (std::optional<std::string> conv : {std::optional<std::string>(), std::optional<std::string>("c1")})
      for (auto [limit, offset] : {std::pair{200, 0}, {7, 0}, {7, 13}, {50, 150}, {5, 1000}})
        for (std::size_t direct_max : {std::size_t{100000}, std::size_t{0}}) {
          SCOPED_TRACE(testing::Message() << q << " conv " << conv.value_or("-") << " " << limit << "/" << offset
                                          << (direct_max ? " row by row" : " by the time index"));
          expect_same_as_reference(conn, q, conv, limit, offset, direct_max);
        }
}

// Above the direct limit the count leans on the connection's set of deleted rowids: every write
// must keep it right, and a rolled-back write must not touch it.
TEST_F(MsgDbCommands, DeletedRowidsFollowEveryWrite) {
  Json items = Json::array();
  for (int i = 0; i < 60; ++i) items.push_back(row("m" + std::to_string(i), i < 30 ? "c1" : "c2", i, "ortak kelime"));
  ok("msgdb_upsert", {{"items", items}});
  // Uses a direct limit of 0, so that the total depends on the set of deleted rowids, and then
  // compares that set with the index.
  auto check = [&](std::int64_t expected_total) {
    std::optional<velmora::msgdb::MsgDbGuard> g;
    ASSERT_FALSE(app->state<velmora::msgdb::MsgDb>().lock(g));
    for (std::optional<std::string> conv : {std::optional<std::string>(), std::optional<std::string>("c2")})
      expect_same_as_reference(g->db()->conn, "ortak", conv, 200, 0, 0);
    auto r = velmora::msgdb::search(g->db()->conn, "ortak", std::nullopt, 10, 0, 0);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value->total, expected_total);
    g.reset();
    expect_consistent();
  };
  check(60);  // reads the set
  put({row("m3", "c1", 3, "ortak kelime", true), row("m40", "c2", 40, "ortak kelime", true)});
  check(58);
  // Undoing the deletion of m3 must take its rowid out of the set again, which leaves only m40
  // hidden: 60 - 1 = 59.
  put({row("m3", "c1", 3, "ortak kelime", false)});
  check(59);
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN new.id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  // m5 is marked as deleted before the bad item fails. If its rowid stayed in the set after the
  // rollback, the next total would be 58.
  err("msgdb_upsert", {{"items", Json::array({row("m5", "c1", 5, "ortak kelime", true), row("bad", "c1", 99)})}});
  check(59);
  // Removes the 30 rows of c2, the deleted m40 among them, so its rowid must leave the set as
  // well.
  ok("msgdb_purge_conv", {{"convId", "c2"}});
  put({row("n1", "c3", 1, "ortak kelime")});  // may take a purged row's rowid
  // The 30 rows of c1 and n1. Had m40's rowid stayed in the set and been given to n1, the new row
  // would be taken for deleted and the total would be 30.
  check(31);
}

TEST_F(MsgDbCommands, GapsLieBetweenTheLowestAndHighestCachedSeq) {
  EXPECT_EQ(ok("msgdb_gaps", {{"convId", "c1"}}), Json::array());
  put({row("m1", "c1", 1), row("m2", "c1", 2), row("m5", "c1", 5), row("m9", "c1", 9), row("x4", "c2", 4)});
  // The cached seqs are 1, 2, 5 and 9, so the gaps are 3 to 4 and 6 to 8, both ends included. x4
  // belongs to c2 and does not fill seq 4 here.
  EXPECT_EQ(ok("msgdb_gaps", {{"convId", "c1"}}), Json({{3, 4}, {6, 8}}));
  // A single row at 4 has no gap: the seqs below the lowest cached one are not reported.
  EXPECT_EQ(ok("msgdb_gaps", {{"convId", "c2"}}), Json::array());
}

TEST_F(MsgDbCommands, ConvStatsFlagsAndPurge) {
  // Without rows the lowest and highest seq are null, not 0, which could be taken for a real seq.
  const Json empty = {{"minSeq", nullptr}, {"maxSeq", nullptr}, {"count", 0}, {"backfillDone", false}};
  EXPECT_EQ(ok("msgdb_conv_stats", {{"convId", "c1"}}), empty);
  put({row("m3", "c1", 3, "silinecek"), row("m8", "c1", 8), row("k1", "c2", 1, "kalacak")});
  ok("msgdb_set_backfill_done", {{"convId", "c1"}, {"done", true}});
  ok("msgdb_set_backfill_done", {{"convId", "c2"}, {"done", true}});
  // The count is the number of rows, 2, and not the width of the span from 3 to 8.
  EXPECT_EQ(ok("msgdb_conv_stats", {{"convId", "c1"}}),
            Json({{"minSeq", 3}, {"maxSeq", 8}, {"count", 2}, {"backfillDone", true}}));
  ok("msgdb_set_backfill_done", {{"convId", "c2"}, {"done", false}});
  EXPECT_EQ(ok("msgdb_conv_stats", {{"convId", "c2"}})["backfillDone"], false);

  ok("msgdb_purge_conv", {{"convId", "c1"}});
  // Equal to the state before any write, so the purge has cleared the backfill flag along with the
  // rows.
  EXPECT_EQ(ok("msgdb_conv_stats", {{"convId", "c1"}}), empty);
  EXPECT_EQ(search("silinecek", none(), 5)["total"], 0);
  EXPECT_EQ(search("kalacak", none(), 5)["total"], 1);
}

TEST_F(MsgDbCommands, ArgumentErrorsComeFromTheDispatcherBeforeTheBodyRuns) {
  EXPECT_EQ(err("msgdb_range", {{"convId", "c1"}, {"fromSeq", 1}}),
            "invalid args `toSeq` for command `msgdb_range`: command msgdb_range missing required key toSeq");
  EXPECT_NE(err("msgdb_set_backfill_done", {{"convId", "c1"}, {"done", "yes"}})
                .rfind("invalid args `done` for command `msgdb_set_backfill_done`: ", 0),
            std::string::npos);
  // The refused call must not have set the flag.
  EXPECT_EQ(ok("msgdb_conv_stats", {{"convId", "c1"}})["backfillDone"], false);
  // Even while closed, a bad call is refused for its arguments first.
  ok("msgdb_wipe");
  EXPECT_EQ(err("msgdb_get_by_id"),
            "invalid args `id` for command `msgdb_get_by_id`: command msgdb_get_by_id missing required key id");
  EXPECT_EQ(err("msgdb_rangex"), "Command msgdb_rangex not found");
  // Command names are case-sensitive: valid arguments do not help a name in capitals.
  EXPECT_EQ(err("MSGDB_RANGE", {{"convId", "c1"}, {"fromSeq", 1}, {"toSeq", 2}}), "Command MSGDB_RANGE not found");
}

}  // namespace
}  // namespace msgdb_test
