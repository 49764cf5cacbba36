// SPDX-License-Identifier: MIT
// Single DES and the ECB exports rf_encrypt / rf_decrypt.
//
// The halves are kept rotated left by one bit, so every 6-bit S-box input is
// a byte-aligned field of either the half itself or the half rotated right by
// four. Each S-box is merged with the P permutation into one 64-entry table
// (SP table) that yields its output bits already in that rotated layout. The
// initial and final permutations are done with delta swaps. ECB runs two
// blocks side by side, since one block's rounds form a single dependency chain.
#include "protocol/des.h"

#include <bit>
#include <cstddef>
#include <cstring>


namespace kelvo {
namespace {

// Standard DES tables; bit numbers count from 1 at the most significant bit.
constexpr uint8_t kPc1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPc2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                            26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                            3,  9, 19, 13, 30, 6,  22, 11, 4,  25};

// S-boxes, each as 4 rows of 16.
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

consteval bool sboxes_are_row_permutations() {
  for (const auto &box : kS) {
    for (int row = 0; row < 4; ++row) {
      unsigned seen = 0;
      for (int col = 0; col < 16; ++col) seen |= 1u << box[row * 16 + col];
      if (seen != 0xFFFF) return false;
    }
  }
  return true;
}
static_assert(sboxes_are_row_permutations());

// Where standard bit b (1..32) of a half sits in the rotated layout.
constexpr uint32_t layout_bit(int b) { return 1u << (31 - (b + 30) % 32); }

// Index bits b1..b6 (b1 most significant) are the S-box input in order:
// row = b1 b6, column = b2..b5.
consteval std::array<std::array<uint32_t, 64>, 8> make_sp_tables() {
  std::array<std::array<uint32_t, 64>, 8> sp{};
  for (int box = 0; box < 8; ++box) {
    for (int v = 0; v < 64; ++v) {
      const int row = ((v >> 4) & 2) | (v & 1);
      const int col = (v >> 1) & 0xF;
      const int s = kS[box][row * 16 + col];
      uint32_t word = 0;
      for (int t = 0; t < 4; ++t) {
        if (((s >> (3 - t)) & 1) == 0) continue;
        const int in_bit = box * 4 + t + 1;
        for (int out = 0; out < 32; ++out) {
          if (kP[out] == in_bit) word |= layout_bit(out + 1);
        }
      }
      sp[box][v] = word;
    }
  }
  return sp;
}

alignas(64) constexpr std::array<std::array<uint32_t, 64>, 8> kSp = make_sp_tables();

// Swaps the bits of a selected by mask << shift with those of b selected by mask.
inline void delta_swap(uint32_t &a, uint32_t &b, int shift, uint32_t mask) {
  const uint32_t t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}

// IP, leaving both halves rotated left by one.
inline void initial_permutation(uint32_t &l, uint32_t &r) {
  delta_swap(l, r, 4, 0x0F0F0F0F);
  delta_swap(l, r, 16, 0x0000FFFF);
  delta_swap(r, l, 2, 0x33333333);
  delta_swap(r, l, 8, 0x00FF00FF);
  r = std::rotl(r, 1);
  const uint32_t t = (l ^ r) & 0xAAAAAAAA;
  l ^= t;
  r ^= t;
  l = std::rotl(l, 1);
}

// The inverse of initial_permutation: the same swaps in reverse order.
inline void final_permutation(uint32_t &l, uint32_t &r) {
  l = std::rotr(l, 1);
  const uint32_t t = (l ^ r) & 0xAAAAAAAA;
  l ^= t;
  r ^= t;
  r = std::rotr(r, 1);
  delta_swap(r, l, 8, 0x00FF00FF);
  delta_swap(r, l, 2, 0x33333333);
  delta_swap(l, r, 16, 0x0000FFFF);
  delta_swap(l, r, 4, 0x0F0F0F0F);
}

// f(R, K): the first subkey word covers S-boxes 1, 3, 5, 7, the second 2, 4, 6, 8.
inline uint32_t feistel(uint32_t r, uint32_t k_odd, uint32_t k_even) {
  const uint32_t a = std::rotr(r, 4) ^ k_odd;
  const uint32_t b = r ^ k_even;
  return kSp[0][(a >> 24) & 0x3F] | kSp[2][(a >> 16) & 0x3F] |
         kSp[4][(a >> 8) & 0x3F] | kSp[6][a & 0x3F] |
         kSp[1][(b >> 24) & 0x3F] | kSp[3][(b >> 16) & 0x3F] |
         kSp[5][(b >> 8) & 0x3F] | kSp[7][b & 0x3F];
}

inline uint32_t load_be32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void store_be32(uint32_t v, uint8_t *p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

constexpr uint32_t kMask28 = 0x0FFFFFFF;

inline uint32_t rotl28(uint32_t v, int n) { return ((v << n) | (v >> (28 - n))) & kMask28; }

}  // namespace

Des::Des(const uint8_t key[8]) {
  const uint64_t k = (uint64_t{load_be32(key)} << 32) | load_be32(key + 4);
  // PC1 drops the parity bits (8, 16, ..., 64).
  uint64_t cd = 0;
  for (int i = 0; i < 56; ++i) cd = (cd << 1) | ((k >> (64 - kPc1[i])) & 1);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & kMask28;
  uint32_t d = static_cast<uint32_t>(cd) & kMask28;

  for (int round = 0; round < 16; ++round) {
    c = rotl28(c, kShifts[round]);
    d = rotl28(d, kShifts[round]);
    const uint64_t joined = (uint64_t{c} << 28) | d;
    uint64_t sub = 0;
    for (int i = 0; i < 48; ++i) sub = (sub << 1) | ((joined >> (56 - kPc2[i])) & 1);
    // Six-bit group g feeds S-box g + 1.
    auto group = [sub](int g) { return static_cast<uint32_t>(sub >> (42 - 6 * g)) & 0x3F; };
    subkeys_[2 * round] = (group(0) << 24) | (group(2) << 16) | (group(4) << 8) | group(6);
    subkeys_[2 * round + 1] = (group(1) << 24) | (group(3) << 16) | (group(5) << 8) | group(7);
  }
}

template <bool Decrypt>
[[gnu::always_inline]] inline void Des::crypt_block(const uint8_t in[8], uint8_t out[8]) const {
  uint32_t l = load_be32(in);
  uint32_t r = load_be32(in + 4);
  initial_permutation(l, r);
  const uint32_t *k = subkeys_.data();
  // Two rounds per step, so the halves never need swapping. Decryption
  // takes the subkeys in reverse order.
  for (int step = 0; step < 8; ++step) {
    const int a = Decrypt ? 30 - 4 * step : 4 * step;
    const int b = Decrypt ? 28 - 4 * step : 4 * step + 2;
    l ^= feistel(r, k[a], k[a + 1]);
    r ^= feistel(l, k[b], k[b + 1]);
  }
  // The output block is R16 L16.
  final_permutation(r, l);
  store_be32(r, out);
  store_be32(l, out + 4);
}

void Des::encrypt_block(const uint8_t in[8], uint8_t out[8]) const { crypt_block<false>(in, out); }

void Des::decrypt_block(const uint8_t in[8], uint8_t out[8]) const { crypt_block<true>(in, out); }

// The same as crypt_block on two independent blocks, interleaved.
template <bool Decrypt>
[[gnu::always_inline]] inline void Des::crypt_two_blocks(const uint8_t in[16], uint8_t out[16]) const {
  uint32_t l0 = load_be32(in), r0 = load_be32(in + 4);
  uint32_t l1 = load_be32(in + 8), r1 = load_be32(in + 12);
  initial_permutation(l0, r0);
  initial_permutation(l1, r1);
  const uint32_t *k = subkeys_.data();
  for (int step = 0; step < 8; ++step) {
    const int a = Decrypt ? 30 - 4 * step : 4 * step;
    const int b = Decrypt ? 28 - 4 * step : 4 * step + 2;
    l0 ^= feistel(r0, k[a], k[a + 1]);
    l1 ^= feistel(r1, k[a], k[a + 1]);
    r0 ^= feistel(l0, k[b], k[b + 1]);
    r1 ^= feistel(l1, k[b], k[b + 1]);
  }
  final_permutation(r0, l0);
  final_permutation(r1, l1);
  store_be32(r0, out);
  store_be32(l0, out + 4);
  store_be32(r1, out + 8);
  store_be32(l1, out + 12);
}

// Each block is read completely before it is written, so in may equal out.
template <bool Decrypt>
void Des::crypt_ecb(const uint8_t *in, std::size_t length, uint8_t *out) const {
  const std::size_t whole = length / 8 * 8;
  std::size_t at = 0;
  for (; at + 16 <= whole; at += 16) crypt_two_blocks<Decrypt>(in + at, out + at);
  if (at < whole) crypt_block<Decrypt>(in + at, out + at);
  if (whole < length) {
    uint8_t last[8] = {};
    std::memcpy(last, in + whole, length - whole);
    crypt_block<Decrypt>(last, out + whole);
  }
}

void Des::encrypt_ecb(const uint8_t *in, std::size_t length, uint8_t *out) const {
  crypt_ecb<false>(in, length, out);
}

void Des::decrypt_ecb(const uint8_t *in, std::size_t length, uint8_t *out) const {
  crypt_ecb<true>(in, length, out);
}

}  // namespace kelvo
