// SPDX-License-Identifier: MIT
// Reader status, reset and configuration.
#include <cstring>

#include "kelvo_L.h"
#include "protocol/codes.h"
#include "library/link/command.h"
#include "library/link/reader.h"
#include "library/link/exchange.h"
#include "protocol/frame.h"
#include "library/link/state.h"
#include "library/device/settings.h"

using namespace kelvo;

namespace {

// 17 characters; sizeof also counts the terminator, giving 18.
constexpr char kVersion[] = "QDX##DRVSFT-V1.0L";
constexpr uint16_t kRs485Address = 0x18C;

bool valid_check_mode(uint8_t mode) { return mode == kCheckXor || mode == kCheckCrc16 || mode == kCheckCrc8; }

}  // namespace

namespace kelvo {

// One-byte write of a reader setting kept in its EEPROM.
int16_t write_setting(int32_t handle, uint16_t address, uint8_t value) {
  // Low address byte first, then the number of bytes to write. For address 0x18C the request is
  // 0x8C, 0x01, 1, value.
  return command(handle, code::kEepromWrite, {lo(address), hi(address), 1, value});
}

}  // namespace kelvo

extern "C" {

KELVO_API int16_t rf_reset(int32_t icdev, uint16_t msec) {
  return command(icdev, code::kReset, {lo(msec), hi(msec)});
}

KELVO_API int16_t rf_config(int32_t icdev, uint8_t flags, uint8_t baud) {
  const uint8_t request[] = {flags, baud};
  // Held from sending to receiving, so that no other thread's exchange comes between the request
  // and its reply.
  ReaderLock lock(icdev);
  if (send_frame(icdev, code::kConfig, sizeof request, request) != 0) return KL_E_CHECK;
  return receive_reply(icdev, nullptr, 0);
}

KELVO_API int16_t rf_set_control_bit(int32_t icdev, uint8_t bit) {
  return command(icdev, code::kSetControlBit, {bit});
}

KELVO_API int16_t rf_clr_control_bit(int32_t icdev, uint8_t bit) {
  return command(icdev, code::kClrControlBit, {bit});
}

KELVO_API int16_t rf_beep(int32_t icdev, uint16_t msec) {
  return command(icdev, code::kBeep, {lo(msec), hi(msec)});
}

KELVO_API int16_t rf_comm_check(int32_t icdev, uint8_t mode) {
  if (!valid_check_mode(mode)) return KL_E_RANGE;
  ReaderLock lock(icdev);
  const int16_t rc = command(icdev, code::kCommCheck, {mode});
  // Changed only after the reader has accepted the mode, and under the same lock, so that both
  // sides switch together. After a failure the host keeps its former mode.
  if (rc == 0) link_state().check_mode = mode;
  return rc;
}

KELVO_API int16_t rf_set_485(int32_t icdev, uint8_t value) {
  return write_setting(icdev, kRs485Address, value);
}

KELVO_API int16_t set_work_mode(int32_t icdev, uint8_t mode) {
  return command(icdev, code::kWorkMode, {mode});
}

// Type 1 returns only a status. Type 0 returns the reader's first reply byte after status 0, so a
// positive result may be that answer.
KELVO_API int16_t rf_config_mode(int32_t icdev, uint8_t type, uint8_t value) {
  if (type == 1) return command(icdev, code::kConfigMode1, {0x01, value});
  if (type != 0) return KL_E_VALUE;
  uint8_t first = 0;
  const int16_t rc = command(icdev, code::kConfigMode0, {0x01, 0x02, value}, std::span<uint8_t>(&first, 1));
  // The reader's answer is its first reply byte; an empty reply counts as 0.
  return rc != 0 ? rc : first;
}

KELVO_API int16_t mf2_protocol(int32_t icdev, uint16_t parameter, uint8_t n, const uint8_t* data) {
  // Three header bytes and 17 data bytes fill the 20-byte request.
  if (n > 17) return KL_E_RANGE;
  uint8_t request[20] = {lo(parameter), hi(parameter), n};
  if (n) std::memcpy(request + 3, data, n);
  return command(icdev, code::kMf2Protocol, std::span<const uint8_t>(request, 3u + n));
}

KELVO_API int16_t lib_ver(char* buffer) {
  std::memcpy(buffer, kVersion, sizeof kVersion);
  // Index 18, one past the copied terminator: `buffer` must hold 19 bytes.
  buffer[sizeof kVersion] = 0;
  return 0;
}

// Changes the host's side only and sends nothing; rf_comm_check is the call that switches the
// reader as well.
KELVO_API int16_t set_host_check(uint8_t mode) {
  if (!valid_check_mode(mode)) return KL_E_RANGE;
  ReaderLock lock(process_link());
  link_state().check_mode = mode;
  return 0;
}

KELVO_API int16_t set_host_485(uint8_t flag) {
  ReaderLock lock(process_link());
  link_state().rs485 = flag != 0 ? 1 : 0;
  return 0;
}

KELVO_API int32_t Set_Reader_Mode(int32_t mode) {
  ReaderLock lock(process_link());
  // Only the low eight bits are kept, and the stored value is returned: 0x101 comes back as 1, and
  // -1 as 255.
  link_state().reader_mode = static_cast<uint8_t>(mode);
  return static_cast<int32_t>(link_state().reader_mode);
}

}  // extern "C"
