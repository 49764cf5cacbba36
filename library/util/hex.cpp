// SPDX-License-Identifier: MIT
// Byte/hex-text conversion exports.
#include <cstdint>

#include "kelvo_L.h"
#include "protocol/bytes.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

constexpr int kNotADigit = -1;

// Value of one hex digit (either case), or kNotADigit.
int digit_value(char c) { return kelvo::hex_digit(kelvo::as_char32(c)); }

}  // namespace

// Only the low 8 bits of count are used, so 256 acts as 0.
extern "C" KELVO_API int16_t hex_a(const uint8_t *hex, char *a, int16_t count) {
  const unsigned n = static_cast<uint8_t>(count);
  for (unsigned i = 0; i < n; ++i) {
    a[2 * i] = kDigits[hex[i] >> 4];
    a[2 * i + 1] = kDigits[hex[i] & 0x0F];
  }
  a[2 * n] = 0;
  return KL_OK;
}

// Converts pairs of characters; an odd count reads one character past it.
// On a bad digit the pairs before it stay converted and no zero is written.
extern "C" KELVO_API int16_t a_hex(const char *a, uint8_t *hex, int16_t count) {
  const unsigned n = static_cast<uint8_t>(count);
  for (unsigned i = 0; i < n; i += 2) {
    const int high = digit_value(a[i]);
    if (high == kNotADigit) return KL_E_HID_REFUSED;
    const int low = digit_value(a[i + 1]);
    if (low == kNotADigit) return KL_E_HID_REFUSED;
    hex[i / 2] = static_cast<uint8_t>(high * 16 + low);
  }
  hex[n / 2] = 0;
  return KL_OK;
}
