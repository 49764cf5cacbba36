// SPDX-License-Identifier: MIT
#include "pcsc/control.h"

#include <cstring>

#include "kelvo_L.h"
#include "pcsc/slots.h"

namespace kelvo::pcsc {

// Runs the reader function named by the first command byte and turns its status into an
// EscapeResult. A command of the wrong length is unknown and never reaches the reader.
EscapeResult run_escape(int32_t handle, std::span<const uint8_t> command, std::vector<uint8_t>& answer) {
  answer.clear();
  if (command.empty()) return EscapeResult::unknown;
  int16_t rc = 0;
  switch (command[0]) {
    case 0x01:
    case 0x02: {
      if (command.size() != 3) return EscapeResult::unknown;
      // High byte first: 01 01 F4 gives 0x01F4 = 500.
      const uint16_t n = static_cast<uint16_t>(command[1] << 8 | command[2]);
      rc = command[0] == 0x01 ? rf_beep(handle, n) : rf_disp(handle, 0, n);
      break;
    }
    case 0x03: {
      if (command.size() != 1) return EscapeResult::unknown;
      uint8_t text[KL_REPLY_MAX + 1] = {};
      rc = rf_get_status(handle, text);
      // The bound is one less than the buffer, so an unterminated text still ends inside it.
      if (rc == 0) answer.assign(text, text + strnlen(reinterpret_cast<const char*>(text), KL_REPLY_MAX));
      break;
    }
    default:
      return EscapeResult::unknown;
  }
  if (rc == 0) return EscapeResult::ok;
  return link_failure(rc) ? EscapeResult::link_lost : EscapeResult::refused;
}

}  // namespace kelvo::pcsc
