// The message cache's write-ahead log: copied back into the file only now and then, yet flushed to
// disk at least every thousand pages as the default checkpoint did, so a power cut loses no more
// than it used to; across copies and restarts of the log every committed call stays.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "msgdb/dbfile.h"
#include "msgdb/queries.h"

namespace {

std::atomic<int> g_wal_syncs{0};
std::atomic<int> g_db_syncs{0};

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Counts the flushes of the log and of the file, then flushes as usual.
extern "C" int fsync(int fd) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n > 0) {
    std::string path(target, static_cast<std::size_t>(n));
    if (ends_with(path, "/msgcache.db-wal")) ++g_wal_syncs;
    if (ends_with(path, "/msgcache.db")) ++g_db_syncs;
  }
  using Fn = int (*)(int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

namespace velmora::msgdb {
namespace {

namespace fs = std::filesystem;

const std::string kKey(64, 'a');
constexpr int kCalls = 90;
constexpr int kRowsPerCall = 200;
// The most pages a call may leave in the log before it reaches the disk: the default checkpoint's.
constexpr int kMostUnflushed = 1000;

std::vector<MsgRowIn> call_rows(int k) {
  std::vector<MsgRowIn> rows;
  for (int i = 0; i < kRowsPerCall; ++i) {
    MsgRowIn m;
    m.conv_id = "c" + std::to_string(k % 7);
    m.id = "m" + std::to_string(k) + "-" + std::to_string(i);
    m.seq = k * kRowsPerCall + i;
    m.sender_id = "u1";
    m.type = "text";
    m.sent_at = "2026-01-01T00:00:00.000Z";
    for (int w = 0; w < 60; ++w) m.body += "w" + std::to_string((k * 31 + i * 7 + w) % 5000) + " ";
    m.body_norm = m.body;
    m.wire = std::string(1500, 'x');
    rows.push_back(std::move(m));
  }
  return rows;
}

// Pages written to the log by this connection so far.
int frames_written(Conn& c) {
  int cur = 0, hi = 0;
  sqlite3_db_status(c.raw(), SQLITE_DBSTATUS_CACHE_WRITE, &cur, &hi, 0);
  return cur;
}

TEST(MsgDbWal, LogReachesTheDiskAsOftenAsBeforeAndEveryCallSurvivesItsCopies) {
  char tmpl[] = "/tmp/msgdb-wal-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  const std::string path = root + "/msgcache.db";
  {
    auto conn = open_file(path, &kKey);
    ASSERT_TRUE(conn.ok()) << conn.error.text;
    Conn& c = *conn.value;
    int flushed_at = frames_written(c);
    int syncs = g_wal_syncs.load();
    for (int k = 0; k < kCalls; ++k) {
      ASSERT_EQ(upsert(c, call_rows(k)), std::nullopt) << "call " << k;
      int frames = frames_written(c);
      if (g_wal_syncs.load() != syncs) {
        syncs = g_wal_syncs.load();
        flushed_at = frames;
      }
      ASSERT_LT(frames - flushed_at, kMostUnflushed) << "call " << k << ": pages committed but not on disk";
    }
    // The log was copied back (the file flushed) and started over instead of growing with every call.
    EXPECT_GT(g_db_syncs.load(), 0);
    EXPECT_GT(frames_written(c), 10000) << "too few pages written to reach a copy";
    struct stat sb {};
    ASSERT_EQ(::stat((path + "-wal").c_str(), &sb), 0);
    EXPECT_LT(sb.st_size, static_cast<off_t>(frames_written(c)) * 4096 / 2);
  }
  auto conn = open_file(path, &kKey);
  ASSERT_TRUE(conn.ok()) << conn.error.text;
  auto n = counts(*conn.value);
  ASSERT_TRUE(n.ok()) << n.error.text;
  EXPECT_EQ(n.value->messages, kCalls * kRowsPerCall);
  auto found = search(*conn.value, "w17", std::nullopt, 200, 0);
  ASSERT_TRUE(found.ok()) << found.error.text;
  auto want = search_reference(*conn.value, "w17", std::nullopt, 200, 0);
  ASSERT_TRUE(want.ok()) << want.error.text;
  EXPECT_GT(found.value->total, 0);
  EXPECT_EQ(found.value->total, want.value->total);
  conn.value->close();
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace velmora::msgdb
