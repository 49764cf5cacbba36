// SPDX-License-Identifier: MIT
// Checks, frames, HID report descriptors, value blocks and guard codes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/frame.h"
#include "link/hid_descriptor.h"
#include "mifare/guard.h"
#include "mifare/value_block.h"

namespace kelvo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// `bytes` with the check of this mode appended.
Bytes with_check(uint8_t mode, Bytes bytes) {
  if (mode == CHECK_CRC16) {
    const uint16_t c = crc16(bytes);
    bytes.push_back(static_cast<uint8_t>(c >> 8));
    bytes.push_back(static_cast<uint8_t>(c));
  } else if (mode == CHECK_CRC8) {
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
  uint8_t out[2] = {0xEE, 0xEE};
  EXPECT_EQ(frame_crc(CHECK_CRC16, 3, abc.data(), out), 1);
  EXPECT_EQ(out[0], 0x60);
  EXPECT_EQ(out[1], 0x44);
  out[1] = 0xEE;
  EXPECT_EQ(frame_crc(CHECK_CRC8, 3, abc.data(), out), 1);
  EXPECT_EQ(out[0], 0x41);
  EXPECT_EQ(out[1], 0xEE);  // one byte only

  // A frame with its check appended checks to zero.
  for (uint8_t mode : {CHECK_CRC16, CHECK_CRC8}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const Bytes checked = with_check(mode, abc);
    uint8_t zero[2] = {0xEE, 0xEE};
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
    EXPECT_EQ(static_cast<uint8_t>(hid_check(Bytes{b}) - b), static_cast<uint8_t>(hid_check(Bytes{low}) - low)) << x;
    EXPECT_EQ(hid_check(Bytes{b, 0x5C, 0x33}), hid_check(Bytes{static_cast<uint8_t>(b ^ 0x5C ^ 0x33)})) << x;
  }
}

TEST(SerialFrame, RequestInEachCheckMode) {
  struct Case {
    uint8_t mode;
    Bytes frame;
  };
  const Case cases[] = {
      {CHECK_XOR, {0x00, 0x41, 0x01, 0x00, 0x40}},
      {CHECK_CRC16, {0x00, 0x41, 0x01, 0x00, 0xB5, 0x1E}},
      {CHECK_CRC8, {0x00, 0x41, 0x01, 0x00, 0xF6}},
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
  size_t n = stuff(Bytes{0x10, 0x01, 0x10}, out);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0x10, 0x10, 0x01, 0x10, 0x10, 0x10, 0x03}));
  n = stuff(Bytes{}, out);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0x10, 0x03}));
}

TEST(SerialFrame, BadLengthOrCheckIsRejected) {
  for (uint8_t mode : {CHECK_XOR, CHECK_CRC16, CHECK_CRC8}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // Length bytes that disagree with the data, under a correct check.
    EXPECT_FALSE(serial_frame_ok(mode, with_check(mode, {0x00, 0x00, 0x02, 0xAA})));
    EXPECT_FALSE(serial_frame_ok(mode, with_check(mode, {0x00, 0x00, 0x00, 0xAA})));
    Bytes frame = with_check(mode, {0x00, 0x00, 0x01, 0xAA});
    EXPECT_TRUE(serial_frame_ok(mode, frame));
    frame.back() ^= 0x01;
    EXPECT_FALSE(serial_frame_ok(mode, frame));
  }
  EXPECT_FALSE(serial_frame_ok(CHECK_CRC16, Bytes{0x00, 0x00}));
}

// Descriptor bytes that end where an unreadable page begins: a parser that
// reads past the end faults.
class AtPageEnd {
 public:
  explicit AtPageEnd(const Bytes& bytes) : page_(static_cast<size_t>(::sysconf(_SC_PAGESIZE))) {
    void* p = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap");
    base_ = static_cast<uint8_t*>(p);
    ::mprotect(base_ + page_, page_, PROT_NONE);
    data_ = base_ + page_ - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~AtPageEnd() { ::munmap(base_, 2 * page_); }
  AtPageEnd(const AtPageEnd&) = delete;
  AtPageEnd& operator=(const AtPageEnd&) = delete;
  const uint8_t* data() const { return data_; }

 private:
  size_t page_;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

struct DescriptorCase {
  const char* what;
  Bytes descriptor;
  size_t length;  // of feature report 6
};

void expect_report6_lengths(std::initializer_list<DescriptorCase> cases) {
  for (const DescriptorCase& c : cases) {
    SCOPED_TRACE(c.what);
    const AtPageEnd bytes(c.descriptor);
    EXPECT_EQ(hid_feature_report_length(bytes.data(), c.descriptor.size(), 6), c.length);
  }
}

TEST(HidDescriptor, FeatureReport6Length) {
  expect_report6_lengths({
      {"among other reports",
       {0x85, 0x05, 0x75, 0x08, 0x95, 0x10, 0xB1, 0x02,
        0x85, 0x06, 0x95, 0x3F, 0xB1, 0x02,
        0x85, 0x07, 0x95, 0x04, 0xB1, 0x02},
       64},
      {"input and output items do not count",
       {0x85, 0x06, 0x75, 0x08, 0x95, 0x20, 0x81, 0x02, 0x91, 0x02, 0x95, 0x07, 0xB1, 0x02},
       8},
      {"several feature items, bits rounded up",
       {0x85, 0x06, 0x75, 0x08, 0x95, 0x10, 0xB1, 0x02, 0x75, 0x01, 0x95, 0x04, 0xB1, 0x02},
       18},
      {"two-byte count", {0x85, 0x06, 0x75, 0x08, 0x96, 0x2B, 0x01, 0xB1, 0x02}, 300},
      {"pop restores report id, size and count",
       {0x85, 0x06, 0x75, 0x08, 0x95, 0x3F, 0xA4, 0x85, 0x02, 0x75, 0x01, 0x95, 0x01, 0xB1, 0x02, 0xB4, 0xB1, 0x02},
       64},
      {"long item skipped whole",
       {0x85, 0x06, 0xFE, 0x02, 0x00, 0x85, 0x07, 0x75, 0x08, 0x95, 0x03, 0xB1, 0x02},
       4},
      {"report 6 not declared", {0x85, 0x05, 0x75, 0x08, 0x95, 0x10, 0xB1, 0x02}, 0},
      {"no report ids", {0x75, 0x08, 0x95, 0x10, 0xB1, 0x02}, 0},
      {"empty", {}, 0},
  });
}

TEST(HidDescriptor, TruncatedDescriptorsAreNeverReadPastTheEnd) {
  expect_report6_lengths({
      {"feature item without its data byte", {0x85, 0x06, 0x75, 0x08, 0x95, 0x3F, 0xB1}, 0},
      {"count cut", {0x85, 0x06, 0x75, 0x08, 0x95, 0x3F, 0xB1, 0x02, 0x96, 0x2B}, 64},
      {"four-byte item cut", {0x85, 0x06, 0x75, 0x08, 0x95, 0x3F, 0xB1, 0x02, 0x87}, 64},
      {"long item without its size", {0x85, 0x06, 0x75, 0x08, 0x95, 0x3F, 0xB1, 0x02, 0xFE}, 64},
      {"long item longer than the rest", {0x85, 0x06, 0x75, 0x08, 0x95, 0x3F, 0xB1, 0x02, 0xFE, 0x10, 0x00, 0x01}, 64},
  });
}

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
  for (uint8_t sector : {16, 17, 39, 255}) {
    EXPECT_EQ(guard_code(0, sector), zero);
    EXPECT_EQ(guard_code(1, sector), zero);
  }
  for (uint32_t mode : {2u, 0x101u, 0xFFFFFFFFu}) EXPECT_EQ(guard_code(mode, 0), zero);
}

}  // namespace
}  // namespace kelvo
