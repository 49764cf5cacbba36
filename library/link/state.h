// SPDX-License-Identifier: MIT
// Process-wide link state and library settings. One copy for the whole
// process; closing a reader resets none of it.
#pragma once

#include <cstdint>

namespace kelvo {

struct LinkState {
  bool hid = false;              // link mode: HID when set, serial when clear
  uint8_t sequence = 0;          // next request's sequence number
  uint8_t check_mode = 0;        // serial frame check: 0 XOR, 1 CRC-16, 0x81 CRC-8
  uint8_t last_reply_length = 0; // data length of the last reply with status 0
  uint16_t hid_report_length = 0;
  uint32_t hid_timeout_ms = 5000;
  uint32_t hid_poll_ms = 10;
  uint32_t baud = 115200;        // line speed of the serial port opened last
  uint8_t rs485 = 0;             // recorded by set_host_485; nothing consults it
  uint32_t reader_mode = 0;      // picks the key-load guard table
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

LinkState& link_state();

}  // namespace kelvo
