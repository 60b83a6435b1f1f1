// The grant table: the same 133 plugin commands for all six windows, local pages only.
#include "config/permissions.h"

namespace velmora::config {

namespace {

// These have to equal the labels of window_table() in config/app_config.cpp. They are matched as
// glob patterns, but without a star a pattern matches only itself.
const std::vector<std::string> kLabels = {"call-compact", "call-toast", "call-video", "login", "main", "settings"};

// One plugin's rows, with bare command names; build_permissions adds the "plugin:" prefix. A name
// in twice is also in granted, so its command ends up with two grant entries.
struct PluginGrants {
  const char* plugin;
  std::vector<const char*> granted;
  std::vector<const char*> twice;  // named by two granted permissions
  std::vector<const char*> not_granted;
};

std::vector<PluginGrants> grant_data() {
  return {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"},
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"},
       {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
        "set_app_theme", "set_dock_visibility"}},
      {"autostart", {"disable", "enable", "is_enabled"}, {}, {}},
      {"deep-link", {"get_current"}, {}, {"is_registered", "register", "unregister"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}, {}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"},
       {},
       {}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"},
       {},
       {}},
      {"opener", {"open_url", "reveal_item_in_dir"}, {}, {"open_path"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {},
       {}},
      {"process", {"restart"}, {}, {"exit"}},
      {"resources", {"close"}, {}, {}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {},
       {}},
      {"updater", {"check", "download", "download_and_install", "install"}, {}, {}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
       {},
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
        "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "theme",
        "title",
        "center",
        "close",
        "hide",
        "minimize",
        "set_always_on_top",
        "set_badge_count",
        "set_focus",
        "set_position",
        "set_size",
        "set_title",
        "show",
        "start_dragging",
        "toggle_maximize",
        "unminimize"},
       {"current_monitor", "inner_size", "is_focused", "is_visible", "outer_position", "outer_size"},
       {"create",
        "destroy",
        "maximize",
        "request_user_attention",
        "set_always_on_bottom",
        "set_background_color",
        "set_badge_label",
        "set_closable",
        "set_content_protected",
        "set_cursor_grab",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_decorations",
        "set_effects",
        "set_enabled",
        "set_focusable",
        "set_fullscreen",
        "set_icon",
        "set_ignore_cursor_events",
        "set_max_size",
        "set_maximizable",
        "set_min_size",
        "set_minimizable",
        "set_overlay_icon",
        "set_progress_bar",
        "set_resizable",
        "set_shadow",
        "set_simple_fullscreen",
        "set_size_constraints",
        "set_skip_taskbar",
        "set_theme",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "start_resize_dragging",
        "unmaximize"}},
      {"window-state", {}, {}, {"filename", "restore_state", "save_window_state"}},
  };
}

}  // namespace

// Expands the rows of grant_data into a map keyed like "plugin:event|emit", then adds the URL
// scopes of the opener. Nothing is put into denials, so for this record check_plugin_command
// decides by the grants alone.
PermissionRecord build_permissions() {
  PermissionRecord rec;
  GrantEntry all;
  all.windows = kLabels;
  for (const auto& p : grant_data()) {
    for (const char* c : p.granted) rec.grants[std::string("plugin:") + p.plugin + "|" + c].push_back(all);
    // The second entry is identical to the first and carries no scope, so it changes the number of
    // entries but not the decision.
    for (const char* c : p.twice) rec.grants[std::string("plugin:") + p.plugin + "|" + c].push_back(all);
    // Kept as a plain list that check_plugin_command doesn't read; these commands are refused
    // because they have no key in grants.
    for (const char* c : p.not_granted) rec.not_granted.push_back(std::string("plugin:") + p.plugin + "|" + c);
  }
  // Copies the windows and the local-only rule and adds a scope id. open_url then has two entries,
  // one plain and one with scope 1, and a matching window gets both.
  GrantEntry scoped = all;
  scoped.scope_id = 1;
  rec.grants["plugin:opener|open_url"].push_back(scoped);
  // The key has to equal scoped.scope_id above, since opener_url_allowed finds this scope through
  // the id that the decision carries.
  rec.command_scopes[1] = UrlScope{{"https://*", "http://*"}, {}};
  // Looked up by plugin name, not by id, and joined with the command scope. This is where
  // "mailto:" and "tel:" links get their permission, as scope 1 lists only http and https.
  rec.global_scopes["opener"] = UrlScope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  return rec;
}

// For pattern "*ab" and text "aab", the star first takes nothing and "a" matches, but then "b"
// meets the second "a". The match goes back to just after the star, lets the star take one
// character, and "ab" fits the rest.
bool glob_match(const std::string& pattern, const std::string& text) {
  // Iterative wildcard match with backtracking to the last star.
  std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so a star in the pattern stays a wildcard even where
    // the text holds a star too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      // Lets the last star take one more character and retries from there. Going back to an
      // earlier star isn't needed, because the last one can absorb anything the earlier one could
      // have.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so what remains of the pattern may only be stars: "a*" matches "a", but
  // "ab" doesn't.
  return p == pattern.size();
}

namespace {
// A match on either the window or the web view is enough, and an empty list matches nothing. The
// entries from build_permissions list no web views, so for them the window label decides. The
// local-only test comes first and no label can override it.
bool entry_matches(const GrantEntry& e, const std::string& window, const std::string& webview, bool local) {
  if (e.local_only && !local) return false;
  for (const auto& w : e.windows)
    if (glob_match(w, window)) return true;
  for (const auto& w : e.webviews)
    if (glob_match(w, webview)) return true;
  return false;
}
}  // namespace

// Denials are checked first, and one matching entry returns the default decision: not allowed, no
// scopes. A command without a key in grants gets the same result.
AclDecision check_plugin_command(const PermissionRecord& rec, const std::string& command, const std::string& window,
                                 const std::string& webview, bool local) {
  AclDecision d;
  if (auto it = rec.denials.find(command); it != rec.denials.end()) {
    for (const auto& e : it->second)
      if (entry_matches(e, window, webview, local)) return d;
  }
  auto it = rec.grants.find(command);
  if (it == rec.grants.end()) return d;
  // Goes through all entries instead of stopping at the first match, since a later one may bring a
  // scope. For open_url the plain entry comes first and scope 1 sits in the second.
  for (const auto& e : it->second) {
    if (!entry_matches(e, window, webview, local)) continue;
    d.allowed = true;
    if (e.scope_id) d.scope_ids.push_back(*e.scope_id);
  }
  return d;
}

std::string acl_refusal(const std::string& command) {
  return "Command " + command + " not allowed by ACL";
}

bool opener_url_allowed(const PermissionRecord& rec, const AclDecision& d, const std::string& url) {
  std::vector<const UrlScope*> scopes;
  for (auto id : d.scope_ids)
    if (auto it = rec.command_scopes.find(id); it != rec.command_scopes.end()) scopes.push_back(&it->second);
  if (auto it = rec.global_scopes.find("opener"); it != rec.global_scopes.end()) scopes.push_back(&it->second);
  bool allowed = false;
  // A matching deny pattern in any scope wins, so an allow match is only remembered and the loop
  // goes on to the remaining scopes.
  for (const auto* s : scopes) {
    for (const auto& pat : s->deny)
      if (glob_match(pat, url)) return false;
    for (const auto& pat : s->allow)
      if (glob_match(pat, url)) allowed = true;
  }
  return allowed;
}

}  // namespace velmora::config
