// Host pins, the outbound host allow-list and the redirect-target test, as tables.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>
#include <fstream>

#include "net/bridge.h"
#include "net/host_pins.h"
#include "net/url.h"
#include "support/test_app.h"

namespace velmora {
namespace {

using net::Pin;

// These texts are compared by exact equality, so a changed letter in a message fails the tests.
// kIp serves both the validation table and the command test, which ties the command's error to the
// validator's own wording.
constexpr const char* kSyntax = "host sözdizimi geçersiz (şema/yol/joker içeremez)";
constexpr const char* kIp = "IP-literal pinlenemez — sunucu alan adıyla tanımlanmalı";
constexpr const char* kSingle = "tek-etiketli host pinlenemez (alan adı gerekli)";

// Fills up with 64-byte pieces (63 letters and a dot) while more than 64 bytes are still to come,
// then closes with one label of the remaining length and no trailing dot.
std::string labels_of_length(std::size_t total) {
  // a valid host of exactly total bytes: 63-byte labels joined by dots, then a short one
  std::string s;
  while (s.size() + 64 < total) s += std::string(63, 'a') + ".";
  // For 254 the loop stops at 192 bytes, because 192 + 64 is not below 254. The tail is then 62
  // letters, still a legal label, so the total length is the only thing wrong with that host.
  s += std::string(total - s.size(), 'b');
  return s;
}

// canonical_or_error is read by the value of ok: the normalised host with its port when true, the
// exact error text when false.
struct ValidateCase {
  std::string input;
  std::string canonical_or_error;
  bool ok;
};

// Length is judged at two points. 261 raw bytes are refused outright, 257 bytes with a slash get
// as far as the syntax rule, and a 254-byte host made of valid labels is still too long. On
// success the canonical form is trimmed and in lower case, loses a leading plus in the port, and
// drops :443, the https default.
TEST(HostPinValidate, Table) {
  const std::vector<ValidateCase> cases = {
      {"  Acme.Velmora.TEST \t", "acme.velmora.test", true},
      {"acme.example.com:8443", "acme.example.com:8443", true},
      {"acme.example.com:+8443", "acme.example.com:8443", true},
      {"acme.example.com:443", "acme.example.com", true},
      {"xn--bcher-kva.example", "xn--bcher-kva.example", true},
      {"", "host boş", false},
      {" \u3000 ", "host boş", false},
      {std::string(261, 'a'), "host çok uzun", false},
      {std::string(255, 'a') + "/x", kSyntax, false},  // the slash rule comes after the length rule
      {"https://acme.example.com", kSyntax, false},
      {"*.example.com", kSyntax, false},
      {"user@example.com", kSyntax, false},
      {"[::1]", kSyntax, false},
      {"acme example.com", kSyntax, false},
      {"acme\u00a0example.com", kSyntax, false},
      {"acme.example.com:0", "port geçersiz", false},
      {"acme.example.com:", "port geçersiz", false},
      {"acme.example.com:-1", "port geçersiz", false},
      {"acme.example.com:+", "port geçersiz", false},
      {"acme.example.com:65536", "port geçersiz", false},
      {"acme.example.com:99999999999999999999", "port geçersiz", false},
      {"acme.example.com:80:80", "port geçersiz", false},
      {"127.0.0.1", kIp, false},
      {"10.1.2.3:8443", kIp, false},
      {"intranet", kSingle, false},
      {"dev.localhost", "localhost pinlenemez", false},
      {labels_of_length(254), "host çok uzun", false},
      {"acme.example.com.", "host etiketi geçersiz", false},
      {"acme..example.com", "host etiketi geçersiz", false},
      {"-acme.example.com", "host etiketi geçersiz", false},
      {"acme-.example.com", "host etiketi geçersiz", false},
      {"acme_1.example.com", "host etiketi geçersiz", false},
      {"bücher.example.com", "host etiketi geçersiz", false},
      {std::string(64, 'a') + ".example.com", "host etiketi geçersiz", false},
  };
  // Checks the helper itself first. If it built another length, the 254-byte row could pass or
  // fail for a reason that has nothing to do with the limit.
  ASSERT_EQ(labels_of_length(254).size(), 254u);
  for (const auto& c : cases) {
    auto r = net::validate_pin(c.input);
    if (c.ok) {
      // The text after << is evaluated only when the assertion fails, so std::get<std::string> is
      // not reached while r holds a Pin. A failed ASSERT also leaves the whole test, so later rows
      // are not run.
      ASSERT_TRUE(std::holds_alternative<Pin>(r)) << c.input << " -> " << std::get<std::string>(r);
      EXPECT_EQ(std::get<Pin>(r).canonical(), c.canonical_or_error) << c.input;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.input;
      EXPECT_EQ(std::get<std::string>(r), c.canonical_or_error) << c.input;
    }
  }
}

// Throws when the text does not parse, naming the input and the parser's reason. A mistyped table
// row thus shows up as a parse error and is not mistaken for a host that was refused.
net::Url url(const std::string& text) {
  auto r = net::Url::parse(text);
  if (auto* e = std::get_if<std::string>(&r)) throw std::runtime_error(text + ": " + *e);
  return std::get<net::Url>(r);
}

// host_allowed and pin_snapshot take no app, so the pins they see are shared by all tests in the
// process. Clearing before and after each test keeps one test's pin from opening a host in the
// next. TearDown runs before the members are destroyed, so app is still alive there.
class HostRules : public ::testing::Test {
 protected:
  void SetUp() override { net::clear_pins(*app.app); }
  void TearDown() override { net::clear_pins(*app.app); }
  test::TestApp app;
};

// A host must lie below a base domain at a dot: a.b.velmora.test passes, while velmora.test itself
// and evilvelmora.test do not. With user information in the URL, the part after the @ is the host
// that counts.
TEST_F(HostRules, AllowListWithoutPins) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://acme.velmora.test/api/v1/me", true},
      {"https://ACME.Velmora.Test:8443/x", true},  // under the base domain, any port
      {"https://bucket.objstore.test/o?sig=1", true},
      {"https://a.b.velmora.test/", true},
      {"http://acme.velmora.test/", false},
      {"wss://acme.velmora.test/", false},
      {"https://velmora.test/", false},
      {"https://objstore.test/", false},
      {"https://evilvelmora.test/", false},
      {"https://acme.velmora.test.evil.test/", false},
      {"https://acme.velmora.test./", false},
      {"https://127.0.0.1/", false},
      {"https://localhost/", false},
      {"https://[::1]/", false},
      {"https://acme.velmora.test@evil.test/", false},
      {"https://evil.test#@acme.velmora.test/", false},
      {"https://evil.test\\@acme.velmora.test/", true},  // the parser's host is acme.velmora.test
  };
  for (const auto& [u, allowed] : cases) {
    auto parsed = url(u);
    EXPECT_EQ(net::host_allowed(parsed), allowed) << u << " host=" << parsed.host();
  }
}

// Follows one sequence: pin a session host, add a sign-in target, then pin another session host. A
// pin matches its exact host, so its subdomains stay closed, and a pin without a port means 443
// whether or not the URL writes it out.
TEST_F(HostRules, PinsMatchHostInAnyCaseAndOnlyTheirPort) {
  ASSERT_EQ(std::get<0>(net::pin_session_host(*app.app, " Pinned.Example.COM ")), "pinned.example.com");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://pinned.example.com/", true},       {"https://PINNED.example.com:443/x", true},
      {"https://pinned.example.com:8443/", false}, {"http://pinned.example.com/", false},
      {"https://other.example.com/", false},       {"https://sub.pinned.example.com/", false},
  };
  for (const auto& [u, allowed] : cases) EXPECT_EQ(net::host_allowed(url(u)), allowed) << u;

  ASSERT_EQ(std::get<0>(net::pin_login_target("login.example.com:8443")), "login.example.com:8443");
  EXPECT_TRUE(net::host_allowed(url("https://login.example.com:8443/")));
  // The target was pinned with 8443, so the same host on the default port stays closed.
  EXPECT_FALSE(net::host_allowed(url("https://login.example.com/")));
  EXPECT_TRUE(net::host_allowed(url("https://pinned.example.com/")));  // the target keeps the session pin

  ASSERT_EQ(std::get<0>(net::pin_session_host(*app.app, "next.example.com")), "next.example.com");
  auto snap = net::pin_snapshot();
  EXPECT_FALSE(snap.login.has_value());  // a new session pin drops the sign-in target
  EXPECT_FALSE(net::host_allowed(url("https://login.example.com:8443/")));
  EXPECT_FALSE(net::host_allowed(url("https://pinned.example.com/")));
}

// Redirects follow a wider rule than the allow-list: cdn.elsewhere.example is neither pinned nor
// under a base domain and still passes on any usable port. Plain http, IP literals, localhost
// names, single-label hosts and port 0 are refused.
TEST_F(HostRules, RedirectTargets) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://cdn.elsewhere.example/file", true},
      {"https://cdn.elsewhere.example:8443/file", true},
      {"https://cdn.elsewhere.example:443/file", true},
      {"http://cdn.elsewhere.example/file", false},
      {"https://127.0.0.1/file", false},
      {"https://127.0.0.1:8443/file", false},
      {"https://localhost/file", false},
      {"https://files.localhost/file", false},
      {"https://intranet/file", false},
      {"https://cdn.elsewhere.example:0/file", false},
  };
  for (const auto& [u, ok] : cases) EXPECT_EQ(net::redirect_target_ok(url(u)), ok) << u;
}

TEST_F(HostRules, CommandsPersistTheSessionPinOnly) {
  // The session pin lives in this file, while the sign-in target must leave no trace in it.
  auto file = std::filesystem::path(app.app->data_dir()) / "secrets" / "allowed_host";
  EXPECT_EQ(app.call("host_pin_session_set", {{"host", "Acme.Example.com:8443"}}).value(), "acme.example.com:8443");
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "acme.example.com:8443");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(app.call("host_pin_login_target", {{"host", "login.example.com"}}).value(), "login.example.com");
  in.close();
  // Opens the path again, since a stream kept from before would go on reading the old file if the
  // command had replaced it by rename.
  std::ifstream again(file);
  std::string after((std::istreambuf_iterator<char>(again)), {});
  EXPECT_EQ(after, "acme.example.com:8443");

  auto bad = app.call("host_pin_session_set", {{"host", "10.0.0.1"}});
  ASSERT_TRUE(bad.is_error());
  EXPECT_EQ(bad.error_text(), kIp);
  EXPECT_EQ(net::pin_snapshot().session->canonical(), "acme.example.com:8443");  // unchanged

  EXPECT_TRUE(app.call("host_pin_clear").value().is_null());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(net::pin_snapshot().session || net::pin_snapshot().login);
  EXPECT_TRUE(app.call("host_pin_clear").value().is_null());  // nothing to delete is fine
}

TEST_F(HostRules, LoadRestoresAValidPinAndDeletesAnInvalidFile) {
  auto dir = std::filesystem::path(app.app->data_dir()) / "secrets";
  // The directory has to exist before the loop, because std::ofstream creates no directories and
  // would fail here without a word.
  std::filesystem::create_directories(dir);
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"acme.example.com\n", "acme.example.com"},
      {"acme.example.com:9443", "acme.example.com:9443"},
      {"acme example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [content, pin] : cases) {
    // Drops the pin of the previous row, which could otherwise make a load that did nothing look
    // like a success.
    net::clear_pins(*app.app);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before load_pins reads it.
    std::ofstream(dir / "allowed_host") << content;
    net::load_pins(*app.app);
    auto snap = net::pin_snapshot();
    if (pin) {
      ASSERT_TRUE(snap.session) << content;
      EXPECT_EQ(snap.session->canonical(), *pin);
      EXPECT_TRUE(std::filesystem::exists(dir / "allowed_host"));
    } else {
      EXPECT_FALSE(snap.session) << content;
      EXPECT_FALSE(std::filesystem::exists(dir / "allowed_host")) << content;
    }
  }
  net::clear_pins(*app.app);
  net::load_pins(*app.app);  // no file: no pin, no failure
  EXPECT_FALSE(net::pin_snapshot().session);
}

}  // namespace
}  // namespace velmora
