/*
 * Keeps the desktop entry that starts the program at login: writes it, removes it, and renews its
 * path when the executable has moved. The file is the only state, so an AutostartAgent is built
 * afresh for each use. reconcile_autostart compares the path recorded on the Exec line with the
 * running executable's, and rewrites an enabled entry only if the latter lies in a lasting place.
 * The plugin commands give pages the same agent's query, enable and disable.
 */
#include "desktop/autostart.h"

#include "config/app_config.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::desktop {

using app::CommandCtx;
using app::Dispatcher;
using app::Reply;

namespace fs = std::filesystem;

namespace {

bool starts_with(const std::string& s, const std::string& p) {
  return s.rfind(p, 0) == 0;
}

// nullopt means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::optional<std::string> write_file(const std::string& path, const std::string& text) {
  std::error_code ec;
  // The error is not checked here: if the directory is missing, opening the file below fails and
  // reports it.
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return "cannot write " + path;
  out << text;
  // Flushing before the second check brings out write errors, such as a full disk, that buffering
  // would hide until the destructor.
  out.flush();
  if (!out) return "cannot write " + path;
  return std::nullopt;
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::optional<std::string> stable_exe_path(const std::string& exe, const std::string& tmp) {
  if (exe.empty()) return std::nullopt;
  // Trailing slashes go, so "/tmp/" becomes "/tmp". A bare "/" becomes empty and is skipped below,
  // as it would otherwise match every absolute path.
  std::string t = tmp;
  while (!t.empty() && t.back() == '/') t.pop_back();
  if (!t.empty() && starts_with(exe, t)) return std::nullopt;
  // Removable media and AppImage-style mounts do not last past the session.
  for (const char* mount : {"/media/", "/run/media/", "/mnt/"})
    if (starts_with(exe, mount)) return std::nullopt;
  // Searched anywhere in the path, since such a mount can lie outside the temporary directory.
  if (exe.find("/.mount_") != std::string::npos) return std::nullopt;
  return exe;
}

std::optional<std::string> stable_current_exe() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  fs::path canon = fs::canonical(p, ec);
  // If the target cannot be resolved, the link's own text is used.
  std::string exe = ec ? p.string() : canon.string();
  const char* tmpdir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return stable_exe_path(exe, tmpdir && *tmpdir ? tmpdir : "/tmp");
}

// Quotes a path for the Exec line, where a bare % would begin a field code and so is doubled:
// /opt/50%/a$b becomes "/opt/50%%/a\$b". recorded_path undoes this, so the two must change
// together.
std::string exec_value(const std::string& path) {
  std::string out = "\"";
  for (char ch : path) {
    if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') out += '\\';
    if (ch == '%') out += '%';
    out += ch;
  }
  return out + "\"";
}

// Returns the program path from the first Exec line, without arguments. An empty value or an
// unclosed quote gives nullopt, which reconcile_autostart treats as a path that needs rewriting.
std::optional<std::string> recorded_path(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string l = trim(line);
    if (!starts_with(l, "Exec=")) continue;
    std::string v = trim(l.substr(5));
    if (v.empty()) return std::nullopt;
    std::string out;
    if (v[0] == '"') {
      bool closed = false;
      for (std::size_t i = 1; i < v.size(); ++i) {
        // Tested before the closing quote, so an escaped quote joins the path instead of ending
        // it.
        if (v[i] == '\\' && i + 1 < v.size()) {
          out += v[++i];
        } else if (v[i] == '%' && i + 1 < v.size() && v[i + 1] == '%') {
          out += '%';
          ++i;
        } else if (v[i] == '"') {
          closed = true;
          break;
        } else {
          out += v[i];
        }
      }
      if (!closed) return std::nullopt;
    } else {
      // An unquoted value ends at the first space: "/usr/bin/app --hidden" gives "/usr/bin/app".
      out = v.substr(0, v.find(' '));
    }
    out = trim(out);
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::optional<bool> AutostartAgent::is_enabled(std::string&) {
  std::error_code ec;
  // The file's presence alone means enabled. A failed lookup reads as false, so the result always
  // holds a value.
  return fs::exists(file(), ec);
}

std::optional<std::string> AutostartAgent::enable(const std::string& exe) {
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + product_ + "\nComment=" + product_ +
                     " startup script\nExec=" + exec_value(exe) + "\nStartupNotify=false\nTerminal=false\n";
  return write_file(file(), text);
}

std::optional<std::string> AutostartAgent::disable() {
  std::error_code ec;
  // Removing a file that is not there is no error, so disabling twice succeeds.
  fs::remove(file(), ec);
  if (ec) return ec.message();
  return std::nullopt;
}

void reconcile_autostart(AutostartAgent& agent, const std::optional<std::string>& stable) {
  if (!stable) return;  // an unstable place is never written into the entry
  std::string err;
  auto enabled = agent.is_enabled(err);
  if (!enabled || !*enabled) return;
  // Must be read before disable() removes the file, as this copy is the only way back if the new
  // entry cannot be written.
  auto old = read_file(agent.file());
  if (old) {
    auto rec = recorded_path(*old);
    if (rec && *rec == *stable) return;
  }
  (void)agent.disable();
  if (auto e = agent.enable(*stable)) {
    std::fprintf(stderr,
                 "[autostart] yol tazeleme d\u00fc\u015ft\u00fc (%s); eski kay\u0131t geri yaz\u0131l\u0131yor\n",
                 e->c_str());
    if (old) (void)write_file(agent.file(), *old);
  }
}

void reconcile_autostart(shell::App& app) {
  AutostartAgent agent(app.config_dir(), app.context().config.product_name);
  reconcile_autostart(agent, stable_current_exe());
}

void register_autostart_commands(Dispatcher& d) {
  d.add_sync("autostart_path_stable", [](CommandCtx&) { return Reply::json(stable_current_exe().has_value()); });
}

void install_autostart_plugin(shell::plugins::Table& plugin) {
  // Captures nothing and is copied into each handler, since the handlers run after this function
  // has returned.
  auto agent_of = [](shell::App& app) { return AutostartAgent(app.config_dir(), app.context().config.product_name); };
  plugin.add("is_enabled", [agent_of](shell::App& app, const shell::Invocation&, shell::Responder& r) {
    auto agent = agent_of(app);
    std::string err;
    auto on = agent.is_enabled(err);
    r(on ? shell::Reply::json(*on) : shell::Reply::error(err));
  });
  plugin.add("enable", [agent_of](shell::App& app, const shell::Invocation&, shell::Responder& r) {
    auto agent = agent_of(app);
    std::error_code ec;
    // Resolved to the real file, because /proc/self/exe names whichever process reads it and would
    // be useless inside the entry.
    fs::path exe = fs::canonical("/proc/self/exe", ec);
    if (ec) return r(shell::Reply::error(ec.message()));
    auto err = agent.enable(exe.string());
    r(err ? shell::Reply::error(*err) : shell::Reply::null());
  });
  plugin.add("disable", [agent_of](shell::App& app, const shell::Invocation&, shell::Responder& r) {
    auto agent = agent_of(app);
    auto err = agent.disable();
    r(err ? shell::Reply::error(*err) : shell::Reply::null());
  });
}

}  // namespace velmora::desktop
