// The page cipher's crypto calls, installed into the engine's provider table (see cipher.h).
#include "msgdb/cipher.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace velmora::msgdb {

namespace {

// The engine's table of crypto calls, as the pinned SQLCipher 4.14 lays it out. Its own interface
// for adjusting the registered provider is to fetch the table and change entries in it; the
// version and provider checks in install_page_cipher() keep this from touching another layout.
struct EngineProvider {
  int (*init)(void);
  void (*shutdown)(void);
  const char* (*get_provider_name)(void* ctx);
  int (*add_random)(void* ctx, const void* buffer, int length);
  int (*random)(void* ctx, void* buffer, int length);
  int (*hmac)(void* ctx, int algorithm, const unsigned char* key, int key_sz, const unsigned char* in, int in_sz,
              const unsigned char* in2, int in2_sz, unsigned char* out);
  int (*kdf)(void* ctx, int algorithm, const unsigned char* pass, int pass_sz, const unsigned char* salt, int salt_sz,
             int workfactor, int key_sz, unsigned char* key);
  int (*cipher)(void* ctx, int mode, const unsigned char* key, int key_sz, const unsigned char* iv,
                const unsigned char* in, int in_sz, unsigned char* out);
  const char* (*get_cipher)(void* ctx);
  int (*get_key_sz)(void* ctx);
  int (*get_iv_sz)(void* ctx);
  int (*get_block_sz)(void* ctx);
  int (*get_hmac_sz)(void* ctx, int algorithm);
  int (*ctx_init)(void** ctx);
  int (*ctx_free)(void** ctx);
  int (*fips_status)(void* ctx);
  const char* (*get_provider_version)(void* ctx);
  EngineProvider* next;
};

}  // namespace

}  // namespace velmora::msgdb

extern "C" void* sqlcipher_get_provider(void);
extern "C" char* sqlcipher_version(void);

namespace velmora::msgdb {

namespace {

constexpr int kOk = SQLITE_OK;
constexpr int kError = SQLITE_ERROR;
constexpr int kEncrypt = 1;  // the engine's mode for encryption; 0 decrypts
constexpr const char* kEngineVersion = "4.14.";

CipherCalls g_stock{};
CipherCalls g_own{};

// A fork copies every thread's block of random bytes: the child starts a new one, so parent and
// child never hand out the same IVs.
std::atomic<unsigned> g_fork_generation{0};

void wipe(std::vector<unsigned char>& v) {
  if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
  v.clear();
}

bool same_key(const std::vector<unsigned char>& kept, const unsigned char* key, int key_sz) {
  return key_sz >= 0 && kept.size() == static_cast<std::size_t>(key_sz) &&
         (key_sz == 0 || std::memcmp(kept.data(), key, static_cast<std::size_t>(key_sz)) == 0);
}

// --- random ---------------------------------------------------------------------------------

struct RandomBlock {
  static constexpr int kSize = 1024;
  unsigned char bytes[kSize];
  int used = kSize;  // nothing left
  unsigned generation = 0;
  ~RandomBlock() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

int own_random(void*, void* buffer, int length) {
  if (length < 0 || (length > 0 && !buffer)) return kError;
  thread_local RandomBlock block;
  if (length > RandomBlock::kSize / 4)
    return RAND_bytes(static_cast<unsigned char*>(buffer), length) == 1 ? kOk : kError;
  unsigned generation = g_fork_generation.load(std::memory_order_relaxed);
  if (block.generation != generation || RandomBlock::kSize - block.used < length) {
    if (RAND_bytes(block.bytes, RandomBlock::kSize) != 1) {
      block.used = RandomBlock::kSize;
      return kError;
    }
    block.used = 0;
    block.generation = generation;
  }
  std::memcpy(buffer, block.bytes + block.used, static_cast<std::size_t>(length));
  OPENSSL_cleanse(block.bytes + block.used, static_cast<std::size_t>(length));  // handed out once
  block.used += length;
  return kOk;
}

// --- HMAC -----------------------------------------------------------------------------------

const char* digest_name(int algorithm) {
  switch (algorithm) {
    case 0: return "SHA1";
    case 1: return "SHA256";
    case 2: return "SHA512";
    default: return nullptr;
  }
}

EVP_MAC* hmac_algorithm() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);  // kept for the process's life
  return mac;
}

struct MacState {
  EVP_MAC_CTX* ctx = nullptr;
  int algorithm = -1;
  std::vector<unsigned char> key;
  ~MacState() {
    EVP_MAC_CTX_free(ctx);
    wipe(key);
  }
  void forget() {
    algorithm = -1;
    wipe(key);
  }
};

int own_hmac(void*, int algorithm, const unsigned char* key, int key_sz, const unsigned char* in, int in_sz,
             const unsigned char* in2, int in2_sz, unsigned char* out) {
  const char* digest = digest_name(algorithm);
  if (!in || !digest || !key || key_sz < 0 || in_sz < 0 || in2_sz < 0 || !out) return kError;
  thread_local MacState st;
  if (!st.ctx) {
    EVP_MAC* mac = hmac_algorithm();
    if (!mac || !(st.ctx = EVP_MAC_CTX_new(mac))) return kError;
  }
  int ok;
  if (st.algorithm == algorithm && same_key(st.key, key, key_sz)) {
    ok = EVP_MAC_init(st.ctx, nullptr, 0, nullptr);  // the same key: start over from its set-up state
  } else {
    st.forget();
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
                           OSSL_PARAM_construct_end()};
    ok = EVP_MAC_init(st.ctx, key, static_cast<std::size_t>(key_sz), params);
    if (ok == 1) {
      st.algorithm = algorithm;
      st.key.assign(key, key + key_sz);
    }
  }
  std::size_t outlen = 0;
  ok = ok == 1 && EVP_MAC_update(st.ctx, in, static_cast<std::size_t>(in_sz)) == 1 &&
       (!in2 || EVP_MAC_update(st.ctx, in2, static_cast<std::size_t>(in2_sz)) == 1) &&
       EVP_MAC_final(st.ctx, out, &outlen, EVP_MAC_CTX_get_mac_size(st.ctx)) == 1;
  if (!ok) {
    st.forget();  // set up afresh on the next call
    return kError;
  }
  return kOk;
}

// --- AES-256-CBC ----------------------------------------------------------------------------

// One context per direction: a context keyed for encryption holds the encryption key schedule,
// and one keyed for decryption the other, so each is only ever given a new IV for its own mode.
struct CipherState {
  EVP_CIPHER_CTX* ctx = nullptr;
  std::vector<unsigned char> key;
  ~CipherState() {
    EVP_CIPHER_CTX_free(ctx);
    wipe(key);
  }
};

int own_cipher(void*, int mode, const unsigned char* key, int key_sz, const unsigned char* iv, const unsigned char* in,
               int in_sz, unsigned char* out) {
  const EVP_CIPHER* aes = EVP_aes_256_cbc();
  if (!key || !iv || !in || !out || in_sz < 0 || key_sz != EVP_CIPHER_get_key_length(aes)) return kError;
  int enc = mode == kEncrypt ? 1 : 0;
  thread_local CipherState states[2];
  CipherState& st = states[enc];
  if (!st.ctx && !(st.ctx = EVP_CIPHER_CTX_new())) return kError;
  int ok;
  if (same_key(st.key, key, key_sz)) {
    ok = EVP_CipherInit_ex(st.ctx, nullptr, nullptr, nullptr, iv, enc);  // the key schedule stays
  } else {
    wipe(st.key);
    ok = EVP_CipherInit_ex(st.ctx, aes, nullptr, key, iv, enc);
    if (ok == 1) st.key.assign(key, key + key_sz);
  }
  int n = 0, tail = 0;
  ok = ok == 1 && EVP_CIPHER_CTX_set_padding(st.ctx, 0) == 1 && EVP_CipherUpdate(st.ctx, out, &n, in, in_sz) == 1 &&
       EVP_CipherFinal_ex(st.ctx, out + n, &tail) == 1 && n + tail == in_sz;
  if (!ok) {
    wipe(st.key);  // keyed afresh on the next call
    return kError;
  }
  return kOk;
}

}  // namespace

void install_page_cipher() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sqlite3_initialize() != SQLITE_OK) return;  // registers the stock provider
    auto* p = static_cast<EngineProvider*>(sqlcipher_get_provider());
    char* version = sqlcipher_version();
    bool known = version && std::string_view(version).substr(0, std::strlen(kEngineVersion)) == kEngineVersion;
    sqlite3_free(version);
    if (!known || !p || !p->get_provider_name || !p->get_cipher || !p->random || !p->hmac || !p->cipher) return;
    const char* name = p->get_provider_name(nullptr);
    const char* cipher = p->get_cipher(nullptr);
    if (!name || std::string_view(name) != "openssl" || !cipher || std::string_view(cipher) != "AES-256-CBC") return;
    pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1, std::memory_order_relaxed); });
    g_stock = {p->random, p->hmac, p->cipher};
    g_own = {own_random, own_hmac, own_cipher};
    p->random = own_random;
    p->hmac = own_hmac;
    p->cipher = own_cipher;
  });
}

CipherCalls stock_cipher_calls() {
  return g_stock;
}

CipherCalls own_cipher_calls() {
  return g_own;
}

}  // namespace velmora::msgdb
