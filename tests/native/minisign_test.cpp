// The release-signature check against fixtures signed by the minisign tool itself.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/minisign.h"

namespace ms = velmora::app::minisign;

namespace {

// Reads in binary mode so that no byte is translated before it is checked. A file that cannot be
// opened gives an empty string, so a missing fixture shows up only in the check that uses it.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/native/fixtures/updater/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Pads the last group with '='. For "hi", n is 0x686900, whose six-bit groups 26, 6 and 36 give
// "aGk", and the absent third byte becomes '='.
std::string b64(const std::string& s) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += 3) {
    // Without the cast, a byte from 0x80 up could be negative as a char and spoil the other bits
    // of n.
    unsigned n = static_cast<unsigned char>(s[i]) << 16;
    if (i + 1 < s.size()) n |= static_cast<unsigned char>(s[i + 1]) << 8;
    if (i + 2 < s.size()) n |= static_cast<unsigned char>(s[i + 2]);
    out += t[(n >> 18) & 63];
    out += t[(n >> 12) & 63];
    out += i + 1 < s.size() ? t[(n >> 6) & 63] : '=';
    out += i + 2 < s.size() ? t[n & 63] : '=';
  }
  return out;
}

// Gives nullopt when the signature holds, otherwise the text of the first step that failed: key,
// then signature, then verification.
std::optional<std::string> check(const std::string& pub, const std::string& sig, const std::string& data) {
  auto pk = ms::parse_public_key(pub);
  if (auto* e = std::get_if<std::string>(&pk)) return *e;
  auto s = ms::parse_signature(sig);
  if (auto* e = std::get_if<std::string>(&s)) return *e;
  return ms::verify(std::get<ms::PublicKey>(pk), std::get<ms::Signature>(s), data);
}

struct Case {
  const char* name;
  std::string pub, sig, data;
  bool ok;
};

}  // namespace

TEST(Minisign, VerifiesWhatTheToolSignedAndNothingElse) {
  const std::string pub = fixture("release.pub"), data = fixture("release.bin");
  const std::string sig = fixture("release.bin.minisig"), legacy = fixture("release.bin.legacy.minisig");
  std::string flipped = data;
  // Changes one bit and keeps the length, so this case is distinct from the truncated and
  // lengthened data.
  flipped[3] ^= 0x01;
  std::string comment = sig;
  // The replacement has the same 20 characters but for the last digit. The fixture must contain
  // this text, or replace() throws on npos.
  comment.replace(comment.find("timestamp:1765843200"), 20, "timestamp:1765843201");
  std::string comment_legacy = legacy;
  comment_legacy.replace(comment_legacy.find("legacy release"), 14, "legacy releasf");
  const std::vector<Case> cases = {
      {"prehashed", pub, sig, data, true},
      {"prehashed, both files in base64 as configured", b64(pub), b64(sig), data, true},
      {"legacy", pub, legacy, data, true},
      {"other key", pub, fixture("release.bin.other.minisig"), data, false},
      {"checked against the other key", fixture("other.pub"), sig, data, false},
      {"flipped byte", pub, sig, flipped, false},
      {"flipped byte, legacy", pub, legacy, flipped, false},
      {"truncated", pub, sig, data.substr(0, data.size() - 1), false},
      {"one byte more", pub, sig, data + "x", false},
      {"altered trusted comment", pub, comment, data, false},
      {"altered trusted comment, legacy", pub, comment_legacy, data, false},
      {"signature cut short", pub, sig.substr(0, sig.size() / 2), data, false},
      {"garbage key", "bm90IGEga2V5", sig, data, false},
  };
  for (const auto& c : cases) {
    auto err = check(c.pub, c.sig, c.data);
    EXPECT_EQ(!err.has_value(), c.ok) << c.name << ": " << err.value_or("ok");
  }
}

TEST(Minisign, KeyIdMismatchIsNamed) {
  // The table above asks only whether there was an error; here the reason must be the key
  // mismatch.
  auto err = check(fixture("release.pub"), fixture("release.bin.other.minisig"), fixture("release.bin"));
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("different key"), std::string::npos);
}

TEST(Minisign, Base64IsStrict) {
  EXPECT_EQ(ms::base64_decode("aGk="), "hi");
  EXPECT_EQ(ms::base64_decode("aGkh"), "hi!");
  // Among these are a length that is no multiple of four, padding in the middle, a character
  // outside the alphabet, and data after the padding.
  for (const char* bad : {"aGk", "a=Gk", "aG!=", "", "aGk=aGk="}) EXPECT_FALSE(ms::base64_decode(bad)) << bad;
}
