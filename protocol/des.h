// SPDX-License-Identifier: MIT
// Single DES block cipher (FIPS 46-3), table driven.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kelvo {

class Des {
 public:
  // key: 8 bytes, first byte holds key bits 1..8; parity bits are ignored.
  explicit Des(const uint8_t key[8]);

  // in and out may be the same 8 bytes.
  void encrypt_block(const uint8_t in[8], uint8_t out[8]) const;
  void decrypt_block(const uint8_t in[8], uint8_t out[8]) const;

  // ECB over length bytes: writes length rounded up to a multiple of 8, the
  // last block padded with zeros. in and out may be the same buffer.
  void encrypt_ecb(const uint8_t *in, std::size_t length, uint8_t *out) const;
  void decrypt_ecb(const uint8_t *in, std::size_t length, uint8_t *out) const;

 private:
  template <bool Decrypt>
  void crypt_block(const uint8_t in[8], uint8_t out[8]) const;
  template <bool Decrypt>
  void crypt_two_blocks(const uint8_t in[16], uint8_t out[16]) const;
  template <bool Decrypt>
  void crypt_ecb(const uint8_t *in, std::size_t length, uint8_t *out) const;

  // Two words per round, laid out to match the round function's S-box
  // index extraction.
  std::array<uint32_t, 32> subkeys_{};
};

}  // namespace kelvo
