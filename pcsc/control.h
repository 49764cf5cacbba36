// SPDX-License-Identifier: MIT
// The reader's own functions through SCardControl: one control code whose
// first input byte names the function.
//   01 HH LL  beep for HHLL milliseconds                  answer: nothing
//   02 HH LL  show the number HHLL on the LED display      answer: nothing
//   03        the reader's status text                    answer: its bytes
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kelvo::pcsc {

// SCARD_CTL_CODE(3500), as pcsc-lite's reader.h forms control codes.
constexpr unsigned long kEscapeCode = 0x42000000ul + 3500;

enum class EscapeResult { ok, unknown, refused, link_lost };

EscapeResult run_escape(int32_t handle, std::span<const uint8_t> command, std::vector<uint8_t>& answer);

}  // namespace kelvo::pcsc
