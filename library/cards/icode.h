// SPDX-License-Identifier: MIT
// State of the I-CODE family, kept in the reader's link state.
#pragma once

#include <cstdint>

namespace kelvo {

// Time slots of the reader's last rf_icode_anticoll (low byte of 1..256;
// 1 at first).
// rf_icode_write sends one slot bit per time slot.
uint8_t& icode_time_slots();

}  // namespace kelvo
