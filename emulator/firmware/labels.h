// SPDX-License-Identifier: MIT
// What the label families share: the field of labels, the reply limit,
// and the two families' command runners (iso15693.cpp, icode.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "emulator/cards/labels.h"
#include "emulator/firmware/command_table.h"
#include "protocol/frame.h"

namespace kelvo::emu::labels {

using Bytes = std::vector<uint8_t>;
// The most reply data a frame carries on the serial link (CRC-16 check).
constexpr size_t kMaxReply = kSerialRxLimit - 3 - 2 - 1;

// Four bytes of a request from `at`: one label block.
inline LabelBlock block_at(Request r, size_t at) { return {r[at], r[at + 1], r[at + 2], r[at + 3]}; }

// The reader's field of labels, made on first use.
LabelField& field(ReaderState& s);

// One request of each family: a sub-command byte, then its data. nullopt
// when the request has another shape (the codes are shared with the SAM
// slot commands).
std::optional<ReaderReply> run_iso15693(ReaderState& s, Request r);
std::optional<ReaderReply> run_icode(ReaderState& s, Request r);

}  // namespace kelvo::emu::labels
