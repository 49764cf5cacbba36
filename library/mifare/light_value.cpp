// SPDX-License-Identifier: MIT
#include "library/mifare/light_value.h"

namespace kelvo {

namespace {

// Stores a 16-bit value with the complement of each byte, so that damage shows and a reader of the
// block can fall back to the backup copy.
bool intact(const LightBlock& b, size_t at) {
  return b[at + 2] == static_cast<uint8_t>(~b[at]) && b[at + 3] == static_cast<uint8_t>(~b[at + 1]);
}

}  // namespace

LightBlock make_light_value(uint16_t value) {
  LightBlock b;
  // 300 becomes 2C 01 D3 FE; the filler after it never passes as a copy, since the complement of
  // FF is 00.
  b.fill(0xFF);
  b[0] = static_cast<uint8_t>(value);
  b[1] = static_cast<uint8_t>(value >> 8);
  b[2] = static_cast<uint8_t>(~b[0]);
  b[3] = static_cast<uint8_t>(~b[1]);
  return b;
}

std::optional<size_t> intact_light_copy(const LightBlock& block) {
  if (intact(block, 0)) return 0;
  if (intact(block, kLightBackup)) return kLightBackup;
  return std::nullopt;
}

uint16_t light_value_at(const LightBlock& block, size_t offset) {
  return static_cast<uint16_t>(block[offset] | block[offset + 1] << 8);
}

}  // namespace kelvo
