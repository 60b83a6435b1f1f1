/*
 * Parses minisign public keys and signatures and checks data against them with OpenSSL. Both
 * parsers unwrap the text, split it into lines, base64-decode the binary lines and copy out fields
 * at fixed offsets. The two verify functions first compare key ids, then pick the signed message,
 * either the data itself or its BLAKE2b-512 digest, and pass it to one shared pair of Ed25519
 * checks. Failures come back as texts, so an empty optional from a verify function means success.
 */
#include "app/minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace velmora::app::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string_view trim_line(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Trailing blank lines are dropped so the parsers can insist on an exact line count: "a\r\nb\n\n"
// gives "a" and "b". Only a single carriage return is cut from a line, because spaces at the end
// of the trusted comment are part of what was signed. The views point into text, which must
// outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    out.push_back(!line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && trim_line(out.back()).empty()) out.pop_back();
  return out;
}

// The file text: as given when it starts like a minisign file, else decoded from base64.
std::optional<std::string> file_text(std::string_view text) {
  std::string_view t = text;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\n' || t.front() == '\r')) t.remove_prefix(1);
  if (t.substr(0, kUntrusted.size()) == kUntrusted) return std::string(t);
  // Line breaks and spaces are taken out first because base64_decode refuses them. The decoded
  // text is not examined here; the parsers check its comment lines.
  std::string compact;
  for (char c : t)
    if (c != '\n' && c != '\r' && c != ' ') compact.push_back(c);
  return base64_decode(compact);
}

// sig must point at 64 bytes. Ed25519 in OpenSSL takes no separate digest and works in one shot,
// hence the null digest and the whole message in one buffer. Verification can also return a
// negative error code, so only exactly 1 counts as valid.
bool ed25519_verify(const PublicKey& pk, const std::uint8_t* sig, const std::uint8_t* msg, std::size_t len) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.key.data(), pk.key.size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

// The id is only a label that tells keys apart, and comparing it first gives a clearer text than a
// failed signature would. The proof itself comes from check_signed.
std::optional<std::string> check_header(const PublicKey& pk, const Signature& sig) {
  if (pk.key_id != sig.key_id) return std::string("signature made by a different key");
  return std::nullopt;
}

std::optional<std::string> check_signed(const PublicKey& pk, const Signature& sig, const std::uint8_t* msg,
                                        std::size_t len) {
  if (!ed25519_verify(pk, sig.signature.data(), msg, len)) return std::string("signature verification failed");
  // The second signed message is the 64 raw signature bytes followed by the comment, so a 10-byte
  // comment makes 74 bytes. This ties the comment to this very signature. The explicit length
  // matters because the signature may contain zero bytes.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (!ed25519_verify(pk, sig.global_signature.data(), reinterpret_cast<const std::uint8_t*>(global.data()),
                      global.size()))
    return std::string("trusted comment verification failed");
  return std::nullopt;
}

// A failure in set-up or in any update sticks in ok_ and shows up as nullopt from final, so
// callers need to check only there. Call final once, after the last update.
class Blake2b {
 public:
  Blake2b() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_blake2b512(), nullptr) == 1; }
  void update(const void* p, std::size_t n) { ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), p, n) == 1; }
  std::optional<std::array<std::uint8_t, 64>> final() {
    std::array<std::uint8_t, 64> out{};
    unsigned int n = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), out.data(), &n) != 1 || n != out.size()) return std::nullopt;
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
  bool ok_ = false;
};

}  // namespace

// Each group of four characters gives 24 bits, less one byte for each padding sign. "TWE=" reads
// as 19, 22, 4 and a zero filler, and yields the two bytes "Ma". Empty input is refused, not
// decoded to nothing.
std::optional<std::string> base64_decode(std::string_view in) {
  if (in.empty() || in.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = in[i + j];
      if (c == '=') {
        // Padding only in the last group, only at its end.
        if (i + 4 != in.size() || j < 2) return std::nullopt;
        v[j] = 0;
        ++pad;
      } else {
        // Once padding has begun the group may hold nothing else, so "TQ=A" is refused.
        if (pad) return std::nullopt;
        v[j] = b64_value(c);
        if (v[j] < 0) return std::nullopt;
      }
    }
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

Parsed<PublicKey> parse_public_key(std::string_view text) {
  auto file = file_text(text);
  if (!file) return std::string("public key is not valid base64");
  auto lines = lines_of(*file);
  if (lines.size() != 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted)
    return std::string("public key is not a minisign public key");
  auto raw = base64_decode(trim_line(lines[1]));
  // The 42 bytes are a 2-byte algorithm tag, an 8-byte key id and the 32-byte key. The size test
  // must come before the copies below, which read at offsets 2 and 10.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return std::string("public key is not a minisign Ed25519 key");
  PublicKey pk;
  std::memcpy(pk.key_id.data(), raw->data() + 2, 8);
  std::memcpy(pk.key.data(), raw->data() + 10, 32);
  return pk;
}

Parsed<Signature> parse_signature(std::string_view text) {
  auto file = file_text(text);
  if (!file) return std::string("signature is not valid base64");
  auto lines = lines_of(*file);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature, in that order.
  if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted)
    return std::string("signature is not a minisign signature");
  auto raw = base64_decode(trim_line(lines[1]));
  // 74 bytes: a 2-byte tag, an 8-byte key id and a 64-byte signature.
  if (!raw || raw->size() != 74) return std::string("signature is not a minisign signature");
  Signature sig;
  // The tags differ only in the case of the second letter, so the comparison must stay
  // case-sensitive: it decides whether the file or its hash is verified.
  if (raw->compare(0, 2, "ED") == 0)
    sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0)
    return std::string("signature algorithm is not supported");
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // The comment is signed exactly as written, without the line end.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(trim_line(lines[3]));
  if (!global || global->size() != 64) return std::string("signature is not a minisign signature");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

std::optional<std::string> verify(const PublicKey& pk, const Signature& sig, std::string_view data) {
  if (auto err = check_header(pk, sig)) return err;
  if (sig.prehashed) {
    Blake2b h;
    h.update(data.data(), data.size());
    auto digest = h.final();
    if (!digest) return std::string("hash failed");
    return check_signed(pk, sig, digest->data(), digest->size());
  }
  return check_signed(pk, sig, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

std::optional<std::string> verify_file(const PublicKey& pk, const Signature& sig, const std::string& path) {
  // Checked before the file is opened, so a signature from another key costs no reading.
  if (auto err = check_header(pk, sig)) return err;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string("cannot read the downloaded file");
  // Without prehashing the signature covers the file itself, and the one-shot check needs it all
  // in memory.
  if (!sig.prehashed) {
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::string("cannot read the downloaded file");
    return verify(pk, sig, data);
  }
  Blake2b h;
  std::vector<char> buf(1 << 16);
  // The last read usually comes up short and ends the loop, yet its bytes still count, hence
  // gcount. A 70000-byte file is hashed as 65536 and then 4464 bytes.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) h.update(buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  // The loop stops on a read error as well as at the end of the file; without this test a partial
  // hash would be reported as a bad signature.
  if (in.bad()) return std::string("cannot read the downloaded file");
  auto digest = h.final();
  if (!digest) return std::string("hash failed");
  return check_signed(pk, sig, digest->data(), digest->size());
}

}  // namespace velmora::app::minisign
