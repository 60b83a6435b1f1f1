// The permission record that gates the shell's plugin: commands: the grant table, the empty
// denial table, and the URL opener's scopes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::config {

struct GrantEntry {
  bool local_only = true;  // only pages served from the embedded assets
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<std::uint64_t> scope_id;
};

struct UrlScope {
  std::vector<std::string> allow;  // glob patterns of "url"
  std::vector<std::string> deny;
};

struct PermissionRecord {
  bool app_command_gating = false;
  std::map<std::string, std::vector<GrantEntry>> grants;
  std::map<std::string, std::vector<GrantEntry>> denials;
  std::map<std::uint64_t, UrlScope> command_scopes;
  std::map<std::string, UrlScope> global_scopes;
  // Commands of the plugins' manifests that no window is granted (so a check can tell them apart).
  std::vector<std::string> not_granted;
};

PermissionRecord build_permissions();

// Whole-text glob: '*' matches any run of characters (slashes too), case-sensitive otherwise.
bool glob_match(const std::string& pattern, const std::string& text);

struct AclDecision {
  bool allowed = false;
  std::vector<std::uint64_t> scope_ids;  // scopes of the kept entries
};

// The check the shell runs before a plugin: command. local: the page is the app's own origin.
AclDecision check_plugin_command(const PermissionRecord& rec, const std::string& command, const std::string& window,
                                 const std::string& webview, bool local);
std::string acl_refusal(const std::string& command);

// The opener's scope check for open_url (with no "with" application).
bool opener_url_allowed(const PermissionRecord& rec, const AclDecision& d, const std::string& url);

}  // namespace velmora::config
