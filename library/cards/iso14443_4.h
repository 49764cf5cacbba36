// SPDX-License-Identifier: MIT
// Library-wide state of the ISO 14443-4 exports.
#pragma once

#include <cstdint>

namespace kelvo {

// The parameter of the latest rf_desfile_ats whose request went out (0 at
// load); rf_desfile_pps checks the card's answer against it.
uint8_t& remembered_ats_parameter();

}  // namespace kelvo
