// SPDX-License-Identifier: MIT
// Byte helpers of the protocol: multi-byte numbers go low byte first.
#pragma once

#include <cstdint>

namespace kelvo {

inline uint8_t lo(uint32_t v) { return static_cast<uint8_t>(v); }
inline uint8_t hi(uint32_t v) { return static_cast<uint8_t>(v >> 8); }

// Stores a 32-bit number least significant byte first.
inline void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace kelvo
