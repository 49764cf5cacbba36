// SPDX-License-Identifier: MIT
// The exchange both label families use: a command code, then a sub-command
// byte and its data.
#pragma once

#include <cstdint>
#include <span>

#include "library/link/command.h"

namespace kelvo {

// Sends `sub` followed by `data` under `code`; on status 0 the reply data is
// in `reply` (cleared beforehand, so bytes past the reply read as zero).
int16_t subcommand_exchange(int32_t handle, uint8_t code, uint8_t sub, std::span<const uint8_t> data,
                            Reply& reply);

}  // namespace kelvo
