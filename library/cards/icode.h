// SPDX-License-Identifier: MIT
// Library-wide state of the I-CODE family.
#pragma once

#include <cstdint>

namespace kelvo {

// Time slots of the last rf_icode_anticoll (low byte of 1..256; 1 at load).
// rf_icode_write sends one slot bit per time slot.
uint8_t& icode_time_slots();

}  // namespace kelvo
