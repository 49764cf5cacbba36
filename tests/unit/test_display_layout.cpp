// SPDX-License-Identifier: MIT
// The display's and clock's byte layouts.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "library/device/display_layout.h"

namespace kelvo::display {
namespace {

using Bytes = std::vector<uint8_t>;

// Feeds tables of values to the display and clock converters and compares the exact bytes that
// come out. Numbers are laid out for two display families, text is laid out for the display, and
// clock values go to text and back. Converters that can refuse return an optional; this helper
// turns a refusal into an empty vector, so a wrongly refused row fails its comparison instead of
// being dereferenced.
template <size_t N>
Bytes bytes(const std::optional<std::array<uint8_t, N>>& a) {
  return a ? Bytes(a->begin(), a->end()) : Bytes{};
}

// The prefix must stand at the very start and in capitals, and a text shorter than the four
// letters does not match.
TEST(DisplayFamily, TqlxPrefixOnly) {
  const struct {
    std::string text;
    bool older;
  } cases[] = {{"TQLX-2 V1.0", true}, {"TQLX", true}, {"TQL", false}, {"", false}, {"tqlx", false}, {"KV-R30 TQLX", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_older_family(std::span(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size())), c.older);
  }
}

// Eight codes, leftmost first, with the number in positions 4 to 7. Code 15 is a blank and bit
// 0x80 adds a point: point n lands on position 8 - n, so point 2 with 1234 marks the 3 at position
// 6 as 0x83. A point on a blank gives 0x8F. Above 9999 the thousands are not split, so 12345
// starts with code 12.
TEST(DisplayNumber, CurrentFamilyBlanksLeadingZeros) {
  const struct {
    uint8_t point;
    uint16_t value;
    Bytes positions;
  } cases[] = {
      {0, 0, {15, 15, 15, 15, 15, 15, 15, 0}},
      {2, 1234, {15, 15, 15, 15, 1, 2, 0x83, 4}},
      {3, 5, {15, 15, 15, 15, 15, 0x8F, 15, 5}},
      {4, 5, {15, 15, 15, 15, 0x8F, 15, 15, 5}},
      {1, 1005, {15, 15, 15, 15, 1, 0, 0, 0x85}},
      {0, 90, {15, 15, 15, 15, 15, 15, 9, 0}},
      {0, 12345, {15, 15, 15, 15, 12, 3, 4, 5}},  // no range check on this family
      {0, 65535, {15, 15, 15, 15, 65, 5, 3, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(bytes(current_number(c.point, c.value)), c.positions);
  }
  EXPECT_FALSE(current_number(5, 1));
}

// The first byte has bit n - 1 set for point n, or is 0 without a point; the other two hold four
// decimal digits, one per nibble. Point 3 with 1234 gives 04 12 34. Four digits are the limit, so
// 10000 is refused.
TEST(DisplayNumber, OlderFamilyPacksBcdWithAPointMask) {
  const struct {
    uint8_t point;
    uint16_t value;
    Bytes packed;
  } cases[] = {
      {3, 1234, {0x04, 0x12, 0x34}}, {0, 7, {0x00, 0x00, 0x07}}, {1, 9999, {0x01, 0x99, 0x99}},
      {2, 50, {0x02, 0x00, 0x50}},   {4, 8001, {0x08, 0x80, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(bytes(older_number(c.point, c.value)), c.packed);
  }
  EXPECT_FALSE(older_number(0, 10000));
  EXPECT_FALSE(older_number(5, 1));
}

// A point bit at position i reads as point 4 - i: 0x83 at position 2 gives 2, and 0x84 at position
// 3 gives 1. The codes 15, 16, 17, 10 count as the digits 0, 0, 1, 0, hence 10.
TEST(DisplayNumber, OlderFamilyReadsTheFourLeftmostPositions) {
  const struct {
    Bytes positions;
    uint8_t point;
    uint16_t value;
  } cases[] = {
      {{1, 2, 3, 4, 9, 9, 9, 9}, 0, 1234},
      {{0x81, 2, 0x83, 4, 0x89, 0, 0, 0}, 2, 1234},  // the later point wins; positions 4..7 do not count
      {{1, 2, 3, 0x84, 0, 0, 0, 0}, 1, 1234},
      {{15, 16, 17, 10, 0, 0, 0, 0}, 0, 10},         // codes above 9 count as 0, minus (17) as 1
      {{0x8F, 0, 0, 5, 0, 0, 0, 0}, 4, 5},
  };
  for (const auto& c : cases) {
    const Number n = older_reading(c.positions.data());
    EXPECT_EQ(n.point, c.point);
    EXPECT_EQ(n.value, c.value);
  }
}

// Here 16 is the blank and 17 the minus. A point takes no position of its own but sets 0x80 on the
// digit before it, which is how the nine characters of "1.2345678" fit into eight positions.
TEST(DisplayText, RightAlignsADecimalNumber) {
  const struct {
    std::string text;
    Bytes positions;
  } cases[] = {
      {"-12.5", {16, 16, 16, 16, 17, 1, 0x82, 5}},
      {"12345678", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"1.2345678", {0x81, 2, 3, 4, 5, 6, 7, 8}},
      {"7.", {16, 16, 16, 16, 16, 16, 16, 0x87}},
      {"", {16, 16, 16, 16, 16, 16, 16, 16}},
      {"--1", {16, 16, 16, 16, 16, 17, 17, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(bytes(decimal_text(static_cast<int16_t>(c.text.size()), c.text.c_str())), c.positions);
  }
}

// A point needs a digit directly before it and may occur once. Nine digits do not fit, and
// letters, spaces and plus signs have no place.
TEST(DisplayText, RefusesWhatCannotBeShown) {
  for (const char* text : {".5", "1.2.3", "1..2", "-.5", "123456789", "12a", "1 2", "+1"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decimal_text(static_cast<int16_t>(std::strlen(text)), text));
  }
  EXPECT_FALSE(decimal_text(-1, "1"));
  // Only the first `length` characters count.
  EXPECT_EQ(bytes(decimal_text(2, "12x")), (Bytes{16, 16, 16, 16, 16, 16, 1, 2}));
}

TEST(ClockText, TwoDigitsPerByte) {
  const ClockValue clock{0x24, 0x03, 0x01, 0x15, 0x09, 0x30, 0x45};
  char text[16];
  // The filler shows that exactly 14 characters are written, with no terminator after them.
  std::memset(text, 'x', sizeof text);
  clock_to_text(clock, text);
  EXPECT_EQ(std::string(text, 16), "24030115093045xx");
  const auto back = clock_from_text("24030115093045");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, clock);
  // A nibble above 9 shows as its value mod 10.
  clock_to_text({0xAB, 0, 0, 0, 0, 0, 0xF9}, text);
  // 0xAB has nibbles 10 and 11, shown as 0 and 1; 0xF9 has 15 and 9, shown as 5 and 9.
  EXPECT_EQ(std::string(text, 14), "01000000000059");
}

TEST(ClockText, RefusesAnythingButDigits) {
  for (const char* text : {"2403011509304A", "A4030115093045", "240301 5093045", "2403011509304"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(clock_from_text(text));
  }
}

// Each text ends where an unreadable page begins: reading past its
// terminator faults.
TEST(ClockText, ShortTextIsNotReadPastItsTerminator) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* p = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  char* base = static_cast<char*>(p);
  // Closes the second page to all access, so a read one byte past the first page ends the test
  // program.
  ASSERT_EQ(::mprotect(base + page, page, PROT_NONE), 0);
  for (const char* text : {"", "240301", "2403011509304"}) {
    SCOPED_TRACE(text);
    const size_t n = std::strlen(text) + 1;
    // Puts the terminator on the last readable byte: for "240301" n is 7, and the text starts 7
    // bytes before the boundary.
    char* at = base + page - n;
    std::memcpy(at, text, n);
    EXPECT_FALSE(clock_from_text(at));
  }
  ::munmap(p, 2 * page);
}

}  // namespace
}  // namespace kelvo::display
