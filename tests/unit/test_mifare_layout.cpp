// SPDX-License-Identifier: MIT
// Sector geometry, sector trailers, value blocks, key-load guard codes and
// the Mifare Light value layout.
#include <gtest/gtest.h>

#include <vector>

#include "emulator/cards/mifare_classic.h"
#include "library/mifare/guard.h"
#include "library/mifare/light_value.h"
#include "library/mifare/trailer.h"
#include "library/mifare/value_block.h"

namespace kelvo {
namespace {

using Bytes = std::vector<uint8_t>;

// The two keys share no byte, so swapping them in a trailer would fail the comparison.
const uint8_t kKeyA[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
const uint8_t kKeyB[6] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};

// Sectors 0 to 31 have 4 blocks each and end at block 127; from sector 32 on they have 16, so
// block 143 (128 + 15) is the last of sector 32.
TEST(SectorGeometry, SmallThenLargeSectors) {
  const struct {
    uint8_t block, sector;
  } blocks[] = {{0, 0}, {7, 1}, {127, 31}, {128, 32}, {143, 32}, {144, 33}, {255, 39}};
  for (const auto& c : blocks) EXPECT_EQ(sector_of_block(c.block), c.sector) << int(c.block);

  // The value column is block 1 of the sector and the trailer its last block. Sector 33 starts at
  // 128 + 16 = 144, which gives 145 and 159. Sector 64 starts at 4 * 64 = 256, which wraps to 0
  // and gives 1 and 3.
  const struct {
    uint8_t sector, value, trailer;
  } sectors[] = {{0, 1, 3}, {1, 5, 7}, {31, 125, 127}, {32, 129, 143}, {33, 145, 159}, {39, 241, 255},
                 // Beyond the cards' sectors: 4 blocks each, modulo 256.
                 {40, 161, 163}, {64, 1, 3}};
  for (const auto& c : sectors) {
    SCOPED_TRACE(int(c.sector));
    EXPECT_EQ(block_of_sector(c.sector, 1), c.value);
    EXPECT_EQ(trailer_block(c.sector), c.trailer);
    // The way back holds only below sector 40: block 3, the trailer computed for sector 64,
    // belongs to sector 0.
    if (c.sector < 40) {
      EXPECT_EQ(sector_of_block(c.trailer), c.sector);
    }
  }
}

// Each condition is three bits, C1 highest, spread over the access bytes by group. For {4, 4, 4,
// 3}, C1 is set in groups 0 to 2 (0x7), C2 and C3 in group 3 (0x8). The bytes are then ~C2 with
// ~C1 (0x78), C1 with ~C3 (0x77), and C3 with C2 (0x88).
TEST(SectorTrailer, KeysAccessBytesAndSpare) {
  const struct {
    uint8_t conditions[4];
    Bytes access;
  } cases[] = {
      {{0, 0, 0, 1}, {0xFF, 0x07, 0x80}},  // transport configuration
      {{4, 4, 4, 3}, {0x78, 0x77, 0x88}},
      {{7, 7, 7, 7}, {0x00, 0xF0, 0xFF}},
      {{0xF8, 0xF8, 0xF8, 0xF9}, {0xFF, 0x07, 0x80}},  // only the low three bits count
  };
  for (const auto& c : cases) {
    const Trailer t = make_trailer(kKeyA, c.conditions, 0x69, kKeyB);
    EXPECT_EQ(Bytes(t.begin(), t.begin() + 6), Bytes(kKeyA, kKeyA + 6));
    EXPECT_EQ(Bytes(t.begin() + 6, t.begin() + 9), c.access);
    EXPECT_EQ(t[9], 0x69);
    EXPECT_EQ(Bytes(t.begin() + 10, t.end()), Bytes(kKeyB, kKeyB + 6));
  }
}

// Every combination of conditions reads back the same through the card's
// own decoding of the access bytes.
TEST(SectorTrailer, EveryCombinationDecodes) {
  // The twelve bits of n hold four conditions, group 0 in the lowest three. For n = 512 only group
  // 3 is nonzero, with condition 1.
  for (int n = 0; n < 8 * 8 * 8 * 8; ++n) {
    const uint8_t conditions[4] = {uint8_t(n & 7), uint8_t(n >> 3 & 7), uint8_t(n >> 6 & 7), uint8_t(n >> 9 & 7)};
    const Trailer t = make_trailer(kKeyA, conditions, 0, kKeyB);
    ASSERT_TRUE(emu::access_bits_valid(t.data() + 6)) << n;
    for (int g = 0; g < 4; ++g) ASSERT_EQ(emu::access_condition(t.data() + 6, g), conditions[g]) << n;
  }
}

// The value is stored low byte first, then its complement: 0x34 and 0xCB, 0x12 and 0xED each add
// up to 0xFF.
TEST(LightValue, LayoutAndIntactCopy) {
  const LightBlock made = make_light_value(0x1234);
  EXPECT_EQ(Bytes(made.begin(), made.end()),
            (Bytes{0x34, 0x12, 0xCB, 0xED, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(intact_light_copy(made), 0u);
  EXPECT_EQ(light_value_at(made, 0), 0x1234);

  LightBlock b = made;
  b[3] = 0xEE;  // the value's high byte no longer matches its complement
  // The untouched backup is all 0xFF, so its value and complement do not match either, and no copy
  // is left to use.
  EXPECT_EQ(intact_light_copy(b), std::nullopt);
  // The backup now holds 0x0010 and its complement 0xFFEF, both low byte first.
  b[4] = 0x10, b[5] = 0x00, b[6] = 0xEF, b[7] = 0xFF;
  EXPECT_EQ(intact_light_copy(b), kLightBackup);
  EXPECT_EQ(light_value_at(b, kLightBackup), 16);
}

// The value 100 appears plain, complemented and plain again, four bytes each with the low byte
// first; the address 5 alternates with its complement 0xFA.
TEST(ValueBlock, Layout) {
  const ValueBlock b = make_value_block(100, 5);
  EXPECT_EQ(Bytes(b.begin(), b.end()),
            (Bytes{0x64, 0x00, 0x00, 0x00, 0x9B, 0xFF, 0xFF, 0xFF, 0x64, 0x00, 0x00, 0x00, 0x05, 0xFA, 0x05, 0xFA}));
  EXPECT_EQ(make_value_block(0x12345678, 0)[3], 0x12);
}

TEST(ValueBlock, CopiesAgreeIgnoresTheComplementedValue) {
  struct Case {
    size_t byte;
    bool agree;
  };
  // Bytes 4 to 7 hold the complement, so flipping a bit there still counts as agreement. Bytes 0
  // and 11 belong to the two plain copies, and 12 to 15 to the address.
  const Case cases[] = {{4, true}, {7, true}, {0, false}, {11, false}, {12, false}, {13, false}, {14, false}, {15, false}};
  EXPECT_TRUE(value_block_copies_agree(make_value_block(100, 5)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    ValueBlock b = make_value_block(100, 5);
    b[c.byte] ^= 0x01;
    EXPECT_EQ(value_block_copies_agree(b), c.agree);
  }
}

TEST(Guard, RowsPerModeAndSector) {
  const GuardRow zero{};
  for (uint8_t sector = 0; sector < 16; ++sector) {
    SCOPED_TRACE(static_cast<int>(sector));
    EXPECT_NE(guard_code(1, sector), zero);
    EXPECT_NE(guard_code(0, sector), zero);
    EXPECT_NE(guard_code(1, sector), guard_code(0, sector));
    if (sector > 0) {
      EXPECT_NE(guard_code(1, sector), guard_code(1, sector - 1));
    }
  }
  // Sector 16 is the first without a code, and its row is all zeros in both modes.
  for (uint8_t sector : {16, 17, 39, 255}) {
    EXPECT_EQ(guard_code(0, sector), zero);
    EXPECT_EQ(guard_code(1, sector), zero);
  }
  // 0x101 would pass for mode 1 if the mode were cut to its low byte.
  for (uint32_t mode : {2u, 0x101u, 0xFFFFFFFFu}) EXPECT_EQ(guard_code(mode, 0), zero);
}

}  // namespace
}  // namespace kelvo
