// SPDX-License-Identifier: MIT
// Checks and frames of the reader protocol.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/frame.h"

namespace kelvo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// `bytes` with the check of this mode appended.
Bytes with_check(uint8_t mode, Bytes bytes) {
  // The check is computed before anything is appended, since it must not cover itself. CRC-16 goes
  // in high byte first, the order that frame_crc writes, and a mode that is neither CRC gets the
  // XOR check.
  if (mode == kCheckCrc16) {
    const uint16_t c = crc16(bytes);
    bytes.push_back(static_cast<uint8_t>(c >> 8));
    bytes.push_back(static_cast<uint8_t>(c));
  } else if (mode == kCheckCrc8) {
    bytes.push_back(crc8(bytes));
  } else {
    bytes.push_back(xor_check(bytes));
  }
  return bytes;
}

TEST(Checks, KnownValues) {
  EXPECT_EQ(crc16(text("abc")), 0x6044);
  EXPECT_EQ(crc16(Bytes{}), 0xC78C);
  EXPECT_EQ(crc8(text("abc")), 0x41);
  EXPECT_EQ(crc8(Bytes{}), 0xC7);
}

TEST(Checks, FrameCrcWritesHighByteFirstAndSaysWhetherNonzero) {
  const Bytes abc = text("abc");
  // The 0xEE prefill shows which bytes a call wrote. It is put back in out[1] before the CRC-8
  // call, because the CRC-16 call has overwritten it.
  uint8_t out[2] = {0xEE, 0xEE};
  EXPECT_EQ(frame_crc(kCheckCrc16, 3, abc.data(), out), 1);
  EXPECT_EQ(out[0], 0x60);
  EXPECT_EQ(out[1], 0x44);
  out[1] = 0xEE;
  EXPECT_EQ(frame_crc(kCheckCrc8, 3, abc.data(), out), 1);
  EXPECT_EQ(out[0], 0x41);
  EXPECT_EQ(out[1], 0xEE);  // one byte only

  // A frame with its check appended checks to zero.
  for (uint8_t mode : {kCheckCrc16, kCheckCrc8}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const Bytes checked = with_check(mode, abc);
    uint8_t zero[2] = {0xEE, 0xEE};
    // The length includes the appended check. A result of 0 is how a receiver recognises an intact
    // frame without splitting the check off.
    EXPECT_EQ(frame_crc(mode, static_cast<int>(checked.size()), checked.data(), zero), 0);
    EXPECT_EQ(zero[0], 0);
  }
}

TEST(Checks, HidCheckAddsATableEntryPickedByTheLowNibbleOfTheXor) {
  // x + table[x & 0x0F]: the amount added depends on the low nibble alone,
  // and the check sees only the XOR of its bytes.
  for (int x = 0; x < 256; ++x) {
    const auto b = static_cast<uint8_t>(x);
    const auto low = static_cast<uint8_t>(x & 0x0F);
    // Taking b away leaves the table entry, so 0x25 and 0x05 must leave the same one. The
    // subtraction is done in int and can go negative when the sum wrapped past 0xFF, hence the
    // cast back to a byte.
    EXPECT_EQ(static_cast<uint8_t>(hid_check(Bytes{b}) - b), static_cast<uint8_t>(hid_check(Bytes{low}) - low)) << x;
    // The other two bytes XOR to 0x6F, so for x = 0 the three bytes must check like the single
    // byte 0x6F.
    EXPECT_EQ(hid_check(Bytes{b, 0x5C, 0x33}), hid_check(Bytes{static_cast<uint8_t>(b ^ 0x5C ^ 0x33)})) << x;
  }
}

TEST(SerialFrame, RequestInEachCheckMode) {
  struct Case {
    uint8_t mode;
    Bytes frame;
  };
  // The third byte is the number of data bytes, here 1, and the check covers all that precedes it:
  // 00 ^ 41 ^ 01 ^ 00 = 40.
  const Case cases[] = {
      {kCheckXor, {0x00, 0x41, 0x01, 0x00, 0x40}},
      {kCheckCrc16, {0x00, 0x41, 0x01, 0x00, 0xB5, 0x1E}},
      {kCheckCrc8, {0x00, 0x41, 0x01, 0x00, 0xF6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    uint8_t out[16];
    const size_t n = build_serial_frame(c.mode, 0x00, 0x41, Bytes{0x00}, out);
    EXPECT_EQ(Bytes(out, out + n), c.frame);
    EXPECT_TRUE(serial_frame_ok(c.mode, c.frame));
  }
}

TEST(SerialFrame, StuffDoublesDleAndAppendsDleEtx) {
  uint8_t out[16];
  // Doubling each 0x10 in the data leaves 10 03 after complete pairs as the only end mark, even
  // when the data itself ends in 0x10. Empty data still gets the mark.
  size_t n = stuff(Bytes{0x10, 0x01, 0x10}, out);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0x10, 0x10, 0x01, 0x10, 0x10, 0x10, 0x03}));
  n = stuff(Bytes{}, out);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0x10, 0x03}));
}

TEST(SerialFrame, BadLengthOrCheckIsRejected) {
  for (uint8_t mode : {kCheckXor, kCheckCrc16, kCheckCrc8}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // Length bytes that disagree with the data, under a correct check.
    EXPECT_FALSE(serial_frame_ok(mode, with_check(mode, {0x00, 0x00, 0x02, 0xAA})));
    EXPECT_FALSE(serial_frame_ok(mode, with_check(mode, {0x00, 0x00, 0x00, 0xAA})));
    // The same data with the right length passes first, so the rejection after one bit of the
    // check is flipped can only come from the check.
    Bytes frame = with_check(mode, {0x00, 0x00, 0x01, 0xAA});
    EXPECT_TRUE(serial_frame_ok(mode, frame));
    frame.back() ^= 0x01;
    EXPECT_FALSE(serial_frame_ok(mode, frame));
  }
  // Two bytes are too few for the three header bytes and the CRC, so this must be refused on size
  // alone.
  EXPECT_FALSE(serial_frame_ok(kCheckCrc16, Bytes{0x00, 0x00}));
}

}  // namespace
}  // namespace kelvo
