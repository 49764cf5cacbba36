// SPDX-License-Identifier: MIT
// Mifare Classic access conditions in words, for people and dump files:
// what each condition of a data block or a trailer lets key A and key B do.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvo::formats {

// Conditions C1C2C3 (0..7) of block groups 0, 1, 2 and of the trailer.
using Conditions = std::array<int, 4>;

// The conditions trailer bytes 6..8 hold; nullopt when the inverted copies
// disagree (a card given such bytes blocks the sector for good).
std::optional<Conditions> decode_access(const uint8_t bytes[3]);
std::array<uint8_t, 3> encode_access(const Conditions& c);

// "read A|B, write B, increment never, decrement/transfer/restore A|B"
std::string data_condition_text(int condition);
// "key A read never write A, access bits read A write A, key B read A write A"
std::string trailer_condition_text(int condition);

// Key B can be read under the trailer condition: it is data then, and the
// card grants it no access of its own.
bool key_b_readable(int trailer_condition);

}  // namespace kelvo::formats
