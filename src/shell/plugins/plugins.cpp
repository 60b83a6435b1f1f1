/*
 * Carries out the commands of the shell plugins and keeps window frames across runs. An invoke
 * returns true once it has taken a command and false for one it does not know. Window frames are
 * read from their JSON file on first use, held in a map under a mutex, and written back in full on
 * each record.
 */
#include "shell/plugins/plugins.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::shell::plugins {

namespace {
// Null when the payload is not a JSON object or lacks the key. The pointer leads into inv, so it
// must not be kept longer than inv.
const Json* arg(const Invocation& inv, const char* key) {
  const Json* obj = std::get_if<Json>(&inv.payload);
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}
}  // namespace

bool Opener::invoke(App& app, const std::string& cmd, const Invocation& inv, Responder& respond) {
  if (cmd == "open_url") {
    const Json* url = arg(inv, "url");  // presence and scope checked by the shell core
    if (!app.open_uri(url->get<std::string>())) {
      respond(Reply::error("Failed to open url " + url->get<std::string>()));
    } else {
      respond(Reply::null());
    }
    return true;
  }
  // Without a reveal function set by the product, the command counts as unknown.
  if (cmd == "reveal_item_in_dir" && reveal) {
    reveal(app, inv, respond);
    return true;
  }
  return false;
}

// The script takes left clicks on links meant for a new window (target _blank, Ctrl or Shift) and
// posts their address to the open_url command above. Other clicks, and schemes not in its list,
// are left to the page.
std::string Opener::init_script() const {
  if (!intercept_) return {};
  // Runs after every other click handler (window, bubble phase) so a cancelled click stays the page's.
  return R"JS((function(){
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var el = e.target;
    while (el && !(el.tagName === 'A' && el.href)) el = el.parentElement;
    if (!el) return;
    if (!(el.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(el.href, location.href); } catch (_) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    fetch('velmora-app://localhost/__ipc/' + encodeURIComponent('plugin:opener|open_url'), {
      method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify({url: url.href})
    }).catch(function () {});
  });
})();)JS";
}

bool Process::invoke(App& app, const std::string& cmd, const Invocation&, Responder& respond) {
  if (cmd != "restart") return false;
  // The answer goes out before the app is told to exit, and the restart is requested first so that
  // it is already noted when exit is called.
  respond(Reply::null());
  app.request_restart();
  app.exit(0);
  return true;
}

bool Table::invoke(App& app, const std::string& cmd, const Invocation& inv, Responder& respond) {
  auto it = handlers_.find(cmd);
  if (it == handlers_.end()) return false;
  it->second(app, inv, respond);
  return true;
}

bool WindowState::tracked(const std::string& label) const {
  for (const auto& d : denylist_)
    if (d == label) return false;
  return true;
}

std::string WindowState::file_path(const App& app) {
  return app.data_dir() + "/.window-state.json";
}

// The caller must hold mu_. loaded_ is set before reading, so a missing or unreadable file is
// tried only once and counts as having no frames.
void WindowState::load(const App& app) const {
  if (loaded_) return;
  loaded_ = true;
  std::ifstream in(file_path(app));
  if (!in) return;
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions off, broken text yields a discarded value, which fails the is_object test.
  Json j = Json::parse(ss.str(), nullptr, false);
  if (!j.is_object()) return;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const Json& f = it.value();
    if (!f.is_object()) continue;
    try {
      frames_[it.key()] = WindowFrame{f.at("x").get<int>(), f.at("y").get<int>(), f.at("width").get<int>(),
                                      f.at("height").get<int>(), f.value("maximized", false)};
    } catch (const std::exception&) {
      // A damaged entry is dropped; the window opens at its table size.
    }
  }
}

std::optional<WindowFrame> WindowState::saved(const App& app, const std::string& label) const {
  if (!tracked(label)) return std::nullopt;
  std::lock_guard lk(mu_);
  load(app);
  auto it = frames_.find(label);
  // A frame without a positive width and height is treated as not saved.
  if (it == frames_.end() || it->second.width <= 0 || it->second.height <= 0) return std::nullopt;
  return it->second;
}

void WindowState::record(const App& app, const std::string& label, const WindowFrame& frame) {
  if (!tracked(label)) return;
  std::lock_guard lk(mu_);
  // Needed before the write: the file is rewritten from frames_, so a record made before any load
  // would otherwise wipe the other windows' saved frames.
  load(app);
  frames_[label] = frame;
  write(app);
}

void WindowState::write(const App& app) const {
  Json j = Json::object();
  for (const auto& [label, f] : frames_)
    j[label] = {{"x", f.x}, {"y", f.y}, {"width", f.width}, {"height", f.height}, {"maximized", f.maximized}};
  std::error_code ec;
  std::filesystem::create_directories(app.data_dir(), ec);
  // Written to a side file and renamed over the real one, so a failed write leaves the previous
  // file as it was. The inner block closes the stream before the rename.
  std::string path = file_path(app), tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return;
    out << j.dump();
    if (!out.flush()) return;
  }
  std::filesystem::rename(tmp, path, ec);
}

// Nothing to do here, since record writes the file each time.
void WindowState::on_run_event(App&, RunEvent) {}

}  // namespace velmora::shell::plugins
