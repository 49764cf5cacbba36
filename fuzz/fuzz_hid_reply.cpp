// SPDX-License-Identifier: MIT
// The HID reply path: whatever feature reports the device returns (and
// whatever report length its descriptor declares), the exports stay inside
// their own and their callers' buffers.
//
// Input: byte 0 bit 0 picks the descriptor: clear, one declaring feature
// report 6 of byte 1 + 1 bytes; set, byte 1 more bytes of raw descriptor.
// Byte 2 bit 0: whether the device takes request reports. Then each feature
// report the library fetches is (n, n bytes): its first n bytes, zeros
// after them. The end of the input is a device that refuses.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "kelvo_L.h"
#include "library/link/state.h"

using namespace kelvo;
using namespace kelvo::fuzz;

namespace {

Input* g_input = nullptr;

bool report_from_input(uint8_t* report, size_t length) {
  if (g_input->empty()) return false;
  const auto bytes = g_input->take(g_input->byte());
  std::memset(report, 0, length);
  std::memcpy(report, bytes.data(), std::min(length, bytes.size()));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  reset_library();
  use_hid_device();
  Input in(data, size);
  g_input = &in;
  const uint8_t head = in.byte();
  const uint8_t n = in.byte();
  HidDevice& dev = hid_device();
  if (head & 1) {
    const auto raw = in.take(n);
    dev.descriptor.assign(raw.begin(), raw.end());
  } else {
    dev.descriptor = descriptor_for(static_cast<size_t>(n) + 1);
  }
  dev.set_ok = in.byte() & 1;
  dev.get_feature = report_from_input;

  // No serial reader to fall back on: a device that fails to open or to
  // answer leaves OpenUSB without a handle.
  use_serial_port();
  const int32_t handle = OpenUSB();
  if (handle <= 0) return 0;
  if (!link_state().hid) std::abort();

  common_replies(handle);
  {
    Guarded result(145);
    rf_inventory(handle, 0x00, 0, result.data());
  }
  if (CloseUSB(handle) != 0) std::abort();
  return 0;
}
