/*
 * Serves the front end's settings text and named secrets as commands. Reads distinguish three
 * outcomes: the value, null when nothing is stored, and an error text. Settings pass through
 * settings_path and then a whole-file read or an atomic write, and their content is not parsed
 * here.
 */
#include "lib/settings_cmds.h"

#include <filesystem>
#include <system_error>

#include "lib/secrets.h"
#include "lib/text_files.h"

namespace velmora::lib {

namespace fs = std::filesystem;

SettingsPath settings_path(shell::App& app) {
  std::string data = app.data_dir();
  // Checked first, because an empty base would make the joined path relative to the working
  // directory.
  if (data.empty()) return {std::nullopt, "uygulama veri dizini bulunamadı"};
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) return {std::nullopt, ec.message()};
  return {(fs::path(data) / "settings.json").string(), {}};
}

namespace {

// Write helpers report success as nullopt, which becomes a null reply; a text becomes the error.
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
    SettingsPath p = settings_path(c.app);
    if (!p.path) return Reply::error(p.error);
    TextRead r = read_text_file(*p.path);
    if (r.error) return Reply::error(*r.error);
    // A file that does not exist yet gives null, so a first start is not an error.
    return r.text ? Reply::json(*r.text) : Reply::null();
  });
  d.add_sync("settings_set", [](CommandCtx& c) {
    std::string value = c.args.text("value");
    SettingsPath p = settings_path(c.app);
    if (!p.path) return Reply::error(p.error);
    return done(write_atomic(*p.path, value));
  });
}

}  // namespace velmora::lib
