// SPDX-License-Identifier: MIT
// Where the blocks of a Mifare Classic sector lie, and the 16-byte sector
// trailer of keys and access conditions.
#pragma once

#include <array>
#include <cstdint>

namespace kelvo {

using Trailer = std::array<uint8_t, 16>;

// Sector holding an absolute block: 4-block sectors 0..31 (blocks 0..127),
// then the 16-block sectors 32..39 of the larger cards.
uint8_t sector_of_block(uint8_t block);

// Absolute block `index` of a sector. Sectors 32..39 have 16 blocks from
// block 128 on; any other sector number counts 4 blocks per sector, modulo 256.
uint8_t block_of_sector(uint8_t sector, uint8_t index);

// The sector's trailer: its last block.
uint8_t trailer_block(uint8_t sector);

// Key A, the access bytes built from the access condition of block groups
// 0..3 (3 = the trailer; low three bits C1 C2 C3), the spare byte, key B.
Trailer make_trailer(const uint8_t key_a[6], const uint8_t conditions[4], uint8_t spare,
                     const uint8_t key_b[6]);

}  // namespace kelvo
