// msgdb_upsert's row reader: the items value as the page sends it, through the command (record
// reader, the in-place row table, the full-text triggers) on an open encrypted cache. A call that
// succeeds leaves each id with its last item's wire; a call that fails leaves every id as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/builder.h"
#include "config/app_config.h"
#include "platform/secret_store.h"
#include "shell/headless/headless_app.h"
#include "shell/json_args.h"

using velmora::shell::Json;
using velmora::shell::Reply;
using velmora::shell::headless::HeadlessApp;

namespace {

std::string root;

HeadlessApp& app() {
  static std::unique_ptr<HeadlessApp> a = [] {
    root = (std::filesystem::temp_directory_path() / ("fuzz-msgdb-" + std::to_string(getpid()))).string();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    velmora::app::BuildOptions opts;
    opts.secret_store = std::make_shared<velmora::platform::MemorySecretStore>();
    opts.run_setup = false;
    auto h = std::make_unique<HeadlessApp>(velmora::app::make_builder(opts),
                                           velmora::config::build_context(velmora::config::embedded_assets()), root);
    if (h->start()) std::abort();
    Reply r = h->invoke("main", "msgdb_open", Json{{"userId", "u1"}, {"slug", "acme"}, {"host", "acme.velmora.test"}});
    if (r.is_error()) std::abort();
    // Registered before the application's own clean-up, so it runs after the cache is closed.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    });
    return h;
  }();
  return *a;
}

// The stored wire of id, or nullopt when absent or deleted.
std::optional<std::string> stored(const std::string& id) {
  Reply r = app().invoke("main", "msgdb_get_by_id", Json{{"id", id}});
  if (r.is_error()) std::abort();
  if (r.value().is_null()) return std::nullopt;
  return r.value().get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto items = velmora::shell::parse_json_args(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!items) return 0;

  // What each item's id holds before the call, and what the call asks it to hold.
  std::map<std::string, std::optional<std::string>> before, wanted;
  if (items->is_array()) {
    for (const Json& item : *items) {
      if (!item.is_object()) continue;
      auto id = item.find("id");
      if (id == item.end() || !id->is_string()) continue;
      std::string key = id->get<std::string>();
      if (!before.count(key)) before[key] = stored(key);
      auto wire = item.find("wire");
      auto del = item.find("deleted");
      bool deleted = del != item.end() && del->is_boolean() && del->get<bool>();
      wanted[key] =
          wire != item.end() && wire->is_string() && !deleted ? std::optional(wire->get<std::string>()) : std::nullopt;
    }
  }

  Reply r = app().invoke("main", "msgdb_upsert", Json{{"items", *items}});
  const auto& expect = r.is_error() ? before : wanted;
  for (const auto& [id, wire] : expect)
    if (stored(id) != wire) std::abort();
  return 0;
}
