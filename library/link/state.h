// SPDX-License-Identifier: MIT
// Link state and library settings. The readers of OpenUSB share one
// process-wide copy, which closing a reader resets none of; each reader of
// kelvo_open has its own (link/reader.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvo {

struct LinkDriver;
const LinkDriver& serial_driver();
const LinkDriver& hid_driver();

// The link's driver (link/exchange.h), chosen when the reader is opened;
// serial until a HID reader is. As a flag it tells whether the link is HID.
struct LinkMode {
  const LinkDriver* driver = &serial_driver();
  operator bool() const { return driver == &hid_driver(); }
};

struct LinkState {
  LinkMode hid;                  // link mode and driver
  uint8_t sequence = 0;          // next request's sequence number
  uint8_t check_mode = 0;        // serial frame check: 0 XOR, 1 CRC-16, 0x81 CRC-8
  uint8_t last_reply_length = 0; // data length of the last reply with status 0
  uint16_t hid_report_length = 0;
  uint32_t hid_timeout_ms = 5000;
  uint32_t hid_poll_ms = 10;
  uint32_t baud = 115200;        // line speed of the serial port opened last
  uint8_t rs485 = 0;             // recorded by set_host_485; nothing consults it
  uint32_t reader_mode = 0;      // picks the key-load guard table
  uint8_t ats_parameter = 0;     // of the latest rf_desfile_ats whose request went out
  uint8_t time_slots = 1;        // of the latest I-CODE anticollision
  // Serial replies: the command code of the request last sent, and per code
  // the last reply's data length, whether the one before had the same, and
  // how many bytes it took on the wire (stuffing included); a reply as long
  // as the last two is waited for in one go.
  struct ReplyHistory {
    uint8_t length = 0;
    bool repeated = false;
    uint16_t wire_bytes = 0;
  };
  uint8_t request_code = 0;
  ReplyHistory replies[256] = {};
  // Serial line: the last exchange ended with the line out of step (a
  // broken frame, a reply given up on), so the next one first waits for the
  // line to go quiet; and the reply's STX already came in place of the
  // request's acknowledgement.
  bool out_of_step = false;
  bool reply_started = false;
};

// The state of the reader whose lock the calling thread holds; with none
// held, the process-wide state.
LinkState& link_state();

}  // namespace kelvo
