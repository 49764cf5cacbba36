// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "library/link/exchange.h"

namespace kelvo {

// The USB IDs of the reader's HID interface.
constexpr uint16_t kReaderVendorId = 0x10C4;
constexpr uint16_t kReaderProductId = 0x82CD;

// The search behind OpenUSB: the HID reader first, else the serial port.
int32_t open_reader(int port_index, int baud);
// Opens one HID device path: its handle, with its report length and the HID
// timing put in the link state; 0 when it is not the reader; KL_E_OPEN when
// it cannot be opened (errno tells why).
int32_t open_hid_path(const char* path, uint32_t total_timeout, uint32_t poll_interval);
// Returns the HID device's handle, or 0 when no reader is found.
int32_t open_hid_reader(uint32_t total_timeout, uint32_t poll_interval);
// Opens COM<port_index + 1> and proves a reader answers; handle or negative code.
int32_t open_serial_port(int port_index, int baud);
// 0 when closed; -1 for a handle this library does not hold open.
int16_t close_reader(int32_t handle);
// Closes a reader's descriptor unless its number names another file now.
int16_t close_descriptor(int32_t handle, const LinkDriver& driver);
// CloseUSB of a reader that kelvo_open opened.
int16_t close_own_reader(int32_t handle);

}  // namespace kelvo
