/*
 * Wraps a libcurl URL handle and caches its scheme, host and port. parse and resolve both let
 * libcurl read the text and then call load, which refreshes the cached parts and normalises the
 * host. Each Url owns its handle: copying duplicates it, moving hands it over.
 */
#include "net/url.h"

#include <algorithm>

namespace velmora::net {

namespace {

// libcurl allocates the text, so it is copied and then released with curl_free. A part the URL
// lacks gives nullopt.
std::optional<std::string> get_part(CURLU* h, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

void ascii_lower(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

std::variant<Url, std::string> Url::parse(const std::string& text) {
  CURLU* h = curl_url();
  if (!h) return std::string("out of memory");
  CURLUcode rc = curl_url_set(h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(h);
    return std::string(curl_url_strerror(rc));
  }
  // From here u owns the handle, so an error from load needs no cleanup by hand.
  Url u(h);
  if (auto err = u.load()) return *err;
  return u;
}

// Clears host and port first because resolve calls this on a copy; otherwise the old port would
// survive a move to a URL without one.
std::optional<std::string> Url::load() {
  scheme_ = get_part(h_, CURLUPART_SCHEME).value_or("");
  ascii_lower(scheme_);
  host_.clear();
  port_.reset();
  if (auto raw = get_part(h_, CURLUPART_HOST)) {
    bool ascii = std::all_of(raw->begin(), raw->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
      std::string lower = *raw;
      ascii_lower(lower);
      // Store the lower-cased form so the URL text and the connection use it too.
      if (lower != *raw) curl_url_set(h_, CURLUPART_HOST, lower.c_str(), 0);
      host_ = lower;
    } else if (auto puny = get_part(h_, CURLUPART_HOST, CURLU_PUNYCODE)) {
      // A host outside ASCII is cached in punycode. If that conversion fails, host_ stays empty,
      // which a pin never matches.
      host_ = *puny;
      ascii_lower(host_);
    }
  }
  // Set only when the URL names a port; scheme defaults are left to effective_port.
  if (auto p = get_part(h_, CURLUPART_PORT)) {
    unsigned long v = std::stoul(*p);
    if (v > 65535) return std::string("Port number was not a decimal number between 0 and 65535");
    port_ = static_cast<std::uint16_t>(v);
  }
  return std::nullopt;
}

Url::Url(const Url& other)
    : h_(other.h_ ? curl_url_dup(other.h_) : nullptr), scheme_(other.scheme_), host_(other.host_), port_(other.port_) {}

Url& Url::operator=(const Url& other) {
  if (this != &other) {
    // Duplicates first and then moves, so the old handle is released in one place.
    Url copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Url& Url::operator=(Url&& other) noexcept {
  if (this != &other) {
    if (h_) curl_url_cleanup(h_);
    h_ = other.h_;
    // Without this both objects would free the same handle.
    other.h_ = nullptr;
    scheme_ = std::move(other.scheme_);
    host_ = std::move(other.host_);
    port_ = other.port_;
  }
  return *this;
}

Url::~Url() {
  if (h_) curl_url_cleanup(h_);
}

// libcurl resolves a relative reference against the URL already in the handle. Working on a copy
// leaves this object unchanged, even on failure.
std::variant<Url, std::string> Url::resolve(const std::string& reference) const {
  Url next(*this);
  CURLUcode rc = curl_url_set(next.h_, CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::string(curl_url_strerror(rc));
  if (auto err = next.load()) return *err;
  return next;
}

std::optional<std::uint16_t> Url::effective_port() const {
  if (port_) return port_;
  if (scheme_ == "http" || scheme_ == "ws") return 80;
  if (scheme_ == "https" || scheme_ == "wss") return 443;
  if (scheme_ == "ftp") return 21;
  return std::nullopt;
}

// Built from the handle, so it shows the lower-cased host; a failure gives an empty string.
std::string Url::text() const {
  return get_part(h_, CURLUPART_URL).value_or("");
}

}  // namespace velmora::net
