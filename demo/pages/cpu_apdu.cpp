// SPDX-License-Identifier: MIT
#include "demo/pages/cpu_apdu.h"

#include <cstdio>

#include "protocol/bytes.h"

namespace kelvo::demo {
namespace {

// Turns typed hexadecimal text into APDU bytes, frames an APDU for the contact or contactless
// side, and formats answers, resets and log names. Typed text passes through hex_value twice,
// first as a filter and then as a decoder, so the decoding step meets only valid digits. No state
// is kept between calls; the caller supplies the PCB and the date.
int hex_value(char c) { return hex_digit(as_char32(c)); }

}  // namespace

TypedApdu parse_typed_apdu(std::string_view text) {
  TypedApdu out;
  for (char c : text)
    if (hex_value(c) >= 0) out.digits.push_back(c);
  // Zero is even, so blank input passes this test and is reported as empty by the next one.
  if (out.digits.size() % 2 != 0) {
    out.error = TypedApduError::odd_length;
  } else if (out.digits.empty()) {
    out.error = TypedApduError::empty;
  } else if (out.digits.size() > 2 * kMaxApduLength) {
    out.error = TypedApduError::too_long;
  } else {
    out.bytes.reserve(out.digits.size() / 2);
    for (std::size_t i = 0; i < out.digits.size(); i += 2)
      out.bytes.push_back(static_cast<uint8_t>(16 * hex_value(out.digits[i]) + hex_value(out.digits[i + 1])));
  }
  return out;
}

std::vector<uint8_t> contact_block(uint8_t pcb, std::span<const uint8_t> apdu) {
  std::vector<uint8_t> block{0x00, pcb, static_cast<uint8_t>(apdu.size())};
  block.insert(block.end(), apdu.begin(), apdu.end());
  uint8_t lrc = 0;
  // For PCB 0 and the APDU 00 84 00 00 08, the block starts 00 00 05 and the XOR of all eight
  // bytes is 0x89.
  for (uint8_t b : block) lrc ^= b;
  block.push_back(lrc);
  return block;
}

std::vector<uint8_t> contactless_block(std::span<const uint8_t> apdu) {
  std::vector<uint8_t> block{0x00, 0x00, 0x00, static_cast<uint8_t>(apdu.size())};
  block.insert(block.end(), apdu.begin(), apdu.end());
  return block;
}

std::string upper_hex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * bytes.size());
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string answer_line(std::span<const uint8_t> answer) {
  if (answer.size() < 2) return upper_hex(answer) + "  ";
  const std::size_t data = answer.size() - 2;
  return upper_hex(answer.subspan(data)) + "  " + upper_hex(answer.first(data));
}

std::string reset_line(std::span<const uint8_t> atr) { return "      " + upper_hex(atr); }

std::size_t reset_answer_length(const uint8_t* buffer) {
  for (std::size_t i = 0; i < 62; ++i)
    if (buffer[i] == 0xAA && buffer[i + 1] == 0xAA) return i;
  return 62;
}

std::string log_file_name(int year, int month, int day) {
  char name[64];
  // %2d pads with a space, not a zero: 5 March 2024 gives "log2024 3 5.txt".
  std::snprintf(name, sizeof name, "log%4d%2d%2d.txt", year, month, day);
  return name;
}

}  // namespace kelvo::demo
