// Values of the application configuration and the window table.
#include "config/app_config.h"

#include <regex>
#include <stdexcept>

#include "build_settings.h"

namespace velmora::config {

namespace {

// Sets only the label, title and size. Every other field keeps its default from WindowConfig,
// where visible, resizable, maximizable and decorations are true and the size limits are unset, so
// a row below has to switch off whatever it doesn't want.
WindowConfig base_window(std::string label, std::string title, int w, int h) {
  WindowConfig c;
  c.label = std::move(label);
  c.title = std::move(title);
  c.width = w;
  c.height = h;
  return c;
}

}  // namespace

// The labels are keys used elsewhere too: find_window looks them up, the grant table in
// config/permissions.cpp lists them, and make_builder passes most of them to the window-state
// plugin. Change a label here alone and its window matches no grant, because the labels there
// contain no wildcard.
std::vector<WindowConfig> window_table() {
  std::vector<WindowConfig> t;

  // The one row with visible set to true; the other five windows are configured hidden.
  WindowConfig login = base_window("login", "velmora", 400, 600);
  login.center = true;
  login.resizable = false;
  login.maximizable = false;
  login.visible = true;
  login.title_bar_style = TitleBarStyle::Overlay;
  login.hidden_title = true;
  t.push_back(login);

  // Stays resizable by default, so it carries a minimum size: it can start at 1280x800 and has a
  // lower limit of 1024x640.
  WindowConfig main = base_window("main", "velmora \u2014 Brisko", 1280, 800);
  main.min_width = 1024;
  main.min_height = 640;
  main.center = true;
  main.visible = false;
  main.title_bar_style = TitleBarStyle::Overlay;
  main.hidden_title = true;
  main.background_throttling = BackgroundThrottling::Disabled;
  t.push_back(main);

  // Tall enough that every tab fits without scrolling in all four languages.
  WindowConfig settings = base_window("settings", "Ayarlar \u2014 velmora", 720, 580);
  settings.center = true;
  settings.resizable = false;
  settings.maximizable = false;
  settings.visible = false;
  settings.title_bar_style = TitleBarStyle::Overlay;
  settings.hidden_title = true;
  t.push_back(settings);

  WindowConfig compact = base_window("call-compact", "Arama \u2014 velmora", 264, 244);
  compact.resizable = false;
  compact.maximizable = false;
  compact.transparent = true;
  compact.visible = false;
  compact.decorations = false;
  compact.always_on_top = true;
  compact.skip_taskbar = true;
  compact.background_throttling = BackgroundThrottling::Disabled;
  t.push_back(compact);

  WindowConfig video = base_window("call-video", "G\u00f6r\u00fcnt\u00fcl\u00fc arama \u2014 velmora", 700, 440);
  video.min_width = 480;
  video.min_height = 320;
  video.visible = false;
  video.always_on_top = true;
  video.title_bar_style = TitleBarStyle::Overlay;
  video.hidden_title = true;
  video.background_throttling = BackgroundThrottling::Disabled;
  // Its video is multipart JPEG in <img> elements. Measured under Xvfb at 640x360@30 both ways,
  // software compositing showed them at 28-30 fps with the web process half as busy as GL
  // compositing on software GL (about 47 % of a core against 90 %, 25 points less in all),
  // and GL compositing on software rendering once stopped showing new pictures at all.
  video.gpu_compositing = false;
  t.push_back(video);

  // Sets the same flags as call-compact and also turns focus off, the only row to do so.
  WindowConfig toast = base_window("call-toast", "Gelen arama \u2014 velmora", 320, 158);
  toast.resizable = false;
  toast.maximizable = false;
  toast.focus = false;
  toast.transparent = true;
  toast.visible = false;
  toast.decorations = false;
  toast.always_on_top = true;
  toast.skip_taskbar = true;
  toast.background_throttling = BackgroundThrottling::Disabled;
  t.push_back(toast);

  return t;
}

// Returns a pointer into cfg.windows, so it holds only while cfg lives and that vector isn't
// changed. An unknown label gives nullptr, and with duplicate labels the first row wins.
const WindowConfig* find_window(const AppConfig& cfg, const std::string& label) {
  for (const auto& w : cfg.windows)
    if (w.label == label) return &w;
  return nullptr;
}

// The whole text has to match, and a number can't have a leading zero: "1.5.0-beta.1+7" gives 1,
// 5, 0, pre "beta.1" and build "7", while "1.05.0", "1.5" and "v1.5.0" give nullopt. The regex is
// static, so it is compiled once, on the first call.
std::optional<SemVer> parse_semver(const std::string& text) {
  static const std::regex re(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-([0-9A-Za-z.-]+))?(?:\+([0-9A-Za-z.-]+))?$)");
  std::smatch m;
  if (!std::regex_match(text, m, re)) return std::nullopt;
  SemVer v;
  v.major = std::stoi(m[1]);
  v.minor = std::stoi(m[2]);
  v.patch = std::stoi(m[3]);
  // A group that took no part in the match converts to an empty string, so "1.5.0" leaves both pre
  // and build empty.
  v.pre = m[4];
  v.build = m[5];
  return v;
}

AppContext build_context(AssetTable assets) {
  AppContext ctx;
  AppConfig& c = ctx.config;
  c.product_name = "Velmora";
  c.version = "1.5.0";
  c.identifier = "com.dorvane.velmora.desktop";
  c.windows = window_table();
  c.dev_url = "http://127.0.0.1:1420/";
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  if (c.dev_url.rfind("http://", 0) != 0) throw std::runtime_error("development URL does not parse");
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.plugins = nlohmann::json::object();
  // Nested name and value pairs become JSON objects and the lone string in braces an array:
  // {"desktop": {"schemes": ["velmora"]}}.
  c.plugins["deep-link"] = {{"desktop", {{"schemes", {"velmora"}}}}};
  nlohmann::json updater = nlohmann::json::object();
  updater["endpoints"] = {std::string("https://") + build::update_host + "/desktop/latest.json"};
  updater["pubkey"] = build::update_pubkey;
  updater["windows"] = {{"installMode", "passive"}};
  c.plugins["updater"] = updater;

  ctx.assets = std::move(assets);

  // PackageInfo carries the version both parsed and as text. Both come from c.version, so they
  // can't disagree.
  auto v = parse_semver(c.version);
  if (!v) throw std::runtime_error("version does not parse: " + c.version);
  ctx.package = PackageInfo{"Velmora", *v, c.version, "you", "A desktop client", "velmora-desktop"};
  ctx.default_window_icon = default_window_icon();
  ctx.permissions = build_permissions();
  return ctx;
}

}  // namespace velmora::config
