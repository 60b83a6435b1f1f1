// Dispatch of one invocation and the argument reader's texts.
#include "app/dispatcher.h"

#include <atomic>
#include <limits>
#include <memory>

namespace velmora::app {

// Strings and numbers go through dump, so a string appears JSON-quoted and escaped, while arrays
// and objects are named by kind only and their contents stay out of the error text.
std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

namespace {

std::string invalid_type(const Json& v, const char* expected) {
  return "invalid type: " + describe_json(v) + ", expected " + expected;
}

}  // namespace

ArgError Args::mismatch(const char* key, const std::string& what) const {
  return ArgError("invalid args `" + std::string(key) + "` for command `" + cmd_ + "`: " + what);
}

// A bytes payload is refused even for an optional key, and JSON that is not an object counts as
// having no keys. With optional false the result is never null, which is why the readers
// dereference it unchecked. The pointer refers into the invocation's payload and lives only as
// long as that does.
const Json* Args::lookup(const char* key, bool optional) const {
  if (std::holds_alternative<Bytes>(inv_.payload)) {
    throw ArgError("invalid args `" + std::string(key) + "` for command `" + cmd_ + "`: command " + cmd_ +
                   " expected a value for key " + key + " but the IPC call used a bytes payload");
  }
  const Json& obj = std::get<Json>(inv_.payload);
  const Json* v = nullptr;
  if (obj.is_object()) {
    auto it = obj.find(key);
    if (it != obj.end()) v = &*it;
  }
  if (!v && !optional) {
    throw ArgError("invalid args `" + std::string(key) + "` for command `" + cmd_ + "`: command " + cmd_ +
                   " missing required key " + key);
  }
  return v;
}

std::string Args::text(const char* key) const {
  const Json* v = lookup(key, false);
  if (!v->is_string()) throw mismatch(key, invalid_type(*v, "a string"));
  return v->get<std::string>();
}

// An absent key and an explicit null both give nullopt; a value of another type is still an error.
std::optional<std::string> Args::opt_text(const char* key) const {
  const Json* v = lookup(key, true);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw mismatch(key, invalid_type(*v, "a string"));
  return v->get<std::string>();
}

std::int64_t Args::integer(const char* key) const {
  const Json* v = lookup(key, false);
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw mismatch(key, "invalid value: integer `" + v->dump() + "`, expected i64");
    return static_cast<std::int64_t>(u);
  }
  throw mismatch(key, invalid_type(*v, "i64"));
}

bool Args::boolean(const char* key) const {
  const Json* v = lookup(key, false);
  if (!v->is_boolean()) throw mismatch(key, invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

// One bad element fails the whole list, and the text then describes that element, not the list.
std::vector<std::string> Args::texts(const char* key) const {
  const Json* v = lookup(key, false);
  if (!v->is_array()) throw mismatch(key, invalid_type(*v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& e : *v) {
    if (!e.is_string()) throw mismatch(key, invalid_type(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::vector<std::pair<std::int64_t, std::int64_t>> Args::int_pairs(const char* key) const {
  const Json* v = lookup(key, false);
  if (!v->is_array()) throw mismatch(key, invalid_type(*v, "a sequence"));
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& e : *v) {
    if (!e.is_array() || e.size() != 2 || !e[0].is_number_integer() || !e[1].is_number_integer())
      throw mismatch(key, invalid_type(e, "a tuple of size 2"));
    out.emplace_back(e[0].get<std::int64_t>(), e[1].get<std::int64_t>());
  }
  return out;
}

std::map<std::string, std::string> Args::text_map(const char* key) const {
  const Json* v = lookup(key, false);
  if (!v->is_object()) throw mismatch(key, invalid_type(*v, "a map"));
  std::map<std::string, std::string> out;
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (!it.value().is_string()) throw mismatch(key, invalid_type(it.value(), "a string"));
    out[it.key()] = it.value().get<std::string>();
  }
  return out;
}

// Takes bytes written as a JSON array of numbers, which is separate from a raw bytes payload;
// lookup refuses the latter.
Bytes Args::byte_list(const char* key) const {
  const Json* v = lookup(key, false);
  if (!v->is_array()) throw mismatch(key, invalid_type(*v, "a sequence"));
  Bytes out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    // A non-negative integer may be stored as signed or unsigned, so both are let through. For
    // example -1 and 1.5 stop here as a wrong type, while 256 passes and is refused by the range
    // check below.
    if (!e.is_number_unsigned() && !(e.is_number_integer() && e.get<std::int64_t>() >= 0))
      throw mismatch(key, invalid_type(e, "u8"));
    auto n = e.get<std::uint64_t>();
    if (n > 255) throw mismatch(key, "invalid value: integer `" + e.dump() + "`, expected u8");
    out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

// Returns a reference into the invocation, so it must not be kept beyond it. An explicit null is
// returned as a value; only a missing key throws.
const Json& Args::value(const char* key) const {
  return *lookup(key, false);
}

// Whatever the body throws ends here as an error reply, so a failing command does not unwind into
// the shell's invoke handler.
Reply run_guarded(const std::function<Reply()>& fn) {
  try {
    return fn();
  } catch (const ArgError& e) {
    return Reply::error(e.what());
  } catch (const std::exception& e) {
    return Reply::error(e.what());
  } catch (...) {
    return Reply::error("unknown failure");
  }
}

// Each entry has one of its two bodies set, and dispatch tells the kinds apart by whether sync is
// filled. Adding a name again replaces the whole entry, even one of the other kind.
void Dispatcher::add_sync(std::string name, SyncBody body) {
  cmds_[std::move(name)] = Entry{std::move(body), {}};
}

void Dispatcher::add_async(std::string name, AsyncBody body) {
  cmds_[std::move(name)] = Entry{{}, std::move(body)};
}

// The names come out sorted, because the map is ordered, not in registration order.
std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  for (const auto& [k, _] : cmds_) out.push_back(k);
  return out;
}

bool Dispatcher::dispatch(shell::App& app, const shell::Invocation& inv, shell::Responder respond) const {
  auto it = cmds_.find(inv.command);
  // The responder is left uncalled for an unknown name, so the caller can still give its own
  // answer.
  if (it == cmds_.end()) return false;
  const Entry& e = it->second;
  if (e.sync) {
    // Capturing by reference is fine here because run_guarded finishes the body before respond is
    // called, all within this call.
    respond(run_guarded([&] {
      CommandCtx ctx{app, Args(inv.command, inv)};
      return e.sync(ctx);
    }));
    return true;
  }
  // The body is copied so that the queued task does not depend on the map entry, or on the
  // dispatcher, still being there when it runs.
  auto body = e.async;
  // The task owns copies of the invocation and responder, since the caller's may be gone by then,
  // but holds the application by reference, so the application must outlive the task pool's work.
  auto task = [&app, body, inv, respond](std::stop_token st) {
    // The responder must be called exactly once, also when the body throws.
    auto once = std::make_shared<std::atomic<bool>>(false);
    // Copies of this responder share one flag, and the atomic exchange lets the first call win
    // from whichever thread. A body that answers and then throws therefore keeps its first answer.
    // The flag only drops extra replies: a body that returns normally must have arranged its own
    // answer.
    shell::Responder guarded = [respond, once](Reply r) {
      if (!once->exchange(true)) respond(std::move(r));
    };
    try {
      // Args keeps references to the name and the invocation, so it is built here from the task's
      // own copies. The context ends when the body returns; work that answers later may keep the
      // responder, but not the context.
      CommandCtx ctx{app, Args(inv.command, inv)};
      body(ctx, guarded, st);
    } catch (const std::exception& ex) {
      guarded(Reply::error(ex.what()));
    } catch (...) {
      guarded(Reply::error("unknown failure"));
    }
  };
  app.task_pool().spawn(std::move(task));
  return true;
}

}  // namespace velmora::app
