// SPDX-License-Identifier: MIT
#include "mifare/trailer.h"

#include <cstring>

namespace kelvo {

namespace {

constexpr int kSmallSectors = 32;  // 4-block sectors, blocks 0..127
constexpr int kLastLargeSector = 39;
constexpr int kLargeSectorBlocks = 16;

bool large_sector(uint8_t sector) { return sector >= kSmallSectors && sector <= kLastLargeSector; }

}  // namespace

uint8_t sector_of_block(uint8_t block) {
  if (block < 4 * kSmallSectors) return static_cast<uint8_t>(block / 4);
  return static_cast<uint8_t>(kSmallSectors + (block - 4 * kSmallSectors) / kLargeSectorBlocks);
}

uint8_t block_of_sector(uint8_t sector, uint8_t index) {
  if (large_sector(sector))
    return static_cast<uint8_t>(4 * kSmallSectors + (sector - kSmallSectors) * kLargeSectorBlocks + index);
  return static_cast<uint8_t>(4 * sector + index);
}

uint8_t trailer_block(uint8_t sector) {
  return block_of_sector(sector, large_sector(sector) ? kLargeSectorBlocks - 1 : 3);
}

Trailer make_trailer(const uint8_t key_a[6], const uint8_t conditions[4], uint8_t spare,
                     const uint8_t key_b[6]) {
  // One bit per block group in each of C1, C2, C3 (group 0 in bit 0).
  unsigned c1 = 0, c2 = 0, c3 = 0;
  for (unsigned g = 0; g < 4; ++g) {
    c1 |= ((conditions[g] >> 2) & 1u) << g;
    c2 |= ((conditions[g] >> 1) & 1u) << g;
    c3 |= (conditions[g] & 1u) << g;
  }
  Trailer t{};
  std::memcpy(t.data(), key_a, 6);
  t[6] = static_cast<uint8_t>((~c2 & 0x0F) << 4 | (~c1 & 0x0F));
  t[7] = static_cast<uint8_t>(c1 << 4 | (~c3 & 0x0F));
  t[8] = static_cast<uint8_t>(c3 << 4 | c2);
  t[9] = spare;
  std::memcpy(t.data() + 10, key_b, 6);
  return t;
}

}  // namespace kelvo
