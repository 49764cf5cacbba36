// SPDX-License-Identifier: MIT
// The HID report descriptor parser: the feature report's length, and never a
// byte read past the descriptor's end.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "library/link/hid_descriptor.h"

namespace kelvo {
namespace {

using Bytes = std::vector<uint8_t>;

// Descriptor bytes that end where an unreadable page begins: a parser that
// reads past the end faults.
class AtPageEnd {
 public:
  // Maps two pages and locks the second, so the first byte past the descriptor is unreadable. The
  // bytes must fit in one page, because data_ is counted back from the end of the first.
  explicit AtPageEnd(const Bytes& bytes) : page_(static_cast<size_t>(::sysconf(_SC_PAGESIZE))) {
    void* p = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap");
    base_ = static_cast<uint8_t*>(p);
    ::mprotect(base_ + page_, page_, PROT_NONE);
    // With 4096-byte pages and 7 bytes, data_ sits at offset 4089 and data_[7] faults. An empty
    // descriptor leaves data_ on the locked page itself, so even one read faults.
    data_ = base_ + page_ - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~AtPageEnd() { ::munmap(base_, 2 * page_); }
  // A copy would unmap the same pages a second time.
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

// A nonzero length counts the report id byte too: 0x3F fields of 8 bits are 63 bytes, plus one
// gives 64. Bits are summed before rounding: 16 * 8 + 4 = 132 bits need 17 bytes, hence 18. The
// two data bytes of the long item, 0x85 0x07, would switch to report 7 if they were parsed as an
// item.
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

// An item that is cut off adds nothing, while complete items before it still count, hence 64 in
// all cases but the first, whose only feature item is the cut one. 0x87 announces four data bytes
// and 0xFE 0x10 announces sixteen, with fewer left in both.
TEST(HidDescriptor, TruncatedDescriptorsAreNeverReadPastTheEnd) {
  expect_report6_lengths({
      {"feature item without its data byte", {0x85, 0x06, 0x75, 0x08, 0x95, 0x3F, 0xB1}, 0},
      {"count cut", {0x85, 0x06, 0x75, 0x08, 0x95, 0x3F, 0xB1, 0x02, 0x96, 0x2B}, 64},
      {"four-byte item cut", {0x85, 0x06, 0x75, 0x08, 0x95, 0x3F, 0xB1, 0x02, 0x87}, 64},
      {"long item without its size", {0x85, 0x06, 0x75, 0x08, 0x95, 0x3F, 0xB1, 0x02, 0xFE}, 64},
      {"long item longer than the rest", {0x85, 0x06, 0x75, 0x08, 0x95, 0x3F, 0xB1, 0x02, 0xFE, 0x10, 0x00, 0x01}, 64},
  });
}

}  // namespace
}  // namespace kelvo
