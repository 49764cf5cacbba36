// SPDX-License-Identifier: MIT
// Where a Mifare Classic card's blocks lie: sectors of 4 blocks from block 0
// (sectors 0..31), then sectors of 16 blocks from block 128 (sectors 32..39,
// on 4K cards); each sector's last block is its trailer. A Mini has 5
// sectors, a 1K 16, a Plus 2K in SL1 32, a 4K 40. The one home of this
// arithmetic: the library, the emulator, the dump files and the demo use it,
// and the Python package's copy is checked against these constants.
#pragma once

namespace kelvo::mifare {

constexpr int kSmallSectors = 32;       // sectors of 4 blocks
constexpr int kSmallSectorBlocks = 4;
constexpr int kLargeSectorBlocks = 16;  // sectors 32..39
constexpr int kLargestSectorCount = 40;
constexpr int kFirstLargeBlock = kSmallSectors * kSmallSectorBlocks;  // 128

constexpr int blocks_in(int sector) { return sector < kSmallSectors ? kSmallSectorBlocks : kLargeSectorBlocks; }
constexpr int first_block(int sector) {
  return sector < kSmallSectors ? kSmallSectorBlocks * sector
                                : kFirstLargeBlock + kLargeSectorBlocks * (sector - kSmallSectors);
}
constexpr int trailer_block(int sector) { return first_block(sector) + blocks_in(sector) - 1; }
constexpr int sector_of(int block) {
  return block < kFirstLargeBlock ? block / kSmallSectorBlocks
                                  : kSmallSectors + (block - kFirstLargeBlock) / kLargeSectorBlocks;
}
constexpr bool is_trailer(int block) { return block == trailer_block(sector_of(block)); }
// The sectors of a card of this many blocks (20, 64, 128 or 256).
constexpr int sectors_in_blocks(int blocks) {
  return blocks <= kFirstLargeBlock ? blocks / kSmallSectorBlocks
                                    : kSmallSectors + (blocks - kFirstLargeBlock) / kLargeSectorBlocks;
}

static_assert(trailer_block(39) == 255 && sector_of(128) == 32 && sectors_in_blocks(256) == 40 &&
              sectors_in_blocks(20) == 5);

}  // namespace kelvo::mifare
