// SPDX-License-Identifier: MIT
// State of the ISO 14443-4 exports, kept in the reader's link state.
#pragma once

#include <cstdint>

namespace kelvo {

// The parameter of the reader's latest rf_desfile_ats whose request went
// out (0 at first); rf_desfile_pps checks the card's answer against it.
uint8_t& remembered_ats_parameter();

}  // namespace kelvo
