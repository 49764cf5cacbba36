// SPDX-License-Identifier: MIT
// One request/reply exchange with the reader, over the serial or HID link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "library/link/state.h"

namespace kelvo {

// How frames travel on one kind of link (serial, HID): a table chosen when
// the reader is opened and kept in its link state.
struct LinkDriver {
  const char* name;  // "serial" or "HID"
  // The most request data bytes one frame carries on this link.
  size_t (*data_limit)(const LinkState& state);
  int16_t (*send)(int32_t handle, uint8_t sequence, uint8_t code, std::span<const uint8_t> data);
  int16_t (*receive)(int32_t handle, uint8_t* out, size_t capacity);
  // True when the backend opened this handle and it still names the file it
  // named then (a backend that keeps no record takes any non-zero one).
  bool (*owns)(int32_t handle);
  // 0, or -1 when the system refuses.
  int (*close)(int32_t handle);
};

// Frames the request with the next sequence number and sends it.
// Returns 0, -37 (null handle, or one the library did not open, has closed,
// or whose number now names another file), -48 (data too long for a
// frame), -17 or -1.
int16_t send_frame(int32_t handle, uint8_t code, uint8_t length, const uint8_t* data);

// Waits for the reply. Status 0 copies at most `capacity` data bytes to out
// and records the reply's length; a nonzero reader status is returned as is;
// a link failure as a negative code.
int16_t receive_reply(int32_t handle, uint8_t* out, size_t capacity);

// HID feature report primitives.
int16_t hid_set_report(int32_t handle, const uint8_t* frame, size_t count);
int16_t hid_get_report(int32_t handle, uint8_t* out, size_t count);

}  // namespace kelvo
