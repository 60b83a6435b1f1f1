// The cache's file layer gathers the log's appends: a write of the log that fails fails the call
// that made it (nothing of it stays, every call before it does), and the cache goes on taking
// calls; calls far larger than what is gathered at once come back whole after a reopen.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "msgdb/dbfile.h"
#include "msgdb/queries.h"
#include "msgdb_integrity.h"
#include "support/test_app.h"

namespace {

std::atomic<bool> g_fail_log_writes{false};

bool is_log(int fd) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  std::string path(target, static_cast<std::size_t>(n));
  return path.size() > 4 && path.compare(path.size() - 4, 4, "-wal") == 0;
}

// Fails a write of the log while armed, as on a full disk.
bool refused(int fd) {
  if (!g_fail_log_writes.load() || !is_log(fd)) return false;
  errno = ENOSPC;
  return true;
}

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);

}  // namespace

// The system layer writes with pwrite or pwrite64; both are covered.
extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  static auto real = reinterpret_cast<Pwrite>(dlsym(RTLD_NEXT, "pwrite"));
  return refused(fd) ? -1 : real(fd, buf, n, off);
}
extern "C" ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) {
  static auto real = reinterpret_cast<Pwrite>(dlsym(RTLD_NEXT, "pwrite64"));
  return refused(fd) ? -1 : real(fd, buf, n, off);
}

namespace velmora::msgdb {
namespace {

namespace fs = std::filesystem;

const std::string kKey(64, 'b');

// Call k: `rows` rows of conversation "c<k>", each with the word "call<k>" and a wire of
// `wire_bytes`.
std::vector<MsgRowIn> call(int k, int rows, std::size_t wire_bytes) {
  std::vector<MsgRowIn> out;
  for (int i = 0; i < rows; ++i) {
    MsgRowIn m;
    m.id = "m" + std::to_string(k) + "-" + std::to_string(i);
    m.conv_id = "c" + std::to_string(k);
    m.seq = i + 1;
    m.sender_id = "u1";
    m.type = "text";
    m.sent_at = "2026-01-01T00:00:00.000Z";
    m.body = m.body_norm = "call" + std::to_string(k) + " satır " + std::to_string(i);
    m.wire = std::string(wire_bytes, 'w');
    out.push_back(std::move(m));
  }
  return out;
}

std::int64_t hits(Conn& c, int k) {
  auto r = search(c, "call" + std::to_string(k), std::nullopt, 10, 0);
  EXPECT_TRUE(r.ok()) << r.error.text;
  return r.ok() ? r.value->total : -1;
}

class MsgDbLogLayer : public ::testing::Test {
 protected:
  void TearDown() override { g_fail_log_writes = false; }
  test::TempDir folder;
  const std::string root = folder.path();
  const std::string path = root + "/msgcache.db";
};

TEST_F(MsgDbLogLayer, AFailedLogWriteFailsItsCallAndLosesNoEarlierOne) {
  {
    auto conn = open_file(path, &kKey);
    ASSERT_TRUE(conn.ok()) << conn.error.text;
    Conn& c = *conn.value;
    ASSERT_EQ(upsert(c, call(1, 50, 300)), std::nullopt);
    g_fail_log_writes = true;
    EXPECT_NE(upsert(c, call(2, 50, 300)), std::nullopt) << "a call whose log write failed reported success";
    g_fail_log_writes = false;
    EXPECT_EQ(hits(c, 1), 50);
    EXPECT_EQ(hits(c, 2), 0);
    ASSERT_EQ(upsert(c, call(3, 50, 300)), std::nullopt);
    EXPECT_EQ(hits(c, 3), 50);
  }
  auto conn = open_file(path, &kKey);
  ASSERT_TRUE(conn.ok()) << conn.error.text;
  EXPECT_EQ(msgdb_test::integrity_of(*conn.value), "ok");
  EXPECT_EQ(hits(*conn.value, 1), 50);
  EXPECT_EQ(hits(*conn.value, 2), 0);
  EXPECT_EQ(hits(*conn.value, 3), 50);
}

// Calls of many times what is gathered at once, and of a single row, in turn; every one is there
// after the connection closes (its log copied back) and after a reopen that reads the log as left
// by a connection that never copied it back.
TEST_F(MsgDbLogLayer, CallsOfEverySizeComeBackWhole) {
  const struct {
    int rows;
    std::size_t wire;
  } sizes[] = {{400, 2000}, {1, 10}, {200, 40000}, {3, 100}, {1000, 500}};
  {
    auto conn = open_file(path, &kKey);
    ASSERT_TRUE(conn.ok()) << conn.error.text;
    for (int k = 0; k < 5; ++k) ASSERT_EQ(upsert(*conn.value, call(k, sizes[k].rows, sizes[k].wire)), std::nullopt);
    // Left as a crash would leave it: the log not copied back, the file not closed.
    const std::string copy = root + "/copy.db";
    fs::copy_file(path, copy);
    fs::copy_file(path + "-wal", copy + "-wal");
    auto again = open_file(copy, &kKey);
    ASSERT_TRUE(again.ok()) << again.error.text;
    EXPECT_EQ(msgdb_test::integrity_of(*again.value), "ok");
    for (int k = 0; k < 5; ++k) EXPECT_EQ(hits(*again.value, k), sizes[k].rows) << "call " << k;
  }
  auto conn = open_file(path, &kKey);
  ASSERT_TRUE(conn.ok()) << conn.error.text;
  EXPECT_EQ(msgdb_test::integrity_of(*conn.value), "ok");
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(hits(*conn.value, k), sizes[k].rows) << "call " << k;
    auto wires = range(*conn.value, "c" + std::to_string(k), 1, sizes[k].rows);
    ASSERT_TRUE(wires.ok());
    EXPECT_TRUE(wires.value->contiguous);
    ASSERT_EQ(wires.value->wires.size(), static_cast<std::size_t>(sizes[k].rows));
    EXPECT_EQ(wires.value->wires.back(), std::string(sizes[k].wire, 'w'));
  }
}

}  // namespace
}  // namespace velmora::msgdb
