// SPDX-License-Identifier: MIT
// The serial receive path: whatever bytes the port delivers, in any check
// mode, the exports stay inside their own and their callers' buffers.
//
// Input: byte 0 picks the check mode (bits 0..1: XOR, CRC-16, CRC-8, XOR)
// and the layout of the rest (bit 7). Plain: the rest is the port's byte
// stream as it is. Framed: segments of (tag, n, n bytes); an even tag puts
// its bytes on the line as they are, an odd tag as one stuffed frame with
// the right check after them, ended by DLE ETX.
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "kelvo_L.h"
#include "protocol/frame.h"
#include "library/link/state.h"

using namespace kelvo;
using namespace kelvo::fuzz;

namespace {

constexpr uint8_t kModes[4] = {kCheckXor, kCheckCrc16, kCheckCrc8, kCheckXor};

void framed(Input& in, uint8_t mode, std::vector<uint8_t>& line) {
  while (!in.empty()) {
    const uint8_t tag = in.byte();
    const auto bytes = in.take(in.byte());
    if (!(tag & 1)) {
      line.insert(line.end(), bytes.begin(), bytes.end());
      continue;
    }
    std::vector<uint8_t> frame(bytes.begin(), bytes.end());
    uint8_t check[2];
    if (mode == kCheckXor) {
      frame.push_back(xor_check(frame));
    } else {
      frame_crc(mode, static_cast<int>(frame.size()), frame.data(), check);
      frame.insert(frame.end(), check, check + check_length(mode));
    }
    std::vector<uint8_t> wire(2 * frame.size() + 2);
    wire.resize(stuff(frame, wire.data()));
    line.insert(line.end(), wire.begin(), wire.end());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  reset_library();
  use_serial_port();
  Input in(data, size);
  const uint8_t head = in.byte();
  const uint8_t mode = kModes[head & 0x03];
  if (set_host_check(mode) != 0) std::abort();

  std::vector<uint8_t>& line = serial_port().incoming;
  if (head & 0x80) {
    framed(in, mode, line);
  } else {
    const auto rest = in.take(in.left());
    line.assign(rest.begin(), rest.end());
  }

  common_replies(kHandle);
  // The last reply length never exceeds what a frame can carry.
  if (rf_get_datalen() >= kSerialRxLimit) std::abort();
  return 0;
}
