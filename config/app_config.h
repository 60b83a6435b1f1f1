// The fixed application configuration: identity, the six windows, plugin settings, package info,
// the default window icon, and the context that bundles them with the assets and permissions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/assets.h"
#include "config/permissions.h"

namespace velmora::config {

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<int> x, y;
  int width = 800, height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  std::string title = "Velmora";
  bool fullscreen = false, maximized = false;
  bool focus = true, focusable = true;
  bool transparent = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false, always_on_top = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  bool shadow = true;
  bool incognito = false;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
  std::optional<BackgroundThrottling> background_throttling;
  // False: the web view composites in software even where the machine has a GPU.
  bool gpu_compositing = true;
};

struct SemVer {
  int major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Icon {
  int width = 32, height = 32;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<WindowConfig> windows;
  bool csp = false;
  bool asset_protocol = false;
  bool freeze_prototype = false;
  bool macos_private_api = true;
  bool global_script_object = false;
  std::vector<std::string> bundle_icons;
  nlohmann::json plugins;  // {"deep-link": {...}, "updater": {...}}
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  Icon default_window_icon;
  AssetTable assets;
  PermissionRecord permissions;
};

// The window table in creation order.
std::vector<WindowConfig> window_table();
const WindowConfig* find_window(const AppConfig& cfg, const std::string& label);
// Parses "1.5.0"-style versions; nullopt when malformed.
std::optional<SemVer> parse_semver(const std::string& text);
// The 32 px PNG of the icon theme as pixels; generated at build time from assets/icons/velmora.svg.
Icon default_window_icon();
// Builds the context; throws std::runtime_error when a fixed value fails to parse.
AppContext build_context(AssetTable assets);

}  // namespace velmora::config
