// Host and URL checks of the outbound rules: a pin text and a URL (the first line) and a redirect
// Location (the rest), through pin validation, the URL parser, the allow-list, the redirect
// target check and the resolution of the Location against the URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "net/bridge.h"
#include "net/host_pins.h"
#include "net/redirect.h"
#include "net/url.h"

using velmora::net::Pin;
using velmora::net::Url;

namespace {

void check_url(const Url& u) {
  (void)velmora::net::host_allowed(u);
  (void)velmora::net::redirect_target_ok(u);
  (void)velmora::net::pin_matches(u);
  (void)u.effective_port();
  (void)u.text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t nl = text.find('\n');
  std::string first = text.substr(0, nl);
  std::string location = nl == std::string::npos ? std::string() : text.substr(nl + 1);

  auto pin = velmora::net::validate_pin(first);
  if (auto* p = std::get_if<Pin>(&pin)) {
    // A pin written out names the same pin again.
    auto again = velmora::net::validate_pin(p->canonical());
    auto* q = std::get_if<Pin>(&again);
    if (!q || !(*q == *p)) std::abort();
  }

  auto parsed = Url::parse(first);
  if (auto* u = std::get_if<Url>(&parsed)) {
    check_url(*u);
    if (auto* p = std::get_if<Pin>(&pin)) (void)p->matches(*u);
    Url copy(*u);
    if (copy.text() != u->text() || copy.host() != u->host()) std::abort();
    auto resolved = u->resolve(location);
    if (auto* r = std::get_if<Url>(&resolved)) check_url(*r);
  }
  auto hop = velmora::net::resolve_redirect(first, location);
  if (hop.index() == 0) {
    auto next = Url::parse(std::get<0>(hop));
    if (auto* r = std::get_if<Url>(&next)) check_url(*r);
  }
  return 0;
}
