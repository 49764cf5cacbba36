// SPDX-License-Identifier: MIT
// The access conditions of a Mifare Classic sector trailer (bytes 6..8),
// after the card's data sheet: decoding, encoding, the consistency check of
// the inverted copies, and which key may do what under each condition.
// Pure code shared by the reader emulator and the programs that write cards.
#pragma once

#include <cstdint>

namespace kelvo::mifare {

// Condition numbers are C1<<2 | C2<<1 | C3, for access groups 0..3
// (3 = the trailer; groups 0..2 are the data blocks, or five-block
// groups of a 16-block sector).

// True when each of C1, C2, C3 agrees with its inverted copy. A card that
// stores bits that do not agree blocks the sector for good.
bool access_bits_valid(const uint8_t bits[3]);
uint8_t access_condition(const uint8_t bits[3], int group);
void make_access_bits(const uint8_t conditions[4], uint8_t bits[3]);

// Keys that hold a right: a set of key_a and key_b.
enum KeySet : uint8_t { none = 0, key_a = 1, key_b = 2, both = 3 };

enum class DataRight { read, write, increment, decrement };  // decrement also transfer and restore
enum class TrailerRight { write_key_a, read_bits, write_bits, read_key_b, write_key_b };

uint8_t data_right(uint8_t condition, DataRight right);
uint8_t trailer_right(uint8_t condition, TrailerRight right);

// Under trailer conditions 000, 001 and 010 key B can be read with key A,
// and then it grants no memory access of its own.
inline bool key_b_readable(uint8_t trailer_condition) {
  return trailer_right(trailer_condition, TrailerRight::read_key_b) != none;
}

}  // namespace kelvo::mifare
