// Crash safety of the message cache: a child process writes calls in a loop (batches of rows and
// purges of whole conversations) and is killed with SIGKILL at random moments. After every kill
// the file opens with the stored key without recovery, passes integrity_check, and each call is
// there whole or not at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "msgdb/dbfile.h"
#include "msgdb/queries.h"
#include "msgdb/store.h"
#include "support/test_app.h"

namespace velmora::msgdb {
namespace {

constexpr int kRowsPerCall = 25;
constexpr int kKills = 100;

// Call k: kRowsPerCall rows of conversation "c<k>", then the purge of the conversation written two
// calls before, so the file stays small. One byte goes to ack once the file is open and one after each call.
[[noreturn]] void writer(const std::string& path, const std::string& key, int first_call, int ack) {
  auto conn = open_file(path, &key);
  if (!conn.ok()) _exit(3);
  if (write(ack, "o", 1) != 1) _exit(6);
  for (int k = first_call;; ++k) {
    std::vector<MsgRowIn> rows;
    for (int i = 0; i < kRowsPerCall; ++i) {
      MsgRowIn m;
      m.conv_id = "c" + std::to_string(k);
      m.id = m.conv_id + "-" + std::to_string(i);
      m.seq = i;
      m.sender_id = "u1";
      m.type = "text";
      m.sent_at = "2026-01-01T00:00:00Z";
      m.body = "message " + std::to_string(i) + " of call " + std::to_string(k) + std::string(40, 'x');
      m.body_norm = m.body;
      m.wire = "{\"id\":\"" + m.id + "\"}";
      rows.push_back(std::move(m));
    }
    if (upsert(*conn.value, rows)) _exit(4);
    if (purge_conv(*conn.value, "c" + std::to_string(k - 2))) _exit(5);
    if (write(ack, "c", 1) != 1) _exit(6);
  }
}

std::int64_t single_int(Conn& c, const std::string& sql) {
  auto st = c.prepare(sql.c_str());
  EXPECT_TRUE(st.ok()) << st.error.text;
  if (!st.ok() || st.value->step() != SQLITE_ROW) return -1;
  return st.value->col_int(0);
}

// A killed process loses nothing the kernel holds; fsync only matters for a power cut, which this
// test does not model. So the folder may be on tmpfs, where the many checkpoints are quick.
struct ShmDir {
  ShmDir() {
    std::string tmpl = "/dev/shm/velmora-kill-XXXXXX";
    if (mkdtemp(tmpl.data())) {
      path_ = tmpl;
    } else {
      fallback = std::make_unique<test::TempDir>();
      path_ = fallback->path();
    }
  }
  ~ShmDir() {
    std::error_code ec;
    if (!fallback) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::unique_ptr<test::TempDir> fallback;
  std::string path_;
};

TEST(MsgDbKill, EveryCallSurvivesWholeOrNotAtAll) {
  ShmDir root;
  auto store = std::make_shared<platform::MemorySecretStore>();
  std::string key;
  {
    // The application creates the file and stores its key; its threads end with it, so the
    // forks below copy a single-threaded process.
    test::TestApp app(root.path(), store);
    ASSERT_FALSE(
        app.call("msgdb_open", {{"userId", "u1"}, {"slug", "acme"}, {"host", "acme.velmora.test"}}).is_error());
    auto k = load_or_create_key(*app.app);
    ASSERT_TRUE(k.ok());
    key = *k.value;
  }
  const std::string path = root.path() + "/data/" + kDbFile;

  std::mt19937 rng(20261216);
  std::uniform_int_distribution<int> calls_before_kill(0, 4);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  int next_call = 0;
  for (int kill_no = 0; kill_no < kKills; ++kill_no) {
    int ack[2];
    ASSERT_EQ(pipe(ack), 0);
    const int first = next_call;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ack[0]);
      writer(path, key, first, ack[1]);
    }
    close(ack[1]);
    // Kill at a random moment inside the writing: after a few calls, then a little later.
    int acked = -1;
    char b;
    for (int want = calls_before_kill(rng); acked < want && read(ack[0], &b, 1) == 1;) ++acked;
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << WEXITSTATUS(status);
    while (read(ack[0], &b, 1) == 1) ++acked;  // acks sent before the kill
    close(ack[0]);
    ASSERT_GE(acked, 0) << "kill " << kill_no << ": the writer never opened the file";

    auto conn = open_file(path, &key);
    ASSERT_TRUE(conn.ok()) << "kill " << kill_no << ": " << conn.error.text;
    Conn& c = *conn.value;
    {
      auto st = c.prepare("PRAGMA integrity_check");
      ASSERT_TRUE(st.ok());
      ASSERT_EQ(st.value->step(), SQLITE_ROW);
      ASSERT_EQ(st.value->col_text(0), "ok") << "kill " << kill_no;
    }
    ASSERT_EQ(single_int(c,
                         "SELECT count(*) FROM messages WHERE conv_id NOT IN "
                         "(SELECT conv_id FROM messages GROUP BY conv_id HAVING count(*) = " +
                             std::to_string(kRowsPerCall) +
                             " AND min(seq) = 0 AND max(seq) = " + std::to_string(kRowsPerCall - 1) + ")"),
              0)
        << "kill " << kill_no << ": a call is there in part";
    // The full-text index holds exactly the rows of the table.
    ASSERT_EQ(single_int(c, "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'message'"),
              single_int(c, "SELECT count(*) FROM messages"));
    // A call the writer finished is kept, unless a finished or interrupted later call purged it.
    for (int k = first; k < first + acked; ++k) {
      if (k + 2 <= first + acked) continue;  // call k + 2 has begun: it may have purged call k
      EXPECT_EQ(single_int(c, "SELECT count(*) FROM messages WHERE conv_id = 'c" + std::to_string(k) + "'"),
                kRowsPerCall)
          << "kill " << kill_no << ": finished call " << k << " was lost";
    }
    next_call = first + acked + 1000;  // past every call this writer may have begun
  }

  test::TestApp app(root.path(), store);
  ASSERT_FALSE(app.call("msgdb_open", {{"userId", "u1"}, {"slug", "acme"}, {"host", "acme.velmora.test"}}).is_error());
  auto stats = app.call("msgdb_stats");
  ASSERT_FALSE(stats.is_error());
  EXPECT_GT(stats.value()["messages"].get<std::int64_t>(), 0) << "the file was recreated instead of opened";
}

}  // namespace
}  // namespace velmora::msgdb
