// SPDX-License-Identifier: MIT
#include "library/mifare/value_block.h"

#include <cstring>

namespace kelvo {

// Builds and checks value blocks byte by byte: value 0x12345678 with address 5 becomes 78 56 34
// 12, 87 A9 CB ED, 78 56 34 12, 05 FA 05 FA.
ValueBlock make_value_block(uint32_t value, uint8_t address) {
  ValueBlock b{};
  for (int i = 0; i < 4; ++i) {
    const auto byte = static_cast<uint8_t>(value >> (8 * i));
    b[i] = byte;
    b[4 + i] = static_cast<uint8_t>(~byte);
    b[8 + i] = byte;
  }
  b[12] = address;
  b[13] = static_cast<uint8_t>(~address);
  b[14] = address;
  b[15] = static_cast<uint8_t>(~address);
  return b;
}

bool value_block_copies_agree(const ValueBlock& b) {
  return std::memcmp(b.data(), b.data() + 8, 4) == 0 && b[12] == b[14] && b[13] == b[15];
}

}  // namespace kelvo
