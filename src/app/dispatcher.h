// The one command dispatcher: exact-name lookup, the argument reader with its fixed texts,
// synchronous commands on the main thread and asynchronous ones on the task pool.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/task_pool.h"

namespace velmora::app {

using shell::Bytes;
using shell::Json;
using shell::Reply;

// Thrown by the reader; the dispatcher turns it into the reply text. Never leaves the dispatcher.
struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads one invocation's parameters in the order a body asks for them.
class Args {
 public:
  Args(const std::string& command, const shell::Invocation& inv) : cmd_(command), inv_(inv) {}

  std::string text(const char* key) const;
  std::optional<std::string> opt_text(const char* key) const;
  std::int64_t integer(const char* key) const;
  bool boolean(const char* key) const;
  std::vector<std::string> texts(const char* key) const;
  std::vector<std::pair<std::int64_t, std::int64_t>> int_pairs(const char* key) const;
  std::map<std::string, std::string> text_map(const char* key) const;
  Bytes byte_list(const char* key) const;
  // A record or any JSON value; the caller converts it (conversion errors become argument errors).
  const Json& value(const char* key) const;
  template <typename T>
  T record(const char* key, T (*convert)(const Json&)) const {
    const Json& v = value(key);
    try {
      return convert(v);
    } catch (const std::exception& e) {
      throw mismatch(key, e.what());
    }
  }

  // Raw body of the two raw-body commands; nullopt when the call carried JSON.
  const Bytes* raw() const { return std::get_if<Bytes>(&inv_.payload); }
  const shell::Headers& headers() const { return inv_.headers; }
  const std::string& window() const { return inv_.window; }
  const std::string& command() const { return cmd_; }

  ArgError mismatch(const char* key, const std::string& what) const;

 private:
  const Json* lookup(const char* key, bool optional) const;
  const std::string& cmd_;
  const shell::Invocation& inv_;
};

struct CommandCtx {
  shell::App& app;
  Args args;
};

using SyncBody = std::function<Reply(CommandCtx&)>;
// An async body runs on the task pool; it answers through the responder when done.
using AsyncBody = std::function<void(CommandCtx&, shell::Responder, std::stop_token)>;

class Dispatcher {
 public:
  void add_sync(std::string name, SyncBody body);
  void add_async(std::string name, AsyncBody body);
  bool has(const std::string& name) const { return cmds_.count(name) != 0; }
  std::vector<std::string> names() const;

  // The shell's invoke handler: false when the name is unknown (the shell answers "not found").
  bool dispatch(shell::App& app, const shell::Invocation& inv, shell::Responder respond) const;

 private:
  struct Entry {
    SyncBody sync;
    AsyncBody async;
  };
  std::map<std::string, Entry> cmds_;
};

// The reader's description of a JSON value in mismatch texts ("integer `5`", "string \"x\"").
std::string describe_json(const Json& v);

// Runs a body and turns any escaping exception into an error reply.
Reply run_guarded(const std::function<Reply()>& fn);

}  // namespace velmora::app
