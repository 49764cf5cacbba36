// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kelvo_L.h"

namespace {

// Output buffers start filled with this value, so a write past the expected end shows up unless it
// happens to write 0xEE itself.
constexpr uint8_t kUntouched = 0xEE;

// Everything past `written` must still hold the fill byte.
template <typename T>
void expect_prefix_then_untouched(const std::vector<T> &buffer, const std::vector<T> &written) {
  // Without this, expected bytes beyond the buffer's end would go uncompared. A failed ASSERT
  // leaves only this helper, and the calling loop goes on to its next case.
  ASSERT_LE(written.size(), buffer.size());
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    const T want = i < written.size() ? written[i] : static_cast<T>(kUntouched);
    // Plain char may be signed, which would make 0xEE negative, so both sides are compared as
    // unsigned bytes.
    ASSERT_EQ(static_cast<uint8_t>(buffer[i]), static_cast<uint8_t>(want)) << "at index " << i;
  }
}

struct HexACase {
  const char *name;
  std::vector<uint8_t> bytes;
  int16_t count;
  std::string text;  // the digits; a zero must follow them
};

TEST(HexToText, WritesUpperCaseDigitsAndZero) {
  // Only the low byte of the count is used: 256 is 0x100 and acts as 0, 259 is 0x103 and acts as
  // 3.
  const HexACase cases[] = {
      {"three bytes", {0x00, 0xAB, 0x7F}, 3, "00AB7F"},
      {"every digit", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, 8, "0123456789ABCDEF"},
      {"count 0 writes only the zero", {0x12}, 0, ""},
      {"count 256 acts as 0", {0x12}, 256, ""},
      {"count 259 acts as 3", {0xFE, 0x01, 0x9A, 0x55}, 259, "FE019A"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> out(40, static_cast<char>(kUntouched));
    EXPECT_EQ(hex_a(c.bytes.data(), out.data(), c.count), 0);
    std::vector<char> want(c.text.begin(), c.text.end());
    want.push_back(0);
    expect_prefix_then_untouched(out, want);
  }
}

TEST(HexToText, NegativeCountUsesItsLowByte) {
  std::vector<uint8_t> bytes(255);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  std::vector<char> out(520, static_cast<char>(kUntouched));
  EXPECT_EQ(hex_a(bytes.data(), out.data(), -1), 0);  // 0xFFFF: 255 bytes
  EXPECT_EQ(std::string(out.data(), 6), "000102");
  // Two digits per byte put byte 252 at offset 504, so the last three bytes, FC FD FE, fill
  // offsets 504 to 509 and the zero follows at 510.
  EXPECT_EQ(std::string(out.data() + 504, 6), "FCFDFE");
  EXPECT_EQ(out[510], 0);
  EXPECT_EQ(static_cast<uint8_t>(out[511]), kUntouched);
}

struct AHexCase {
  const char *name;
  const char *text;  // read through its terminating zero at most
  int16_t count;
  int16_t result;
  // On success this includes the closing zero. On failure it holds just the pairs converted before
  // the bad one, and no zero is written.
  std::vector<uint8_t> written;
};

TEST(HexFromText, ConvertsPairsOrStopsAtBadDigit) {
  // With an odd count of 3, "ABCD" converts AB and CD, then the zero goes to index 3 / 2 = 1 and
  // replaces CD. The bad characters include the neighbours of the valid ranges, where an
  // off-by-one comparison would let them in. The literal with \xC1 is split because a hex escape
  // would otherwise take in the following 0.
  const AHexCase cases[] = {
      {"mixed case", "00ab7F", 6, 0, {0x00, 0xAB, 0x7F, 0x00}},
      {"lower-case letters", "abcdef", 6, 0, {0xAB, 0xCD, 0xEF, 0x00}},
      {"count 0 writes only the zero", "12", 0, 0, {0x00}},
      {"count 256 acts as 0", "12", 256, 0, {0x00}},
      {"count 258 acts as 2", "1234", 258, 0, {0x12, 0x00}},
      {"odd count: last pair reads past it, zero lands on it", "ABCD", 3, 0, {0xAB, 0x00}},
      {"odd count: pair with the terminator fails", "ABC", 3, -1, {0xAB}},
      {"bad digit keeps the pairs before it", "12G4", 4, -1, {0x12}},
      {"bad second digit of the first pair", "1G", 2, -1, {}},
      {"space", "12 3", 4, -1, {0x12}},
      {"g upper-cases to G, not a digit", "0g", 2, -1, {}},
      {"colon after 9", "0:", 2, -1, {}},
      {"at sign before A", "@0", 2, -1, {}},
      {"backquote before a", "`0", 2, -1, {}},
      {"byte above 0x7F", "\xC1" "0", 2, -1, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(16, kUntouched);
    EXPECT_EQ(a_hex(c.text, out.data(), c.count), c.result);
    expect_prefix_then_untouched(out, c.written);
  }
}

// A count of 255 converts 128 pairs, the last from characters 254 and 255. The zero then lands at
// index 255 / 2 = 127, on that last pair, so only 127 bytes come back. The lost byte was 0x66,
// which shows that the zero was really written.
TEST(HexFromText, CountOf255ReadsOnePastAndEndsOnTheLastPair) {
  std::vector<uint8_t> bytes(128);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  std::vector<char> text(257);
  ASSERT_EQ(hex_a(bytes.data(), text.data(), 128), 0);
  std::vector<uint8_t> back(130, kUntouched);
  ASSERT_EQ(a_hex(text.data(), back.data(), -1), 0);  // 0xFFFF: 255 characters
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 127),
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + 127));
  EXPECT_EQ(back[127], 0);
  EXPECT_EQ(back[128], kUntouched);
}

}  // namespace
