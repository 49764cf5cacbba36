// SPDX-License-Identifier: MIT
// The reader's class FF commands for memory cards against a fake card:
// status words, the keys and sector they need, what reaches the card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "formats/card_layout.h"
#include "kelvo_L.h"
#include "pcsc/storage_commands.h"

namespace kelvo::pcsc {
namespace {

// Spaces are skipped and the rest is taken two digits at a time, so "04 A1" and "04A1" give the
// same bytes. std::stoi throws when a pair does not start with a hex digit, which fails the test
// that passed it.
Bytes hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The last two bytes as four hex digits. An answer shorter than two bytes shows as 0000, so it
// fails the comparison instead of being read out of bounds.
std::string sw(const Answer& a) {
  char text[5];
  const size_t n = a.bytes.size();
  std::snprintf(text, sizeof text, "%02X%02X", n >= 2 ? a.bytes[n - 2] : 0, n >= 2 ? a.bytes[n - 1] : 0);
  return text;
}

// Needs an answer of at least two bytes, the status word, which is cut off.
Bytes data_of(const Answer& a) { return Bytes(a.bytes.begin(), a.bytes.end() - 2); }

constexpr uint8_t kFactory[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A Mifare Classic card (or, with pages, an Ultralight) as the card and
// the reader together behave: a failed command leaves it unselected.
struct FakeCard : StorageCard {
  // A unit is a 16-byte block, or a 4-byte page when `pages` is set. Each Classic sector gets a
  // factory trailer: key A at 0, access bytes at 6, key B at 10. With 64 units the last block, 63,
  // lies in sector 15, so 16 trailers are written.
  explicit FakeCard(int units, bool pages = false) : pages(pages), memory(units * (pages ? 4 : 16)) {
    if (!pages)
      for (int s = 0; s < formats::sector_of(units - 1) + 1; ++s) {
        uint8_t* t = &memory[static_cast<size_t>(formats::trailer_block(s)) * 16];
        std::memcpy(t, kFactory, 6);
        std::memcpy(t + 6, "\xFF\x07\x80\x69", 4);
        std::memcpy(t + 10, kFactory, 6);
      }
  }
  // Losing the selection also closes the sector. After this, each authentication, read and write
  // fails until recover() runs, and a Classic sector must then be authenticated again.
  int16_t fail() {
    selected = false;
    sector = -1;
    return 1;
  }
  bool open(int block) const { return selected && present && (pages || formats::sector_of(block) == sector); }
  // The key is compared with the trailer as it is in memory now, so a test that rewrites a trailer
  // also changes which keys open that sector.
  int16_t authenticate(int block, bool key_b, const Key& key) override {
    ++auths;
    if (!selected || !present) return fail();
    const uint8_t* t = &memory[static_cast<size_t>(formats::trailer_block(formats::sector_of(block))) * 16];
    if (std::memcmp(t + (key_b ? 10 : 0), key.data(), 6) != 0) return fail();
    sector = formats::sector_of(block);
    return 0;
  }
  int16_t read(int block, uint8_t out[16]) override {
    ++reads;
    if (!open(block)) return fail();
    if (pages) {
      // A read gives four pages and wraps to page 0 at the end, without an error: from page 15 of
      // 16, byte 4 is at 64 % 64 = 0. The reader's commands must therefore do the range check
      // themselves.
      for (int i = 0; i < 16; ++i) out[i] = memory[(static_cast<size_t>(block) * 4 + i) % memory.size()];
      return 0;
    }
    std::memcpy(out, &memory[static_cast<size_t>(block) * 16], 16);
    if (formats::is_trailer(block)) std::memset(out, 0, 6);  // key A never reads back
    return 0;
  }
  int16_t write(int block, const uint8_t in[16]) override {
    ++writes;
    if (!open(block)) return fail();
    // The write is acknowledged but memory stays as it was, so only reading back reveals it.
    if (drop_writes) return 0;
    if (pages) {
      for (int i = 0; i < 4; ++i) {
        uint8_t& b = memory[static_cast<size_t>(block) * 4 + i];
        b = block < 2 ? b : block <= 3 ? static_cast<uint8_t>(b | in[i]) : in[i];  // lock and OTP bits add up
      }
      return 0;
    }
    std::memcpy(&memory[static_cast<size_t>(block) * 16], in, 16);
    return 0;
  }
  int16_t store_value(int, uint32_t) override { return 0; }
  int16_t increment(int, uint32_t) override { return 0; }
  // Refused without fail(): the card stays selected and its sector open, as when a command is
  // turned down before it is sent.
  int16_t decrement(int, uint32_t) override { return KL_E_UNDERFLOW; }
  int16_t copy_value(int, int) override { return 0; }
  // Selects a card that is still present, but does not reopen a sector that fail() closed.
  bool recover() override {
    ++recovers;
    selected = present;
    return present;
  }

  bool pages;
  Bytes memory;
  bool selected = true, present = true, drop_writes = false;
  int sector = -1;
  int auths = 0, reads = 0, writes = 0, recovers = 0;
};

class Commands : public ::testing::Test {
 protected:
  // The card and its info are set up first because the commands are built on them. A test may call
  // this again to change to another card.
  void use(int units, Memory memory) {
    card = std::make_unique<FakeCard>(units, memory != Memory::classic);
    info.memory = memory;
    info.units = units;
    info.uid = hex("04 A1 B2 C3");
    commands = std::make_unique<StorageCommands>(*card, info, keys);
  }
  void SetUp() override { use(64, Memory::classic); }
  Answer run(const std::string& apdu) { return commands->run(hex(apdu)); }

  // Declared before `commands`, and so destroyed after it, as are the info and the card it was
  // built on.
  KeySlots keys;
  CardInfo info;
  std::unique_ptr<FakeCard> card;
  std::unique_ptr<StorageCommands> commands;
};

TEST_F(Commands, AWrongKeyThenTheRightOneWorksWithoutReconnecting) {
  EXPECT_EQ(sw(run("FF 82 00 00 06 11 11 11 11 11 11")), "9000");
  EXPECT_EQ(sw(run("FF 82 00 01 06 FF FF FF FF FF FF")), "9000");
  // Slot 0 holds the wrong key. The failed authentication leaves the fake unselected, so without
  // the recovery counted below the right key in slot 1 would fail too.
  EXPECT_EQ(sw(run("FF 86 00 00 05 01 00 04 60 00")), "6300");
  EXPECT_EQ(card->recovers, 1);  // the halted card is selected again at once
  EXPECT_EQ(sw(run("FF 86 00 00 05 01 00 04 60 01")), "9000");
  EXPECT_EQ(sw(run("FF B0 00 05 10")), "9000");
  EXPECT_EQ(sw(run("FF 88 00 08 61 01")), "9000");  // the older form, key B
  EXPECT_EQ(sw(run("FF B0 00 09 10")), "9000");
}

TEST_F(Commands, MemoryCommandsNeedTheirSectorOpenedAndSendNothingBefore) {
  for (const char* apdu : {"FF B0 00 04 10", "FF D6 00 04 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                           "FF B1 00 04 04", "FF D7 00 04 05 01 00 00 00 01", "FF D7 00 04 02 03 05"})
    EXPECT_EQ(sw(run(apdu)), "6982") << apdu;
  EXPECT_EQ(card->reads + card->writes, 0);
  run("FF 82 00 00 06 FF FF FF FF FF FF");
  EXPECT_EQ(sw(run("FF 86 00 00 05 01 00 04 60 00")), "9000");
  EXPECT_EQ(sw(run("FF B0 00 08 10")), "6982");
  // Block 4 is in the open sector 1, but the target, block 8, is in sector 2.
  EXPECT_EQ(sw(run("FF D7 00 04 02 03 08")), "6982");  // restore across sectors
  EXPECT_EQ(sw(run("FF 86 00 00 05 01 00 04 60 05")), "6984");  // an empty key slot
  EXPECT_EQ(sw(run("FF 86 00 00 05 01 00 04 62 00")), "6986");  // no such key type
}

TEST_F(Commands, BlocksPastTheCardAreOutOfRange) {
  struct Case {
    int units;
    Memory memory;
  };
  for (const Case& c : {Case{20, Memory::classic}, Case{64, Memory::classic}, Case{256, Memory::classic},
                        Case{16, Memory::ultralight}, Case{28, Memory::label}}) {
    use(c.units, c.memory);
    run("FF 82 00 00 06 FF FF FF FF FF FF");
    char last[32], past[32];
    // The unit number is split over P1 and P2. For 256 blocks the last is 00 FF and the first one
    // past is 01 00, so both bytes must be used.
    std::snprintf(last, sizeof last, "FF B0 %02X %02X 04", (c.units - 1) >> 8, (c.units - 1) & 0xFF);
    std::snprintf(past, sizeof past, "FF B0 %02X %02X 04", c.units >> 8, c.units & 0xFF);
    if (c.memory == Memory::classic) {
      char auth[64];
      std::snprintf(auth, sizeof auth, "FF 86 00 00 05 01 %02X %02X 60 00", (c.units - 1) >> 8, (c.units - 1) & 0xFF);
      EXPECT_EQ(sw(run(auth)), "9000") << c.units;
    }
    EXPECT_EQ(sw(run(last)), "9000") << c.units;
    EXPECT_EQ(sw(run(past)), "6B00") << c.units;
    if (c.memory != Memory::classic) {  // four pages from the last one: past the card
      std::string four = last;
      four.replace(four.size() - 2, 2, "10");
      EXPECT_EQ(sw(run(four)), "6B00") << c.units;
    }
  }
}

TEST_F(Commands, ATrailerWhoseInvertedCopiesDisagreeIsNeverSent) {
  run("FF 82 00 00 06 FF FF FF FF FF FF");
  run("FF 86 00 00 05 01 00 07 60 00");
  // 0F and 80 disagree: the low half of the second access byte must be the inverse of the high
  // half of the third. 8 inverted is 7, hence 07 in the good trailer below. A card that took such
  // bytes could lose the sector for good.
  EXPECT_EQ(sw(run("FF D6 00 07 10 FF FF FF FF FF FF FF 0F 80 69 FF FF FF FF FF FF")), "6986");
  EXPECT_EQ(card->writes, 0);
  // Key A reads back as zeros and is not compared; the rest is.
  EXPECT_EQ(sw(run("FF D6 00 07 10 A0 A1 A2 A3 A4 A5 FF 07 80 69 B0 B1 B2 B3 B4 B5")), "9000");
  EXPECT_EQ(card->writes, 1);
}

TEST_F(Commands, AWriteTheCardDidNotKeepIsAMemoryFailure) {
  run("FF 82 00 00 06 FF FF FF FF FF FF");
  run("FF 86 00 00 05 01 00 04 60 00");
  card->drop_writes = true;
  // The block still reads as zeros, which differs from the data sent. The sector stays open, so
  // the second write needs no new authentication.
  EXPECT_EQ(sw(run("FF D6 00 04 10 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10")), "6581");
  card->drop_writes = false;
  EXPECT_EQ(sw(run("FF D6 00 04 10 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10")), "9000");
  EXPECT_EQ(data_of(run("FF B0 00 04 10")), hex("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"));
}

TEST_F(Commands, ACardThatLeftTheFieldIsReportedGone) {
  run("FF 82 00 00 06 FF FF FF FF FF FF");
  run("FF 86 00 00 05 01 00 04 60 00");
  // The fake still counts as selected here. The next read fails, and recover() cannot select an
  // absent card.
  card->present = false;
  EXPECT_TRUE(run("FF B0 00 04 10").card_gone);
  EXPECT_TRUE(run("FF 86 00 00 05 01 00 04 60 00").card_gone);
}

TEST_F(Commands, ValueCommandsAnswerWhatTheBlockHolds) {
  run("FF 82 00 00 06 FF FF FF FF FF FF");
  run("FF 86 00 00 05 01 00 04 60 00");
  // Block 4 is all zeros: its inverted copy disagrees, so it holds no value;
  // the sector stays open.
  EXPECT_EQ(sw(run("FF B1 00 04 04")), "6300");
  // The value is stored low byte first, then inverted, then plain again: 18 01 00 00 is 0x118, or
  // 280. The answer gives it high byte first, as 00 00 01 18.
  run("FF D6 00 05 10 18 01 00 00 E7 FE FF FF 18 01 00 00 05 FA 05 FA");
  EXPECT_EQ(run("FF B1 00 05 04").bytes, hex("00 00 01 18 90 00"));
  EXPECT_EQ(sw(run("FF D7 00 05 05 02 00 00 10 00")), "6300");  // the library refuses: nothing sent
  EXPECT_EQ(card->recovers, 0);
  EXPECT_EQ(sw(run("FF D7 00 07 05 01 00 00 00 01")), "6B00");  // a trailer holds no value
  EXPECT_EQ(sw(run("FF D7 00 05 05 07 00 00 00 01")), "6A81");
  EXPECT_EQ(sw(run("FF B1 00 05 02")), "6700");
}

TEST_F(Commands, UltralightPagesNeedNoKeyAndItsLockBitsOnlyAdd) {
  use(16, Memory::ultralight);
  EXPECT_EQ(sw(run("FF 86 00 00 05 01 00 04 60 00")), "6A81");
  EXPECT_EQ(sw(run("FF D6 00 04 04 DE AD BE EF")), "9000");
  EXPECT_EQ(data_of(run("FF B0 00 04 04")), hex("DE AD BE EF"));
  EXPECT_EQ(sw(run("FF D6 00 02 04 00 00 08 00")), "9000");  // one lock bit
  EXPECT_EQ(sw(run("FF D6 00 08 10 00 01 02 03 10 11 12 13 20 21 22 23 30 31 32 33")), "9000");
  EXPECT_EQ(card->writes, 6);  // 1 + 1 + 4 pages
  EXPECT_EQ(data_of(run("FF B0 00 08 10")), hex("00 01 02 03 10 11 12 13 20 21 22 23 30 31 32 33"));
  // Sixteen bytes from page 14 would fill pages 14 to 17, but the card ends at page 15.
  EXPECT_EQ(sw(run("FF D6 00 0E 10 00 01 02 03 10 11 12 13 20 21 22 23 30 31 32 33")), "6B00");
  EXPECT_EQ(sw(run("FF D6 00 04 08 00 01 02 03 04 05 06 07")), "6700");
}

TEST_F(Commands, LoadKeysTakesVolatilePlainKeysOnly) {
  struct Case {
    const char* apdu;
    const char* sw;
  };
  // Slot 0F is taken and 10 is not, so slots run from 0 to 15. P1 bits 20, 80 and 40 ask for
  // non-volatile storage, a reader key and secured transmission, each refused with its own status.
  for (const Case& c : {Case{"FF 82 00 0F 06 FF FF FF FF FF FF", "9000"}, Case{"FF 82 20 00 06 FF FF FF FF FF FF", "6987"},
                        Case{"FF 82 80 00 06 FF FF FF FF FF FF", "6983"}, Case{"FF 82 40 00 06 FF FF FF FF FF FF", "6985"},
                        Case{"FF 82 00 10 06 FF FF FF FF FF FF", "6988"}, Case{"FF 82 00 00 05 FF FF FF FF FF", "6989"},
                        Case{"FF 82 00 00", "6700"}})
    EXPECT_EQ(sw(run(c.apdu)), c.sw) << c.apdu;
}

TEST_F(Commands, GetDataGivesTheUidOrHistoricalBytesAsLeAsks) {
  struct Case {
    const char* apdu;
    const char* answer;
  };
  // Le 00 asks for all there is. Two is too short for the four bytes, so 6C 04 names the right
  // length; eight is too long, so the data comes with the warning 62 82.
  for (const Case& c : {Case{"FF CA 00 00 00", "04 A1 B2 C3 90 00"}, Case{"FF CA 00 00 04", "04 A1 B2 C3 90 00"},
                        Case{"FF CA 00 00 02", "6C 04"}, Case{"FF CA 00 00 08", "04 A1 B2 C3 62 82"},
                        Case{"FF CA 01 00 00", "6A 81"}, Case{"FF CA 02 00 00", "6A 81"},
                        Case{"FF CA 00 00 01 00 00", "67 00"}})
    EXPECT_EQ(run(c.apdu).bytes, hex(c.answer)) << c.apdu;
  // Changed after the commands were built: the test relies on them seeing this object's later
  // state.
  info.historical = hex("4B 56");
  EXPECT_EQ(run("FF CA 01 00 00").bytes, hex("4B 56 90 00"));
}

TEST_F(Commands, MalformedCommandsAreWrongLengthAndOthersNotSupported) {
  // No sector is open here, so 6700 instead of 6982 shows that the length is checked first. In the
  // last one, Le 11 is 17 bytes, one more than a block.
  for (const char* apdu : {"FF B0 00 04", "FF D6 00 04 10 01", "FF B0", "FF B0 00 04 11"})
    EXPECT_EQ(sw(run(apdu)), "6700") << apdu;
  EXPECT_EQ(sw(run("FF 00 00 00 00")), "6A81");
  EXPECT_EQ(card->reads + card->writes + card->auths, 0);
}

}  // namespace
}  // namespace kelvo::pcsc
