/*
 * Holds up to two allowed hosts in one process-wide state and answers whether a URL goes to either
 * of them. Text from a command or from the saved file passes through validate_pin before it
 * reaches the state, so stored hosts are lower case and have a checked port. Readers take the lock
 * shared and writers take it exclusively, while file work is done outside it. The session pin is
 * mirrored to disk and read back by load_pins; the login pin is not.
 */
#include "net/host_pins.h"

#include <arpa/inet.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <shared_mutex>
#include <sstream>
#include <vector>

#include "app/dispatcher.h"
#include "net/url.h"
#include "storage/secrets.h"

namespace velmora::net {

namespace {

// The one pin state; no file work happens under the lock.
std::shared_mutex state_mu;
// Either pin may be empty; with both empty no URL matches.
PinSnapshot state;

// File name inside the secrets directory; the content is the canonical text of the session pin.
constexpr const char* kFile = "allowed_host";
constexpr const char* kSyntax = "host sözdizimi geçersiz (şema/yol/joker içeremez)";

// Length in bytes of the Unicode white-space character starting at s[i], or 0.
std::size_t white_space_at(const std::string& s, std::size_t i) {
  // Reading past the end yields 0, which fits none of the trailing bytes below, so a character cut
  // off at the end of the string counts as no white space.
  auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  unsigned c0 = b(i);
  if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
  // U+0085 and U+00A0.
  if (c0 == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if (c0 == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;  // U+1680
  if (c0 == 0xE2 && b(i + 1) == 0x80) {
    unsigned c2 = b(i + 2);
    if ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)
      return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (c0 == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;  // U+205F
  if (c0 == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white space ending at s[end-1], or 0.
std::size_t white_space_before(const std::string& s, std::size_t end) {
  // The length found must equal n, so that the character ends exactly at end. For the three bytes
  // of U+3000, n = 1 and n = 2 start on continuation bytes and give 0, and n = 3 matches.
  for (std::size_t n = 1; n <= 3 && n <= end; ++n)
    if (white_space_at(s, end - n) == n) return n;
  return 0;
}

// Removes whole characters from both ends, never part of a multi-byte one. Text made of white
// space alone gives an empty string.
std::string trim(const std::string& s) {
  std::size_t a = 0, e = s.size();
  while (a < e) {
    std::size_t n = white_space_at(s, a);
    if (!n) break;
    a += n;
  }
  while (e > a) {
    std::size_t n = white_space_before(s, e);
    if (!n) break;
    e -= n;
  }
  return s.substr(a, e - a);
}

// Expects lower-cased input: an upper-case letter is refused here. Length must be 1 to 63, with no
// hyphen at either end.
bool valid_label(const std::string& l) {
  if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') return false;
  for (unsigned char c : l)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Called after the pin is already set in memory, so a failure here does not undo it.
void log_persist_failure(const std::string& err) {
  std::fprintf(stderr, "[hostpin] pin persist düşemedi (RAM'de yaşıyor, restart'ta JS yeniden pinler): %s\n",
               err.c_str());
}

}  // namespace

// validate_pin accepts this form and yields an equal pin, which is what lets the saved file be
// read back.
std::string Pin::canonical() const {
  return port == 443 ? host : host + ":" + std::to_string(port);
}

// The scheme itself is not compared: https and wss URLs without a port both match a pin on 443. A
// scheme without a known default port matches only if the URL names one.
bool Pin::matches(const net::Url& url) const {
  if (url.host().empty() || url.host() != host) return false;  // Url lower-cases its host
  auto p = url.effective_port();
  return p && *p == port;
}

// The order of steps matters: trimming and lower-casing come first because the later checks
// compare against lower-case text. " Example.com:8443 " becomes host example.com and port 8443.
std::variant<Pin, std::string> validate_pin(const std::string& text) {
  std::string s = trim(text);
  if (s.empty()) return std::string("host boş");
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Bounds the text including its port; the host alone is held to 253 further down.
  if (s.size() > 260) return std::string("host çok uzun");
  if (s.find_first_of("/?#*@[\\]") != std::string::npos) return std::string(kSyntax);
  for (std::size_t i = 0; i < s.size(); ++i)
    if (white_space_at(s, i)) return std::string(kSyntax);

  std::string host = s;
  std::uint16_t port = 443;
  // Splits at the first colon. A second one ends up in the port text and fails the digit test, so
  // "::1" is refused as a bad port.
  if (auto colon = s.find(':'); colon != std::string::npos) {
    host = s.substr(0, colon);
    std::string p = s.substr(colon + 1);
    // One leading plus is tolerated: "+8443" gives 8443, "++8443" is refused.
    if (!p.empty() && p.front() == '+') p.erase(0, 1);
    bool digits = !p.empty();
    for (char c : p) digits = digits && c >= '0' && c <= '9';
    unsigned long v = 0;
    if (digits) {
      for (char c : p) {
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Stopping here keeps a long run of digits from overflowing v: 9999999 is left at 99999,
        // which the range test below refuses.
        if (v > 65535) break;
      }
    }
    if (!digits || v == 0 || v > 65535) return std::string("port geçersiz");
    port = static_cast<std::uint16_t>(v);
  }

  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1)
    return std::string("IP-literal pinlenemez — sunucu alan adıyla tanımlanmalı");

  std::vector<std::string> labels;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = host.find('.', start);
    // Empty pieces are kept on purpose of the later check: "a..b" and "example.com." each produce
    // an empty label, which valid_label refuses.
    labels.push_back(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (labels.size() < 2) return std::string("tek-etiketli host pinlenemez (alan adı gerekli)");
  // Catches names such as app.localhost; plain localhost has already failed as a single label.
  if (labels.back() == "localhost") return std::string("localhost pinlenemez");
  if (host.size() > 253) return std::string("host çok uzun");
  for (const auto& l : labels)
    if (!valid_label(l)) return std::string("host etiketi geçersiz");
  return Pin{host, port};
}

bool pin_matches(const net::Url& url) {
  std::shared_lock lk(state_mu);
  return (state.session && state.session->matches(url)) || (state.login && state.login->matches(url));
}

// Returns a copy, so the caller sees both pins as of one moment and holds no lock.
PinSnapshot pin_snapshot() {
  std::shared_lock lk(state_mu);
  return state;
}

// Both alternatives are strings, so the index tells them apart: 0 is the canonical pin, 1 the
// reason for refusal. Refused text leaves memory and file untouched. A failed save is logged, and
// the call still succeeds.
std::variant<std::string, std::string> pin_session_host(shell::App& app, const std::string& text) {
  auto v = validate_pin(text);
  if (auto* err = std::get_if<std::string>(&v))
    return std::variant<std::string, std::string>(std::in_place_index<1>, *err);
  Pin pin = std::get<Pin>(v);
  std::string canonical = pin.canonical();
  {
    // Both changes share one lock, so no reader can see the new session pin beside the old login
    // pin.
    std::unique_lock lk(state_mu);
    state.session = pin;
    state.login.reset();
  }
  auto dir = storage::secrets_dir(app);
  if (!dir.path) {
    log_persist_failure(dir.error);
  } else if (auto err = storage::write_atomic((std::filesystem::path(*dir.path) / kFile).string(), canonical)) {
    log_persist_failure(*err);
  }
  return std::variant<std::string, std::string>(std::in_place_index<0>, canonical);
}

// Replaces an earlier login pin, leaves the session pin in force and writes nothing to disk. The
// result uses the same indexes as pin_session_host.
std::variant<std::string, std::string> pin_login_target(const std::string& text) {
  auto v = validate_pin(text);
  if (auto* err = std::get_if<std::string>(&v))
    return std::variant<std::string, std::string>(std::in_place_index<1>, *err);
  Pin pin = std::get<Pin>(v);
  {
    std::unique_lock lk(state_mu);
    state.login = pin;
  }
  return std::variant<std::string, std::string>(std::in_place_index<0>, pin.canonical());
}

void clear_pins(shell::App& app) {
  {
    std::unique_lock lk(state_mu);
    state.session.reset();
    state.login.reset();
  }
  auto dir = storage::secrets_dir(app);
  if (dir.path) {
    std::error_code ec;
    // The error_code overload does not throw for a file-system error, and the result is ignored; a
    // file that is already absent is no error.
    std::filesystem::remove(std::filesystem::path(*dir.path) / kFile, ec);
  }
}

// A missing directory or file leaves the state as it is.
void load_pins(shell::App& app) {
  auto dir = storage::secrets_dir(app);
  if (!dir.path) return;
  auto path = std::filesystem::path(*dir.path) / kFile;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return;
  // Not UTF-8: leave it alone, as when it cannot be read.
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xC5 >> 5 is 6, so two bytes. A stray continuation
    // byte gives 0 and ends the load.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (!n || i + n > text.size()) return;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return;
    i += n;
  }
  auto v = validate_pin(text);
  // White space around the saved text, such as a final newline, is harmless because validate_pin
  // trims it. An empty file counts as invalid and is removed.
  if (auto* pin = std::get_if<Pin>(&v)) {
    std::unique_lock lk(state_mu);
    state.session = *pin;
  } else {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
}

// The handlers capture nothing and take the app from the context. Index 0 of a result becomes a
// JSON reply, index 1 an error reply.
void register_host_pin_commands(app::Dispatcher& d) {
  using app::CommandCtx;
  using shell::Reply;
  d.add_sync("host_pin_session_set", [](CommandCtx& c) {
    auto r = pin_session_host(c.app, c.args.text("host"));
    return r.index() == 0 ? Reply::json(std::get<0>(r)) : Reply::error(std::get<1>(r));
  });
  d.add_sync("host_pin_login_target", [](CommandCtx& c) {
    auto r = pin_login_target(c.args.text("host"));
    return r.index() == 0 ? Reply::json(std::get<0>(r)) : Reply::error(std::get<1>(r));
  });
  d.add_sync("host_pin_clear", [](CommandCtx& c) {
    clear_pins(c.app);
    return Reply::null();
  });
}

}  // namespace velmora::net
