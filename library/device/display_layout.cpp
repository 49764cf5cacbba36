// SPDX-License-Identifier: MIT
#include "library/device/display_layout.h"

#include <algorithm>

namespace kelvo::display {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
uint8_t digit(char c) { return static_cast<uint8_t>(c - '0'); }

}  // namespace

bool is_older_family(std::span<const uint8_t> status) {
  static constexpr uint8_t kPrefix[] = {'T', 'Q', 'L', 'X'};
  // The size test comes first because std::equal reads four bytes of status whatever its length.
  return status.size() >= sizeof kPrefix && std::equal(std::begin(kPrefix), std::end(kPrefix), status.begin());
}

std::optional<Positions> current_number(uint8_t point, uint16_t value) {
  if (point > kMaxPoint) return std::nullopt;
  Positions p;
  p.fill(kBlank);
  uint8_t& thousands = p[4];
  uint8_t& hundreds = p[5];
  uint8_t& tens = p[6];
  uint8_t& ones = p[7];
  thousands = static_cast<uint8_t>(value / 1000);
  // Blanking runs from the left, since each digit asks whether the one before it is already blank:
  // 1005 keeps both inner zeros, 7 gives three blanks and a 7. The ones digit is not blanked, so 0
  // still shows.
  if (thousands == 0) thousands = kBlank;
  hundreds = static_cast<uint8_t>(value % 1000 / 100);
  if (hundreds == 0 && thousands == kBlank) hundreds = kBlank;
  tens = static_cast<uint8_t>(value % 100 / 10);
  if (tens == 0 && hundreds == kBlank) tens = kBlank;
  ones = static_cast<uint8_t>(value % 10);
  // Point 1 lands on p[7], point 4 on p[4]. A blanked digit can carry it too: value 5 with point 3
  // puts 15 + 0x80 = 0x8F in p[5].
  if (point != 0) p[8 - point] += kPoint;
  return p;
}

std::optional<Packed> older_number(uint8_t point, uint16_t value) {
  if (point > kMaxPoint || value > kMaxOlderValue) return std::nullopt;
  const uint8_t mask = point == 0 ? 0 : static_cast<uint8_t>(1u << (point - 1));
  const auto pair = [](unsigned high, unsigned low) { return static_cast<uint8_t>(high << 4 | low); };
  // 1234 with point 3 packs as 04 12 34 in hex; the limit of 9999 keeps the thousands digit within
  // four bits.
  return Packed{mask, pair(value / 1000, value / 100 % 10), pair(value / 10 % 10, value % 10)};
}

Number older_reading(const uint8_t* positions) {
  static constexpr uint16_t kWeight[] = {1000, 100, 10, 1};
  Number n{0, 0};
  // The codes 1, 0x82, 15, 4 read as 1204 with point 3: the mask drops the point bit of 0x82, and
  // the blank adds nothing.
  for (int i = 0; i < 4; ++i) {
    const uint8_t code = positions[i];
    if (code & kPoint) n.point = static_cast<uint8_t>(4 - i);
    const uint8_t low = code & 0x0F;
    if (low <= 9) n.value = static_cast<uint16_t>(n.value + low * kWeight[i]);
  }
  return n;
}

std::optional<Positions> decimal_text(int16_t length, const char* text) {
  if (length < 0) return std::nullopt;
  // One pass that stops at the first fault, so nothing past it is read.
  int dots = 0, shown = 0;
  for (int i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '.') {
      // Testing i first keeps text[i - 1] inside the text.
      if (i == 0 || !is_digit(text[i - 1]) || ++dots > 1) return std::nullopt;
    } else if (is_digit(c) || c == '-') {
      if (++shown > 8) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  Positions p;
  p.fill(kFill);
  // The limit of eight shown characters keeps this from wrapping. "-12.5" has four, so it fills
  // p[4] to p[7] with 17, 1, 0x82, 5; an empty text leaves fill codes only.
  size_t at = p.size() - static_cast<size_t>(shown);
  for (int i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '-') {
      p[at++] = kMinus;
    } else if (i + 1 < length && text[i + 1] == '.') {
      p[at++] = static_cast<uint8_t>(digit(c) + kPoint);
      // The point went out with its digit, so its own character is skipped.
      ++i;
    } else {
      p[at++] = digit(c);
    }
  }
  return p;
}

void clock_to_text(const ClockValue& clock, char* text) {
  for (size_t i = 0; i < clock.size(); ++i) {
    text[2 * i] = static_cast<char>('0' + (clock[i] >> 4) % 10);
    text[2 * i + 1] = static_cast<char>('0' + (clock[i] & 0x0F) % 10);
  }
}

std::optional<ClockValue> clock_from_text(const char* text) {
  ClockValue clock{};
  for (size_t i = 0; i < clock.size(); ++i) {
    // One character at a time: a short text ends at its terminator, and
    // nothing past that is read.
    const char high = text[2 * i];
    if (!is_digit(high)) return std::nullopt;
    const char low = text[2 * i + 1];
    if (!is_digit(low)) return std::nullopt;
    // '2' and '5' become 0x25. Calendar ranges are not checked, so 99 passes for any byte.
    clock[i] = static_cast<uint8_t>(digit(high) << 4 | digit(low));
  }
  return clock;
}

}  // namespace kelvo::display
