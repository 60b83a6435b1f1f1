// Release signatures in the minisign format: a public-key file and a signature file (each
// possibly base64-wrapped as a whole), Ed25519 over the file or over its BLAKE2b-512 hash.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::app::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signed message is BLAKE2b-512 of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

template <class T>
using Parsed = std::variant<T, std::string>;  // the value, or the error text

// Accepts the file text itself or the base64 form of the whole file.
Parsed<PublicKey> parse_public_key(std::string_view text);
Parsed<Signature> parse_signature(std::string_view text);

// Checks the key ids, the signature over the data (or its hash), and the global signature over
// signature plus trusted comment. Returns the error text, or nothing when all of them hold.
std::optional<std::string> verify(const PublicKey& pk, const Signature& sig, std::string_view data);
// The same over a file, read in blocks when the signature is prehashed.
std::optional<std::string> verify_file(const PublicKey& pk, const Signature& sig, const std::string& path);

// Strict base64 (standard alphabet, padding required); nothing for any other text.
std::optional<std::string> base64_decode(std::string_view in);

}  // namespace velmora::app::minisign
