// SPDX-License-Identifier: MIT
// Card-level failures on demand, so that programs can test their error
// paths: the N-th time a card command runs it answers a status of choice,
// or, like a card that does not answer, "no card".
//   kelvo-emu --fail select:2:8    the second select answers status 8
//   kelvo-emu --fail anticoll      the first anticollision gets no answer
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/reader_status.h"

namespace kelvo::emu {

struct InjectedFailure {
  std::vector<uint8_t> codes;  // the command codes of the card command named
  int nth = 1;                 // which run of it fails (1 = the next one)
  uint8_t status = reader_status::kNoCard;
  int seen = 0;
};

// "COMMAND[:N[:STATUS]]", COMMAND one of request, anticoll, select, auth,
// read, write, increment, decrement, restore, transfer, halt; N from 1,
// STATUS 1..255 (decimal, or hex with 0x). nullopt when malformed.
std::optional<InjectedFailure> parse_failure(const std::string& text);

// The status to answer instead of running command `code`, when a planned
// failure comes due now (it is then used up).
std::optional<uint8_t> take_failure(std::vector<InjectedFailure>& plan, uint8_t code);

}  // namespace kelvo::emu
