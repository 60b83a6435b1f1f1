// One parsed URL on libcurl's URL API. The same handle is checked by the host rules and handed
// to the transfer (CURLOPT_CURLU), so the check and the connection cannot disagree.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace velmora::net {

class Url {
 public:
  // An absolute URL of any scheme; the error is the parser's message.
  static std::variant<Url, std::string> parse(const std::string& text);

  Url() = default;  // empty: no URL
  Url(const Url& other);
  Url& operator=(const Url& other);
  Url(Url&& other) noexcept
      : h_(other.h_), scheme_(std::move(other.scheme_)), host_(std::move(other.host_)), port_(other.port_) {
    other.h_ = nullptr;
  }
  Url& operator=(Url&& other) noexcept;
  ~Url();

  // Resolves a reference (absolute, scheme-relative, path, query) against this URL.
  std::variant<Url, std::string> resolve(const std::string& reference) const;

  const std::string& scheme() const { return scheme_; }
  // Lower-cased; non-ASCII names in punycode. Empty when the URL has none (or it could not be
  // converted: such a URL passes no host rule).
  const std::string& host() const { return host_; }
  // The port written in the URL, if any.
  std::optional<std::uint16_t> port() const { return port_; }
  // The port the URL names or its scheme's default (http/ws 80, https/wss 443, ftp 21).
  std::optional<std::uint16_t> effective_port() const;
  // The normalised text.
  std::string text() const;
  CURLU* handle() const { return h_; }

 private:
  explicit Url(CURLU* h) : h_(h) {}
  std::optional<std::string> load();
  CURLU* h_ = nullptr;
  std::string scheme_, host_;
  std::optional<std::uint16_t> port_;
};

}  // namespace velmora::net
