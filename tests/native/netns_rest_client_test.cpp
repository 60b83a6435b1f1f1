// The front end's session store and REST client through the real bridge: this test hosts the
// application (headless backend, real commands: api_fetch on libcurl, host pins with their file,
// secrets) and runs tests/workspace/rest-client.test.mjs in Node as its pages. The script sends
// one JSON line per command on its fd 4 and reads the answers on its fd 3; "__restart" starts the
// application again over the same folders and secret store, as after a quit. Needs the private
// test network (tests/netns/run), like every netns_ test.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/builder.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "platform/fakes.h"
#include "platform/secret_store.h"
#include "shell/headless/headless_app.h"
#include "support/test_app.h"

extern char** environ;

using namespace velmora;
using shell::Json;

namespace {

std::unique_ptr<shell::headless::HeadlessApp> start_app(const std::string& root,
                                                        std::shared_ptr<platform::MemorySecretStore> secrets) {
  static platform::fakes::FakeDesktop desktop;
  app::BuildOptions opts;
  opts.secret_store = std::move(secrets);
  opts.desktop = desktop.desktop();
  opts.run_setup = true;  // the set-up step restores the session pin from its file
  opts.start_watchdog = false;
  auto app = std::make_unique<shell::headless::HeadlessApp>(app::make_builder(opts),
                                                            config::build_context(config::embedded_assets()), root);
  if (auto err = app->start()) throw std::runtime_error(*err);
  return app;
}

std::string base64(const std::vector<std::uint8_t>& data) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    std::uint32_t n = data[i] << 16;
    if (i + 1 < data.size()) n |= data[i + 1] << 8;
    if (i + 2 < data.size()) n |= data[i + 2];
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += i + 1 < data.size() ? table[(n >> 6) & 63] : '=';
    out += i + 2 < data.size() ? table[n & 63] : '=';
  }
  return out;
}

// Answers go back from whichever thread finishes the command.
class AnswerPipe {
 public:
  explicit AnswerPipe(int fd) : fd_(fd) {}
  void send(const Json& answer) {
    std::string line = answer.dump() + "\n";
    std::lock_guard lk(mu_);
    for (std::size_t off = 0; off < line.size();) {
      ssize_t n = ::write(fd_, line.data() + off, line.size() - off);
      if (n <= 0) return;  // the script is gone; its exit status tells the story
      off += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::mutex mu_;
};

shell::Responder responder_for(const std::shared_ptr<AnswerPipe>& pipe, const Json& id) {
  return [pipe, id](shell::Reply r) {
    if (r.is_error()) return pipe->send({{"id", id}, {"ok", false}, {"error", r.error_text()}});
    if (r.is_bytes()) return pipe->send({{"id", id}, {"ok", true}, {"bytes", base64(r.data())}});
    pipe->send({{"id", id}, {"ok", true}, {"json", r.value()}});
  };
}

// Runs one script of tests/workspace as the pages of an application hosted here.
void run_pages_script(const std::string& name) {
  signal(SIGPIPE, SIG_IGN);
  test::TempDir dir;
  auto secrets = std::make_shared<platform::MemorySecretStore>();
  auto app = start_app(dir.path(), secrets);
  if (app->invoke("main", "api_fetch_cancel", Json{{"cancelId", "probe"}}).is_error())
    GTEST_SKIP() << "this build has no HTTPS bridge commands";

  int to_script[2], from_script[2];
  ASSERT_EQ(pipe(to_script), 0);
  ASSERT_EQ(pipe(from_script), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_script[0], 3);
  posix_spawn_file_actions_adddup2(&actions, from_script[1], 4);
  for (int fd : {to_script[0], to_script[1], from_script[0], from_script[1]})
    if (fd != 3 && fd != 4) posix_spawn_file_actions_addclose(&actions, fd);
  posix_spawn_file_actions_addchdir_np(&actions, VELMORA_SOURCE_DIR);

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.emplace_back("VELMORA_BRIDGE_FDS=3,4");
  std::vector<char*> env;
  for (auto& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  std::string script = std::string(VELMORA_SOURCE_DIR) + "/tests/workspace/" + name;
  std::vector<char*> argv = {const_cast<char*>("node"), script.data(), nullptr};

  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(to_script[0]);
  close(from_script[1]);
  auto answers = std::make_shared<AnswerPipe>(to_script[1]);

  std::string buffer;
  int status = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  bool open = true;
  while (true) {
    if (open) {
      pollfd p{from_script[0], POLLIN, 0};
      if (poll(&p, 1, 5) > 0) {
        char chunk[65536];
        ssize_t n = read(from_script[0], chunk, sizeof chunk);
        if (n <= 0) {
          open = false;
        } else {
          buffer.append(chunk, static_cast<std::size_t>(n));
        }
      }
    } else {
      usleep(5000);
    }
    for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
      Json call = Json::parse(buffer.substr(0, nl));
      buffer.erase(0, nl + 1);
      const std::string cmd = call.value("cmd", "");
      if (cmd == "__restart") {
        app.reset();
        app = start_app(dir.path(), secrets);
        answers->send({{"id", call["id"]}, {"ok", true}, {"json", nullptr}});
        continue;
      }
      shell::Invocation inv;
      inv.command = cmd;
      inv.payload = call.contains("args") && call["args"].is_object() ? call["args"] : Json::object();
      inv.window = "main";
      app->core().handle(inv, true, responder_for(answers, call["id"]));
    }
    app->pump();
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the script did not finish in time";
      break;
    }
  }
  close(to_script[1]);
  close(from_script[0]);
  ASSERT_TRUE(WIFEXITED(status)) << "script ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 0) << name << " failed (its report is above)";
}

TEST(RestClientOverBridge, FrontEndScenariosAgainstTheWorkspaceServer) {
  run_pages_script("rest-client.test.mjs");
}

// The main store with the real message cache (SQLCipher) under it.
TEST(RestClientOverBridge, MainStoreScenariosAgainstTheWorkspaceServer) {
  run_pages_script("store-client.test.mjs");
}

}  // namespace
