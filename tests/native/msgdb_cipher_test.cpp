// The page cipher's installed crypto calls against the engine's stock ones: the same bytes for
// every mode, digest and key, in any order of keys and directions; IVs never handed out twice,
// across a fork too; bad arguments refused.
#include "msgdb/cipher.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using velmora::msgdb::CipherCalls;
using Bytes = std::vector<unsigned char>;

constexpr int kDecrypt = 0, kEncrypt = 1;
constexpr int kSha1 = 0, kSha256 = 1, kSha512 = 2;

Bytes bytes(std::mt19937& r, std::size_t n) {
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(r());
  return b;
}

class PageCipher : public ::testing::Test {
 protected:
  void SetUp() override {
    velmora::msgdb::install_page_cipher();
    stock = velmora::msgdb::stock_cipher_calls();
    own = velmora::msgdb::own_cipher_calls();
    // This build's engine is the one the calls were written for, so they must be in place.
    ASSERT_NE(own.cipher, nullptr);
    ASSERT_NE(stock.cipher, nullptr);
  }
  CipherCalls stock{}, own{};
};

// Interleaved keys, directions and digests, as several caches on one thread would use them: each
// call must answer what the stock call answers for the same input.
TEST_F(PageCipher, AnswersAsTheStockCallsInAnyOrder) {
  std::mt19937 r(7);
  const Bytes keys[] = {bytes(r, 32), bytes(r, 32)};
  const Bytes hmac_keys[] = {bytes(r, 32), bytes(r, 64)};
  const struct {
    int key, mode;
    std::size_t size;
  } ciphers[] = {
      {0, kEncrypt, 4016}, {0, kEncrypt, 4016}, {0, kDecrypt, 4016}, {1, kDecrypt, 4016},
      {1, kEncrypt, 16},   {0, kDecrypt, 16},   {0, kEncrypt, 1008}, {1, kEncrypt, 4016},
  };
  for (const auto& k : ciphers) {
    SCOPED_TRACE("key " + std::to_string(k.key) + " mode " + std::to_string(k.mode) + " size " +
                 std::to_string(k.size));
    Bytes iv = bytes(r, 16), in = bytes(r, k.size), a(k.size), b(k.size);
    const Bytes& key = keys[k.key];
    ASSERT_EQ(stock.cipher(nullptr, k.mode, key.data(), 32, iv.data(), in.data(), static_cast<int>(k.size), a.data()),
              0);
    ASSERT_EQ(own.cipher(nullptr, k.mode, key.data(), 32, iv.data(), in.data(), static_cast<int>(k.size), b.data()), 0);
    EXPECT_EQ(a, b);
    if (k.mode == kEncrypt) {  // and it reads back
      Bytes back(k.size);
      ASSERT_EQ(
          own.cipher(nullptr, kDecrypt, key.data(), 32, iv.data(), b.data(), static_cast<int>(k.size), back.data()), 0);
      EXPECT_EQ(back, in);
    }
  }
  const struct {
    int key, algorithm, out;
    bool second_part;
  } macs[] = {
      {0, kSha512, 64, true}, {0, kSha512, 64, true}, {1, kSha512, 64, false}, {0, kSha256, 32, true},
      {0, kSha1, 20, true},   {1, kSha1, 20, true},   {1, kSha512, 64, true},
  };
  for (const auto& k : macs) {
    SCOPED_TRACE("key " + std::to_string(k.key) + " digest " + std::to_string(k.algorithm));
    const Bytes& key = hmac_keys[k.key];
    Bytes in = bytes(r, 4032), pgno = bytes(r, 4), a(64), b(64);
    const unsigned char* in2 = k.second_part ? pgno.data() : nullptr;
    int n = static_cast<int>(key.size());
    ASSERT_EQ(stock.hmac(nullptr, k.algorithm, key.data(), n, in.data(), 4032, in2, 4, a.data()), 0);
    ASSERT_EQ(own.hmac(nullptr, k.algorithm, key.data(), n, in.data(), 4032, in2, 4, b.data()), 0);
    EXPECT_EQ(Bytes(a.begin(), a.begin() + k.out), Bytes(b.begin(), b.begin() + k.out));
  }
}

TEST_F(PageCipher, RefusesBadArguments) {
  Bytes key(32, 1), iv(16, 2), in(32, 3), out(64);
  EXPECT_NE(own.cipher(nullptr, kEncrypt, key.data(), 16, iv.data(), in.data(), 32, out.data()), 0);  // not AES-256
  EXPECT_NE(own.cipher(nullptr, kEncrypt, key.data(), 32, iv.data(), in.data(), 20, out.data()), 0);  // not blocks
  EXPECT_NE(own.hmac(nullptr, 9, key.data(), 32, in.data(), 32, nullptr, 0, out.data()), 0);          // no digest
  EXPECT_NE(own.hmac(nullptr, kSha512, key.data(), 32, nullptr, 32, nullptr, 0, out.data()), 0);
  // Good calls after the refusals still answer as the stock ones.
  Bytes a(32), b(32);
  ASSERT_EQ(stock.cipher(nullptr, kEncrypt, key.data(), 32, iv.data(), in.data(), 32, a.data()), 0);
  ASSERT_EQ(own.cipher(nullptr, kEncrypt, key.data(), 32, iv.data(), in.data(), 32, b.data()), 0);
  EXPECT_EQ(a, b);
}

TEST_F(PageCipher, NeverHandsOutTheSameIvTwiceAcrossAFork) {
  using Iv = std::array<unsigned char, 16>;
  std::set<Iv> seen;
  Iv iv{};
  for (int i = 0; i < 300; ++i) {  // several blocks' worth
    ASSERT_EQ(own.random(nullptr, iv.data(), 16), 0);
    EXPECT_TRUE(seen.insert(iv).second) << "IV " << i << " handed out twice";
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Iv mine{};
    int ok = own.random(nullptr, mine.data(), 16) == 0 && write(fds[1], mine.data(), 16) == 16;
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  Iv childs{};
  EXPECT_EQ(read(fds[0], childs.data(), 16), 16);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(own.random(nullptr, iv.data(), 16), 0);
  EXPECT_NE(iv, childs) << "parent and child drew the same IV from one block";
  EXPECT_TRUE(seen.insert(childs).second);
  EXPECT_TRUE(seen.insert(iv).second);
}

}  // namespace
