/*
 * Binds command names to the storage helpers and turns their results into replies: an error text
 * becomes an error reply, an absent value null. Settings are read and written as one whole text,
 * and no handler here looks inside it.
 */
#include "storage/settings.h"

#include <filesystem>
#include <system_error>

#include "storage/files.h"
#include "storage/secrets.h"

namespace velmora::storage {

using app::CommandCtx;
using app::Dispatcher;
using app::Reply;

namespace fs = std::filesystem;

PathResult settings_path(shell::App& app) {
  PathResult data = data_dir(app);
  if (!data.path) return data;
  return {(fs::path(*data.path) / "settings.json").string(), {}};
}

namespace {

// For commands with nothing to return: no error text means success, answered with null.
Reply done(const std::optional<std::string>& err) {
  return err ? Reply::error(*err) : Reply::null();
}

}  // namespace

void register_settings_commands(Dispatcher& d) {
  d.add_sync("secret_get", [](CommandCtx& c) {
    std::string key = c.args.text("key");
    platform::SecretRead r = secret_read(c.app, key);
    if (r.error) return Reply::error(*r.error);
    return r.value ? Reply::json(*r.value) : Reply::null();
  });
  d.add_sync("secret_set", [](CommandCtx& c) {
    std::string key = c.args.text("key");
    std::string value = c.args.text("value");
    return done(secret_write(c.app, key, value));
  });
  d.add_sync("secret_delete", [](CommandCtx& c) {
    std::string key = c.args.text("key");
    return done(secret_remove(c.app, key));
  });
  d.add_sync("settings_get", [](CommandCtx& c) {
    PathResult p = settings_path(c.app);
    if (!p.path) return Reply::error(p.error);
    TextRead r = read_text_file(*p.path);
    if (r.error) return Reply::error(*r.error);
    // Until settings are first saved there is no file, which answers null and not an error.
    return r.text ? Reply::json(*r.text) : Reply::null();
  });
  d.add_sync("settings_set", [](CommandCtx& c) {
    std::string value = c.args.text("value");
    PathResult p = settings_path(c.app);
    if (!p.path) return Reply::error(p.error);
    // The text goes to settings.tmp and is renamed over settings.json only after fsync, so a
    // failed write keeps the old settings.
    return done(write_atomic(*p.path, value));
  });
}

}  // namespace velmora::storage
