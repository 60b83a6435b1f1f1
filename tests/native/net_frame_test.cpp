// The bridge's frame, header filtering, request header checks and redirect resolution.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "net/client.h"
#include "net/frame.h"
#include "net/redirect.h"

namespace velmora::net {
namespace {

// A frame is a four-byte little-endian length n, n bytes of JSON head, then the body up to the end
// of the buffer, with no length of its own.
TEST(Frame, LayoutAndKeyOrder) {
  HeaderList hs = {{"content-type", "text/plain"}, {"x-a", "1"}};
  auto f = encode_frame(203, status_text(203), hs, "https://acme.velmora.test/x", "body\0bytes");
  ASSERT_GE(f.size(), 4u);
  // The top byte is widened before the shift because a plain int could not hold a value of 128 or
  // more moved up by 24 bits.
  std::uint32_t n = f[0] | (f[1] << 8) | (f[2] << 16) | (static_cast<std::uint32_t>(f[3]) << 24);
  std::string head(f.begin() + 4, f.begin() + 4 + n);
  // The head is compared as raw text, not parsed, so key order, missing whitespace and the nesting
  // of header pairs are all fixed by this test.
  EXPECT_EQ(head,
            "{\"status\":203,\"statusText\":\"Non Authoritative Information\",\"headers\":[[\"content-type\","
            "\"text/plain\"],[\"x-a\",\"1\"]],\"url\":\"https://acme.velmora.test/x\"}");
  // The literal is taken as a C string and ends at its NUL, so only the four bytes "body" arrive;
  // that is the last 4 in the size check below.
  EXPECT_EQ(std::string(f.begin() + 4 + n, f.end()), "body");
  EXPECT_EQ(f.size(), 4 + n + 4);

  auto empty = encode_frame(204, status_text(204), {}, "u", "");
  // Two length bytes are enough for a head this short. With an empty body the frame stops right
  // after the head.
  std::uint32_t m = empty[0] | (empty[1] << 8);
  EXPECT_EQ(empty.size(), 4 + m);
}

// The head is written by hand; every string in it must come out as the json library writes it,
// escapes, DEL, UTF-8 and invalid UTF-8 (replaced) included.
TEST(Frame, HeadStringsAreWrittenAsTheJsonLibraryWritesThem) {
  // The NUL case needs its explicit length of 7, or the string would end after "nul". The last
  // case is a three-byte UTF-8 sequence cut off after two bytes.
  const std::vector<std::string> cases = {"",
                                          "plain",
                                          "quote\" and back\\slash",
                                          "\b\f\n\r\t",
                                          std::string("nul\0 \x01\x1f", 7),
                                          "del\x7f",
                                          "https://acme.velmora.test/a?q=%20&x=\"y\"",
                                          "çay ünlü",
                                          "bad \xff\xfe utf-8 \xc3",
                                          "\xe2\x82"};
  // Each case is placed as a header name, as two header values and as the URL, so an escape
  // missing from any one of these places shows up.
  for (const auto& c : cases) {
    HeaderList hs = {{c, c}, {"x-a", c}};
    auto f = encode_frame(200, status_text(200), hs, c, "b");
    std::uint32_t n = f[0] | (f[1] << 8) | (f[2] << 16) | (static_cast<std::uint32_t>(f[3]) << 24);
    // Compact output with non-ASCII left unescaped; the replace handler puts U+FFFD for invalid
    // UTF-8, where the library's default would throw.
    auto str = [](const std::string& v) {
      return nlohmann::json(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string want = "{\"status\":200,\"statusText\":\"OK\",\"headers\":[[" + str(c) + "," + str(c) + "],[\"x-a\"," +
                       str(c) + "]],\"url\":" + str(c) + "}";
    EXPECT_EQ(std::string(f.begin() + 4, f.begin() + 4 + n), want) << c;
    EXPECT_EQ(std::string(f.begin() + 4 + n, f.end()), "b");
  }
}

// Codes without a registered phrase, here 299 and 599, give an empty text and not an error.
TEST(Frame, StatusTexts) {
  const std::vector<std::pair<long, std::string>> cases = {{200, "OK"},          {204, "No Content"}, {302, "Found"},
                                                           {404, "Not Found"},   {299, ""},           {599, ""},
                                                           {418, "I'm a teapot"}};
  for (const auto& [s, t] : cases) EXPECT_EQ(status_text(s), t) << s;
}

// Names keep the order of their first appearance, so the second set-cookie moves up next to the
// first, ahead of date. The byte 0xe9 and the control byte 0x01 drop their header, while a tab is
// kept.
TEST(Frame, ResponseHeadersGroupByNameAndDropNonVisibleValues) {
  HeaderList raw = {{"set-cookie", "a=1"}, {"x-latin", "caf\xe9"}, {"date", "today"},
                    {"set-cookie", "b=2"}, {"x-tab", "a\tb"},      {"x-ctl", "a\x01"}};
  HeaderList want = {{"set-cookie", "a=1"}, {"set-cookie", "b=2"}, {"date", "today"}, {"x-tab", "a\tb"}};
  EXPECT_EQ(response_headers(raw), want);
}

TEST(RequestChecks, HeadersThatWouldInjectAreRefused) {
  // Values may hold tabs and UTF-8 but no other control bytes; names may not be empty or hold a
  // space, a colon or a line break. The explicit length 3 carries the NUL into the string.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"Authorization", "Bearer abc", true},
      {"X-Empty", "", true},
      {"X-Utf8", "çay", true},
      {"X-Tab", "a\tb", true},
      {"X-Evil", "a\r\nX-Injected: 1", false},
      {"X-Evil", "a\nb", false},
      {"X-Evil", std::string("a\0b", 3), false},
      {"X-Evil", "a\x7f", false},
      {"Bad Name", "v", false},
      {"Bad:Name", "v", false},
      {"Bad\r\nName", "v", false},
      {"", "v", false},
  };
  for (const auto& [n, v, ok] : cases) EXPECT_EQ(!header_error(n, v).has_value(), ok) << n << " / " << v;
  EXPECT_EQ(*header_error("X-Evil", "a\r\nb"), "invalid HTTP header value for \"X-Evil\": it contains CR, LF or NUL");
}

TEST(RequestChecks, MethodTokens) {
  for (const char* m : {"GET", "PATCH", "PROPFIND", "M-SEARCH", "X_Y"}) EXPECT_TRUE(is_method_token(m)) << m;
  for (const char* m : {"", "GE T", "GET\r\n", "GÉT", "(GET)"}) EXPECT_FALSE(is_method_token(m)) << m;
}

// Only resolution is checked here: a step down to http or over to another host resolves normally,
// since scope is judged elsewhere. "c" replaces the last segment and drops the query, "?p=2" keeps
// the path, and "//cdn..." takes over the scheme but not port 8443.
TEST(Redirects, ResolveAgainstTheCurrentUrl) {
  const std::string base = "https://acme.velmora.test:8443/a/b?q=1";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/files/x", "https://acme.velmora.test:8443/files/x"},
      {"c", "https://acme.velmora.test:8443/a/c"},
      {"?p=2", "https://acme.velmora.test:8443/a/b?p=2"},
      {"//cdn.example.com/x", "https://cdn.example.com/x"},
      {"https://other.example.com/y", "https://other.example.com/y"},
      {"http://other.example.com/y", "http://other.example.com/y"},
  };
  for (const auto& [loc, want] : cases) {
    auto r = net::resolve_redirect(base, loc);
    // Index 0 holds the resolved URL and index 1 an error text. The std::get<1> in the message is
    // evaluated only when the assertion fails, so it cannot throw on success.
    ASSERT_EQ(r.index(), 0u) << loc << ": " << std::get<1>(r);
    EXPECT_EQ(std::get<0>(r), want) << loc;
  }
  auto bad_base = net::resolve_redirect("not a url", "/x");
  ASSERT_EQ(bad_base.index(), 1u);
  EXPECT_EQ(std::get<1>(bad_base).rfind("geçersiz base URL: ", 0), 0u);
  // 99999 is above the highest port, 65535. As with the bad base, only the prefix of the message
  // is compared, which leaves the rest free to change.
  auto bad_loc = net::resolve_redirect(base, "https://h:99999/");
  ASSERT_EQ(bad_loc.index(), 1u);
  EXPECT_EQ(std::get<1>(bad_loc).rfind("geçersiz Location: ", 0), 0u);
}

TEST(MediaClient, HasTheBridgeConnectTimeoutAndAStallLimit) {
  auto o = net::media_client_options();
  EXPECT_EQ(o.connect_timeout_ms, 10'000);
  EXPECT_EQ(o.stall_timeout_s, 30);
}

}  // namespace
}  // namespace velmora::net
