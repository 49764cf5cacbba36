// SPDX-License-Identifier: MIT
// The LED display's and the clock's byte layouts: pure functions, no reader.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kelvo::display {

// Current family: one code per position, left to right.
using Positions = std::array<uint8_t, 8>;
// Older family: point mask, thousands|hundreds, tens|ones (BCD).
using Packed = std::array<uint8_t, 3>;
// Clock value: seven BCD bytes.
using ClockValue = std::array<uint8_t, 7>;

constexpr uint8_t kBlank = 15;
constexpr uint8_t kFill = 16;
constexpr uint8_t kMinus = 17;
constexpr uint8_t kPoint = 0x80;
constexpr uint8_t kMaxPoint = 4;      // the point at the thousands digit
constexpr uint16_t kMaxOlderValue = 9999;
constexpr size_t kClockTextLength = 14;

// True for a status text that begins "TQLX": the older display family.
bool is_older_family(std::span<const uint8_t> status);

// A number on the current family: four right-hand positions, leading zeros
// blanked, the point at digit `point` (1 ones .. 4 thousands). nullopt for
// a point above 4. Values of 10000 and more give a thousands code above 9.
std::optional<Positions> current_number(uint8_t point, uint16_t value);

// A number on the older family; nullopt for a point above 4 or a value
// above 9999.
std::optional<Packed> older_number(uint8_t point, uint16_t value);

// How the older family reads eight position codes: the four leftmost give
// the digits (a code whose low four bits exceed 9 counts as 0) and the last
// one with its point lit gives the point position.
struct Number {
  uint8_t point;
  uint16_t value;
};
Number older_reading(const uint8_t* positions);

// A decimal text (digits, '-', one '.' after a digit, at most 8 characters
// besides the '.') right-aligned on the current family, fill codes before
// it. nullopt for a text that breaks these rules or a negative length.
std::optional<Positions> decimal_text(int16_t length, const char* text);

// Two decimal characters per clock byte, high digit first; a nibble above 9
// shows as its value mod 10. Writes 14 characters, no terminator.
void clock_to_text(const ClockValue& clock, char* text);
// nullopt when any of the 14 characters is not a decimal digit.
std::optional<ClockValue> clock_from_text(const char* text);

}  // namespace kelvo::display
