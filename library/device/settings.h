// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace kelvo {

// One-byte write of a reader setting kept in its EEPROM at `address`.
int16_t write_setting(int32_t handle, uint16_t address, uint8_t value);

}  // namespace kelvo
