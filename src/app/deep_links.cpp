/*
 * Parses each opened URL with libcurl and emits it to the windows, keeping the latest batch for a
 * page that asks later. The open_urls hook stores the batch, then forwards it. The get_current
 * command reads the same mutex-guarded state, which both closures own jointly.
 */
#include "app/deep_links.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

#include "app/windows.h"

namespace velmora::app {

namespace {

std::optional<std::string> normalized(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  // The flag admits schemes libcurl has no handler for; without it an application's own scheme
  // would fail to parse and be dropped.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

struct Current {
  std::mutex mu;
  std::vector<std::string> urls;
};

}  // namespace

void forward_deep_links(shell::App& app, const std::vector<std::string>& urls) {
  for (const auto& url : urls)
    if (auto n = normalized(url)) app.emit("deep-link", *n);
  bring_to_front(app);
}

void install_deep_link_plugin(shell::plugins::Table& plugin) {
  auto current = std::make_shared<Current>();
  plugin.open_urls = [current](shell::App& app, const std::vector<std::string>& urls) {
    {
      // The lock ends with this block, before any event goes out, so forwarding never runs while
      // holding it.
      std::lock_guard lk(current->mu);
      current->urls = urls;
    }
    forward_deep_links(app, urls);
  };
  plugin.add("get_current", [current](shell::App&, const shell::Invocation&, shell::Responder& r) {
    std::lock_guard lk(current->mu);
    // No links yet is answered with null, not with an empty array.
    if (current->urls.empty()) return r(shell::Reply::json(nullptr));
    r(shell::Reply::json(current->urls));
  });
}

}  // namespace velmora::app
