// SPDX-License-Identifier: MIT
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kelvo_L.h"
#include "protocol/des.h"

namespace {

using Block = std::array<uint8_t, 8>;

// Checks rf_encrypt and rf_decrypt from three sides: fixed hex vectors, single blocks put through
// kelvo::Des, and OpenSSL's own DES. Vectors and keys written as 16 hex digits become 8-byte
// blocks through block_from_hex. Longer buffers are compared block by block with one-block
// results, which works because ECB mode treats each block on its own. Output bytes preset to 0xEE
// show how far a call wrote.
Block block_from_hex(const std::string &hex) {
  Block b{};
  for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return b;
}

// One row of 16-digit hex strings, used in both directions: plain must encrypt to cipher, and
// cipher must decrypt to plain.
struct KnownAnswer {
  const char *key;
  const char *plain;
  const char *cipher;
};

// Published single-DES vectors: the worked textbook example, the NBS
// variable-plaintext and variable-key sets, and a few others.
TEST(DesKnownAnswer, EncryptsAndDecryptsPublishedVectors) {
  const KnownAnswer vectors[] = {
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
      {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
      // Variable plaintext, key 01..01.
      {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
      {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
      {"0101010101010101", "2000000000000000", "2E8653104F3834EA"},
      {"0101010101010101", "1000000000000000", "4BD388FF6CD81D4F"},
      {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
      // Variable key, plaintext 0.
      {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
      {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
      {"2001010101010101", "0000000000000000", "7AD16FFB79C45926"},
      {"0101010101010102", "0000000000000000", "869EFD7F9F265A09"},
  };
  for (const auto &v : vectors) {
    SCOPED_TRACE(std::string(v.key) + " " + v.plain);
    const Block key = block_from_hex(v.key);
    const Block plain = block_from_hex(v.plain);
    const Block cipher = block_from_hex(v.cipher);
    Block out{};
    EXPECT_EQ(rf_encrypt(key.data(), plain.data(), 8, out.data()), 0);
    EXPECT_EQ(out, cipher);
    // Decrypts the expected cipher text, not the output of the encryption above, so a wrong
    // encryption cannot be hidden by a decryption that undoes it.
    EXPECT_EQ(rf_decrypt(key.data(), cipher.data(), 8, out.data()), 0);
    EXPECT_EQ(out, plain);
  }
}

class DesEcb : public ::testing::Test {
 protected:
  // Fill value for output buffers: a byte that still holds it afterwards was most likely never
  // written.
  static constexpr uint8_t kUntouched = 0xEE;
  const Block key_ = block_from_hex("3B3898371520F75E");
  // Declared after key_ because members are initialised in declaration order and this one reads
  // the key's bytes.
  const kelvo::Des des_{key_.data()};

  // The expected cipher text of one block, got from the block class directly rather than through
  // the buffer function under test.
  Block encrypt_one(const uint8_t *in) const {
    Block out{};
    des_.encrypt_block(in, out.data());
    return out;
  }
  // Copies 8 bytes without a bounds check, so `at` + 8 must not exceed the vector's size.
  static Block slice(const std::vector<uint8_t> &v, std::size_t at) {
    Block b{};
    std::memcpy(b.data(), v.data() + at, 8);
    return b;
  }
};

// Both halves of the input are the same 8 bytes. Any chaining or position-dependent step would
// make the second cipher block differ from the first.
TEST_F(DesEcb, EqualPlainBlocksGiveEqualCipherBlocks) {
  const Block half = block_from_hex("0011223344556677");
  std::vector<uint8_t> in(half.begin(), half.end());
  in.insert(in.end(), half.begin(), half.end());
  std::vector<uint8_t> out(16);
  ASSERT_EQ(rf_encrypt(key_.data(), in.data(), 16, out.data()), 0);
  EXPECT_EQ(slice(out, 0), encrypt_one(half.data()));
  EXPECT_EQ(slice(out, 8), encrypt_one(half.data()));
}

// 12 bytes make one full block and one of 4 bytes, so 16 bytes are written: the second block is
// the encryption of 9, 10, 11, 12 and four zeros. Bytes 16 to 23 keep their fill.
TEST_F(DesEcb, PartialBlockIsPaddedWithZeros) {
  const std::vector<uint8_t> in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::vector<uint8_t> out(24, kUntouched);
  ASSERT_EQ(rf_encrypt(key_.data(), in.data(), 12, out.data()), 0);
  const Block padded = {9, 10, 11, 12, 0, 0, 0, 0};
  EXPECT_EQ(slice(out, 0), encrypt_one(in.data()));
  EXPECT_EQ(slice(out, 8), encrypt_one(padded.data()));
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.end()), std::vector<uint8_t>(8, kUntouched));

  // Decryption is given the rounded length, 16, and does not strip the padding: bytes 12 to 15
  // come back as zeros.
  std::vector<uint8_t> back(24, kUntouched);
  ASSERT_EQ(rf_decrypt(key_.data(), out.data(), 16, back.data()), 0);
  std::vector<uint8_t> want(24, kUntouched);
  // Built in layers: fill everywhere, zeros over the 16 bytes written, then the 12 input bytes on
  // top.
  std::fill(want.begin(), want.begin() + 16, 0);
  std::copy(in.begin(), in.end(), want.begin());
  EXPECT_EQ(back, want);
}

// A length of 0 counts as success in both directions, and no padded block is produced for it.
TEST_F(DesEcb, ZeroLengthWritesNothing) {
  const Block in = block_from_hex("0123456789ABCDEF");
  Block out;
  out.fill(kUntouched);
  EXPECT_EQ(rf_encrypt(key_.data(), in.data(), 0, out.data()), 0);
  EXPECT_EQ(rf_decrypt(key_.data(), in.data(), 0, out.data()), 0);
  Block untouched;
  untouched.fill(kUntouched);
  EXPECT_EQ(out, untouched);
}

// The lowest bit of each DES key byte is parity and takes no part in the cipher. Flipping all
// eight must therefore leave encryption and decryption as they were.
TEST_F(DesEcb, ParityBitsAreIgnored) {
  Block flipped = key_;
  for (auto &b : flipped) b ^= 0x01;
  const Block in = block_from_hex("A5A5A5A55A5A5A5A");
  Block a{}, b{};
  rf_encrypt(key_.data(), in.data(), 8, a.data());
  rf_encrypt(flipped.data(), in.data(), 8, b.data());
  EXPECT_EQ(a, b);
  rf_decrypt(key_.data(), in.data(), 8, a.data());
  rf_decrypt(flipped.data(), in.data(), 8, b.data());
  EXPECT_EQ(a, b);
}

// The bytes after a partial last block belong to the buffer, not to the
// input: padding must still be zeros.
TEST_F(DesEcb, WorksInPlace) {
  // 20 bytes are two blocks and a half. The result in a separate buffer is the reference for the
  // call in place.
  std::vector<uint8_t> plain(20);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(0x30 + i);
  std::vector<uint8_t> separate(24);
  ASSERT_EQ(rf_encrypt(key_.data(), plain.data(), 20, separate.data()), 0);

  // Bytes 20 to 23 hold 0xEE here. If the padding were taken from the buffer instead of being
  // zeros, the third cipher block would differ from the reference.
  std::vector<uint8_t> buffer(24, kUntouched);
  std::copy(plain.begin(), plain.end(), buffer.begin());
  ASSERT_EQ(rf_encrypt(key_.data(), buffer.data(), 20, buffer.data()), 0);
  EXPECT_EQ(buffer, separate);

  ASSERT_EQ(rf_decrypt(key_.data(), buffer.data(), 24, buffer.data()), 0);
  std::vector<uint8_t> want(24, 0);
  std::copy(plain.begin(), plain.end(), want.begin());
  EXPECT_EQ(buffer, want);
}

// OpenSSL as an independent reference.
Block openssl_ecb(const uint8_t *key, const uint8_t *in, int direction) {
  // DES_cblock is an array of 8 bytes, so the key and data are copied into OpenSSL's own type and
  // back instead of casting pointers.
  DES_cblock k;
  std::memcpy(k, key, 8);
  DES_key_schedule schedule;
  // The unchecked call is needed because the random keys have arbitrary parity, which the checked
  // one refuses.
  DES_set_key_unchecked(&k, &schedule);
  DES_cblock block, out;
  std::memcpy(block, in, 8);
  DES_ecb_encrypt(&block, &out, &schedule, direction);
  Block result;
  std::memcpy(result.data(), out, 8);
  return result;
}

// Three blocks per call, so both the paired and the single-block path run.
TEST(DesOpenSsl, MatchesOnRandomKeysAndData) {
  // The fixed seed makes a failing trial fail again with the same key and data.
  std::mt19937 rng(20240611);
  for (int trial = 0; trial < 100; ++trial) {
    Block key;
    for (auto &b : key) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> data(24), enc(24), dec(24);
    for (auto &b : data) b = static_cast<uint8_t>(rng());
    ASSERT_EQ(rf_encrypt(key.data(), data.data(), 24, enc.data()), 0);
    // Decrypts the random data itself, not `enc`. A round trip would also pass if both directions
    // shared the same mistake.
    ASSERT_EQ(rf_decrypt(key.data(), data.data(), 24, dec.data()), 0);
    for (std::size_t at = 0; at < 24; at += 8) {
      Block e, d;
      std::memcpy(e.data(), enc.data() + at, 8);
      std::memcpy(d.data(), dec.data() + at, 8);
      ASSERT_EQ(e, openssl_ecb(key.data(), data.data() + at, DES_ENCRYPT)) << "trial " << trial;
      ASSERT_EQ(d, openssl_ecb(key.data(), data.data() + at, DES_DECRYPT)) << "trial " << trial;
    }
  }
}

// 65535 bytes: 8192 output blocks, the last padded; nothing beyond them.
TEST(DesOpenSsl, LongestInputMatchesBlockByBlock) {
  std::mt19937 rng(7);
  Block key;
  for (auto &b : key) b = static_cast<uint8_t>(rng());
  // One byte longer than the input: 65535 is 8191 blocks and 7 bytes, and the last element stays
  // 0. The reference can then read the final block whole, with the zero that rf_encrypt has to add
  // by itself.
  std::vector<uint8_t> plain(65536, 0);
  for (std::size_t i = 0; i < 65535; ++i) plain[i] = static_cast<uint8_t>(rng());
  // The 8 extra bytes are a guard behind the last output block.
  std::vector<uint8_t> out(65536 + 8, 0xEE);
  ASSERT_EQ(rf_encrypt(key.data(), plain.data(), 65535, out.data()), 0);
  for (std::size_t at = 0; at < 65536; at += 8) {
    Block got;
    std::memcpy(got.data(), out.data() + at, 8);
    ASSERT_EQ(got, openssl_ecb(key.data(), plain.data() + at, DES_ENCRYPT)) << "offset " << at;
  }
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 65536, out.end()), std::vector<uint8_t>(8, 0xEE));
}

}  // namespace
