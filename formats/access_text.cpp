// SPDX-License-Identifier: MIT
#include "formats/access_text.h"

#include "protocol/mifare_access.h"

namespace kelvo::formats {
namespace {

using namespace kelvo::mifare;

// Matches the whole mask, so a right that neither key holds, or any other value, reads as "never".
const char* who(uint8_t keys) {
  switch (keys) {
    case key_a:
      return "A";
    case key_b:
      return "B";
    case both:
      return "A|B";
    default:
      return "never";
  }
}

}  // namespace

// The copies are checked before any group is taken out, so a caller gets all four conditions or
// none.
std::optional<Conditions> decode_access(const uint8_t bytes[3]) {
  if (!access_bits_valid(bytes)) return std::nullopt;
  Conditions c{};
  for (int g = 0; g < 4; ++g) c[static_cast<std::size_t>(g)] = access_condition(bytes, g);
  return c;
}

// Unlike the text functions this does not mask to three bits, so each condition must already be
// 0..7.
std::array<uint8_t, 3> encode_access(const Conditions& c) {
  const uint8_t conditions[4] = {static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2]),
                                 static_cast<uint8_t>(c[3])};
  std::array<uint8_t, 3> bits{};
  make_access_bits(conditions, bits.data());
  return bits;
}

std::string data_condition_text(int condition) {
  // Only the low three bits count: 9 is described as condition 1.
  const auto c = static_cast<uint8_t>(condition & 7);
  // The decrement right is looked up once and stands for transfer and restore too.
  return std::string("read ") + who(data_right(c, DataRight::read)) + ", write " +
         who(data_right(c, DataRight::write)) + ", increment " + who(data_right(c, DataRight::increment)) +
         ", decrement/transfer/restore " + who(data_right(c, DataRight::decrement));
}

std::string trailer_condition_text(int condition) {
  const auto c = static_cast<uint8_t>(condition & 7);
  // Key A's read right is fixed text because no trailer condition lets a card give key A out.
  return std::string("key A read never write ") + who(trailer_right(c, TrailerRight::write_key_a)) +
         ", access bits read " + who(trailer_right(c, TrailerRight::read_bits)) + " write " +
         who(trailer_right(c, TrailerRight::write_bits)) + ", key B read " +
         who(trailer_right(c, TrailerRight::read_key_b)) + " write " + who(trailer_right(c, TrailerRight::write_key_b));
}

bool key_b_readable(int trailer_condition) {
  // The qualifier matters: the bare name would find this function first and recurse without end.
  return mifare::key_b_readable(static_cast<uint8_t>(trailer_condition & 7));
}

}  // namespace kelvo::formats
