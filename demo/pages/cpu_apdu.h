// SPDX-License-Identifier: MIT
// Plain helpers of the CPU and SAM card page, free of Qt: the parser of a
// typed command APDU, the blocks that carry an APDU to a contact or a
// contactless card, and the texts of the answer list and the daily log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::demo {

// The longest APDU the page sends: rf_pro_trn carries at most 246 bytes
// (rf_cpu_trn and the SAM exchanges 252).
constexpr std::size_t kMaxApduLength = 246;

enum class TypedApduError { none, empty, odd_length, too_long };

struct TypedApdu {
  TypedApduError error = TypedApduError::none;
  std::string digits;          // the text's hex digits as typed, in order
  std::vector<uint8_t> bytes;  // the APDU; empty unless error is none
};

// A command typed in hexadecimal: every character that is not a hex digit
// (spaces, separators, anything else) is dropped; the digits left must be
// an even number, at least two and at most 2 * kMaxApduLength.
TypedApdu parse_typed_apdu(std::string_view text);

// ISO/IEC 7816-3 T=1 block: NAD 0, PCB, LEN, the APDU, LRC (XOR of the
// bytes before it). `apdu` holds at most 252 bytes.
std::vector<uint8_t> contact_block(uint8_t pcb, std::span<const uint8_t> apdu);

// Transfer block of rf_pro_trn: three zero header bytes, the length, the APDU.
std::vector<uint8_t> contactless_block(std::span<const uint8_t> apdu);

// The next PCB after the card's reply block with this PCB: the send
// sequence bit (0x40) flipped.
inline uint8_t next_pcb(uint8_t reply_pcb) { return static_cast<uint8_t>(reply_pcb ^ 0x40); }

std::string upper_hex(std::span<const uint8_t> bytes);

// "SW1SW2  DATA": the last two bytes, two spaces, the bytes before them.
// An answer shorter than two bytes is shown whole as the status part.
std::string answer_line(std::span<const uint8_t> answer);

// Six spaces and the answer to reset.
std::string reset_line(std::span<const uint8_t> atr);

// A reset answer buffer of 64 bytes pre-filled with 0xAA: the answer ends
// at the first position below 62 that holds 0xAA twice in a row, else 62.
std::size_t reset_answer_length(const uint8_t* buffer);

// log<year><month><day>.txt, month and day right-aligned in two characters.
std::string log_file_name(int year, int month, int day);

}  // namespace kelvo::demo
