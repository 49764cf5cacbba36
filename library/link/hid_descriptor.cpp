// SPDX-License-Identifier: MIT
#include "library/link/hid_descriptor.h"

#include <vector>

namespace kelvo {

// Walks a HID report descriptor item by item, carrying the size, count and report ID in force, and
// adds up size times count for each Feature item under the wanted ID. An item cut off by the end
// of the buffer stops the walk, and the bits counted so far stand.
size_t hid_feature_report_length(const uint8_t* d, size_t length, uint8_t report_id) {
  struct Globals {
    uint32_t size = 0;
    uint32_t count = 0;
    uint32_t id = 0;
  };
  Globals g;
  std::vector<Globals> stack;
  uint64_t bits = 0;
  size_t i = 0;
  while (i < length) {
    const uint8_t prefix = d[i];
    if (prefix == 0xFE) {  // long item: size byte, tag byte, data
      if (i + 1 >= length) break;
      i += 3 + d[i + 1];
      continue;
    }
    static constexpr size_t kSizes[4] = {0, 1, 2, 4};
    const size_t n = kSizes[prefix & 0x03];
    if (i + 1 + n > length) break;
    uint32_t value = 0;
    for (size_t k = 0; k < n; ++k) value |= static_cast<uint32_t>(d[i + 1 + k]) << (8 * k);
    // The mask drops the two length bits, so 0x75 and 0x76 both match 0x74.
    switch (prefix & 0xFC) {
      case 0x74: g.size = value; break;          // Report Size
      case 0x94: g.count = value; break;         // Report Count
      case 0x84: g.id = value; break;            // Report ID
      case 0xA4: stack.push_back(g); break;      // Push
      case 0xB4:                                 // Pop
        if (!stack.empty()) {
          g = stack.back();
          stack.pop_back();
        }
        break;
      case 0xB0:  // Feature
        if (g.id == report_id) bits += static_cast<uint64_t>(g.size) * g.count;
        break;
      default: break;
    }
    i += 1 + n;
  }
  if (bits == 0) return 0;
  // Rounds up to whole bytes and adds the ID byte: 63 fields of 8 bits are 504 bits, so 64.
  return static_cast<size_t>((bits + 7) / 8) + 1;
}

}  // namespace kelvo
