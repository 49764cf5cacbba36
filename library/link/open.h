// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace kelvo {

// The USB IDs of the reader's HID interface.
constexpr uint16_t kReaderVendorId = 0x10C4;
constexpr uint16_t kReaderProductId = 0x82CD;

// The search behind OpenUSB: the HID reader first, else the serial port.
int32_t open_reader(int port_index, int baud);
// Returns the HID device's handle, or 0 when no reader is found.
int32_t open_hid_reader(uint32_t total_timeout, uint32_t poll_interval);
// Opens COM<port_index + 1> and proves a reader answers; handle or negative code.
int32_t open_serial_port(int port_index, int baud);
// 0 when closed; -1 for a handle this library does not hold open.
int16_t close_reader(int32_t handle);

}  // namespace kelvo
