// SPDX-License-Identifier: MIT
// Byte helpers of the protocol: multi-byte numbers go low byte first.
#pragma once

#include <cstdint>

namespace kelvo {

inline uint8_t lo(uint32_t v) { return static_cast<uint8_t>(v); }
inline uint8_t hi(uint32_t v) { return static_cast<uint8_t>(v >> 8); }

// The value of one hex digit (either case); -1 for any other character.
constexpr int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}
// A char as the character it stands for (no sign extension above 0x7F).
constexpr char32_t as_char32(char c) { return static_cast<unsigned char>(c); }

// Stores a 32-bit number least significant byte first.
inline void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace kelvo
