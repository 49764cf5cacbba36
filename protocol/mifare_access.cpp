// SPDX-License-Identifier: MIT
#include "mifare_access.h"

namespace kelvo::mifare {
namespace {

// Data blocks, by condition: read, write, increment, decrement/transfer/restore.
constexpr uint8_t kDataRights[8][4] = {
    {both, both, both, both},  // 000 transport
    {both, none, none, both},  // 001 value, decrement only
    {both, none, none, none},  // 010 read only
    {key_b, key_b, none, none},  // 011
    {both, key_b, none, none},   // 100
    {key_b, none, none, none},   // 101
    {both, key_b, key_b, both},  // 110 value
    {none, none, none, none},    // 111
};

// Trailers: write key A, read access bits, write access bits, read key B,
// write key B.
constexpr uint8_t kTrailerRights[8][5] = {
    {key_a, key_a, none, key_a, key_a},  // 000
    {key_a, key_a, key_a, key_a, key_a}, // 001 transport
    {none, key_a, none, key_a, none},    // 010
    {key_b, both, key_b, none, key_b},   // 011
    {key_b, both, none, none, key_b},    // 100
    {none, both, key_b, none, none},     // 101
    {none, both, none, none, none},      // 110
    {none, both, none, none, none},      // 111
};

}  // namespace

// Each nibble must be the exact complement of its partner. FF 07 80 passes: C1 = 0 against F, C2 =
// 0 against F, C3 = 8 against 7. Three zero bytes fail.
bool access_bits_valid(const uint8_t bits[3]) {
  uint8_t not_c1 = bits[0] & 0x0F, not_c2 = bits[0] >> 4;
  uint8_t c1 = bits[1] >> 4, not_c3 = bits[1] & 0x0F;
  uint8_t c3 = bits[2] >> 4, c2 = bits[2] & 0x0F;
  return (c1 ^ not_c1) == 0x0F && (c2 ^ not_c2) == 0x0F && (c3 ^ not_c3) == 0x0F;
}

// Reads only the upright copies, so bits that fail access_bits_valid still yield a number. The
// group must be 0..3; for FF 07 80, group 3 gives 001 and the others 000.
uint8_t access_condition(const uint8_t bits[3], int group) {
  int c1 = (bits[1] >> (4 + group)) & 1;
  int c2 = (bits[2] >> group) & 1;
  int c3 = (bits[2] >> (4 + group)) & 1;
  return uint8_t(c1 << 2 | c2 << 1 | c3);
}

void make_access_bits(const uint8_t conditions[4], uint8_t bits[3]) {
  uint8_t c1 = 0, c2 = 0, c3 = 0;
  for (int g = 0; g < 4; ++g) {
    c1 |= ((conditions[g] >> 2) & 1) << g;
    c2 |= ((conditions[g] >> 1) & 1) << g;
    c3 |= (conditions[g] & 1) << g;
  }
  // The complement is taken as an int, so the mask is needed to keep it from spilling into the
  // neighbouring nibble. Conditions 0, 0, 0, 1 give FF 07 80.
  bits[0] = uint8_t((~c2 & 0x0F) << 4 | (~c1 & 0x0F));
  bits[1] = uint8_t(c1 << 4 | (~c3 & 0x0F));
  bits[2] = uint8_t(c3 << 4 | c2);
}

uint8_t data_right(uint8_t condition, DataRight right) {
  // The enumerator is the column number, so DataRight and the table columns must keep the same
  // order. The answer ignores whether key B is readable; callers combine it with key_b_readable.
  return kDataRights[condition & 7][static_cast<int>(right)];
}

uint8_t trailer_right(uint8_t condition, TrailerRight right) {
  // The mask keeps the row within the table, so condition 9 reads row 1.
  return kTrailerRights[condition & 7][static_cast<int>(right)];
}

}  // namespace kelvo::mifare
