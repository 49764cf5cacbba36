// SPDX-License-Identifier: MIT
// The transfer block of the contactless CPU card exchanges.
#include <gtest/gtest.h>

#include <vector>

#include "protocol/transfer_block.h"

namespace kelvo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

// Three header bytes, one length byte and five data bytes make 9. transfer_block_bytes takes the
// end from the length byte, so it returns 9 of the 16 bytes in out. Empty data still makes a block
// of 4.
TEST(TransferBlock, LaysOutHeaderLengthAndData) {
  const uint8_t header[3] = {0xA1, 0xB2, 0xC3};
  const uint8_t apdu[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
  uint8_t out[16];
  ASSERT_EQ(make_transfer_block(header, apdu, out), 9u);
  EXPECT_EQ(Bytes(out, out + 9), (Bytes{0xA1, 0xB2, 0xC3, 5, 0x00, 0x84, 0x00, 0x00, 0x08}));
  EXPECT_EQ(bytes(transfer_block_bytes(out)), Bytes(out, out + 9));
  EXPECT_EQ(make_transfer_block(header, {}, out), 4u);
  EXPECT_EQ(out[3], 0);
}

// A result of 0 means refused. The largest block is 255 bytes including the 4 before the data.
TEST(TransferBlock, RefusesDataThatDoesNotFit) {
  const uint8_t header[3] = {};
  const Bytes most(kTransferDataMax, 0x5A), too_many(kTransferDataMax + 1, 0x5A);
  // With room for 300 bytes, the refusal of too_many comes from the data limit and not from the
  // buffer.
  Bytes out(300);
  EXPECT_EQ(make_transfer_block(header, most, out), 255u);
  EXPECT_EQ(make_transfer_block(header, too_many, out), 0u);
  // Five data bytes need 9 and only 8 are there.
  uint8_t small[8];
  EXPECT_EQ(make_transfer_block(header, Bytes(5, 1), small), 0u);
}

// transfer_data cuts a claimed length of 200 to the 2 bytes that came, while is_transfer_block
// accepts a block only when the length byte matches exactly.
TEST(TransferBlock, DataOfAReceivedBlockIsBoundedByWhatCame) {
  struct Case {
    const char* name;
    Bytes block;
    Bytes data;
    bool exact;
  };
  const Case cases[] = {
      {"whole", {0, 0, 0, 2, 0x90, 0x00}, {0x90, 0x00}, true},
      {"empty data", {0, 0, 0, 0}, {}, true},
      {"length claims more than came", {0, 0, 0, 200, 0x90, 0x00}, {0x90, 0x00}, false},
      {"bytes after the data", {0, 0, 0, 1, 0x90, 0x00}, {0x90}, false},
      {"no length byte", {0, 0, 0}, {}, false},
      {"nothing", {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bytes(transfer_data(c.block)), c.data);
    EXPECT_EQ(is_transfer_block(c.block), c.exact);
  }
}

}  // namespace
}  // namespace kelvo
