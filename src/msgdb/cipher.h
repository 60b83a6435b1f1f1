// The page cipher's crypto calls. The engine's stock OpenSSL calls fetch the HMAC and digest
// algorithms, make a fresh context and set up the key again for every page, and take a lock and
// a system call for every page's 16 random IV bytes; on a write of a few dozen pages that setup
// costs about as much as the hashing itself. The calls installed here do the same cryptography
// (AES-256-CBC without padding, HMAC with the engine's digest, IVs from OpenSSL's random
// generator) with the algorithms fetched once, contexts and key setup kept per thread, and IVs
// handed out from a per-thread block of random bytes, so every file reads and writes as before.
#pragma once

namespace velmora::msgdb {

// Installs the calls in place of the stock ones, once per process, before the first connection
// opens (a codec keeps the calls it started with). Leaves the stock ones when the engine is not
// the build this was written against, so an unknown engine only runs slower.
void install_page_cipher();

// The three calls that differ, stock and installed, for the test that compares them.
struct CipherCalls {
  int (*random)(void* ctx, void* buffer, int length);
  int (*hmac)(void* ctx, int algorithm, const unsigned char* key, int key_sz, const unsigned char* in, int in_sz,
              const unsigned char* in2, int in2_sz, unsigned char* out);
  int (*cipher)(void* ctx, int mode, const unsigned char* key, int key_sz, const unsigned char* iv,
                const unsigned char* in, int in_sz, unsigned char* out);
};
// Empty (all null) until install_page_cipher() has installed its calls.
CipherCalls stock_cipher_calls();
CipherCalls own_cipher_calls();

}  // namespace velmora::msgdb
