// SPDX-License-Identifier: MIT
#include "library/mifare/trailer.h"

#include <cstring>

#include "protocol/mifare_layout.h"

namespace kelvo {

namespace {

// A sector number past the card's last counts 4 blocks per sector, as the
// first 32 do (the block number wraps at 256).
bool in_layout(uint8_t sector) { return sector < mifare::kLargestSectorCount; }

}  // namespace

uint8_t sector_of_block(uint8_t block) { return static_cast<uint8_t>(mifare::sector_of(block)); }

uint8_t block_of_sector(uint8_t sector, uint8_t index) {
  const int first = in_layout(sector) ? mifare::first_block(sector) : mifare::kSmallSectorBlocks * sector;
  return static_cast<uint8_t>(first + index);
}

uint8_t trailer_block(uint8_t sector) {
  return block_of_sector(sector, static_cast<uint8_t>(in_layout(sector) ? mifare::blocks_in(sector) - 1
                                                                        : mifare::kSmallSectorBlocks - 1));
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
