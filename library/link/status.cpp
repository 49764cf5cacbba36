// SPDX-License-Identifier: MIT
// The status command and the last reply length.
#include <cstring>

#include "kelvo_L.h"
#include "protocol/codes.h"
#include "library/link/command.h"
#include "library/link/reader.h"
#include "library/link/state.h"

using namespace kelvo;

extern "C" KELVO_API int16_t rf_get_status(int32_t icdev, uint8_t* status) {
  std::memset(status, 0, 11);
  return command(icdev, code::kGetStatus, {}, std::span<uint8_t>(status, 255));
}

// The calling thread's last reader: the process-wide link for OpenUSB's.
extern "C" KELVO_API uint8_t rf_get_datalen(void) {
  ReaderLock lock(last_used_link());
  return link_state().last_reply_length;
}
