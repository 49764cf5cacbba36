// SPDX-License-Identifier: MIT
// Other tools' dump files (MIFARE Classic Tool, Flipper, Proxmark3) and
// bytes nobody read: kept unknown in every format that can mark them,
// refused by those that cannot unless a fill byte is given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "formats/dump_files.h"
#include "scratch_dir.h"

namespace kelvo::formats {
namespace {

namespace fs = std::filesystem;

const fs::path kData = fs::path(KELVO_SOURCE_DIR) / "tests" / "data";

// Each test writes its files in a scratch directory and starts from partial() or from a sample
// file. In the write_dump and cannot_hold checks a true result means an error, so ASSERT_FALSE
// around a write asserts that it succeeded.
class DumpInterop : public test::ScratchDir {
 protected:
  // ASSERT_ macros need a void function, so a failed read is recorded with ADD_FAILURE and an
  // empty Dump goes back. The caller carries on, and its comparisons then fail as well, but the
  // error text here shows the cause.
  static Dump read_ok(const std::string& p) {
    auto r = read_dump(p);
    if (auto* e = std::get_if<FileError>(&r)) ADD_FAILURE() << e->text();
    return std::holds_alternative<Dump>(r) ? std::get<Dump>(r) : Dump{};
  }
  // A 1K card whose sector 5 no key opened and whose key B of sector 1 the
  // card hides and no key found.
  static Dump partial() {
    Dump d;
    d.kind = CardKind::classic_1k;
    // The cast keeps the low byte: i = 20 gives 261, stored as 5. As 13 is odd, no value repeats
    // within 256 bytes, so a block written to a neighbour's place shows up.
    for (int i = 0; i < 1024; ++i) d.bytes.push_back(static_cast<uint8_t>(i * 13 + 1));
    // The fifth byte must be the XOR of the four UID bytes: 11 ^ 22 ^ 33 ^ 44 = 44. The bytes not
    // listed are zero.
    const uint8_t block0[16] = {0x11, 0x22, 0x33, 0x44, 0x44, 0x08, 0x04, 0x00};
    std::copy(block0, block0 + 16, d.bytes.begin());
    for (int s = 0; s < 16; ++s) {
      // Access bytes 7F 07 88 put the trailer in condition 011, under which a card never gives out
      // key B. That matches the hidden key marked below.
      const uint8_t trailer[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x07,
                                   0x88, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      std::copy(trailer, trailer + 16, d.bytes.begin() + 16 * trailer_block(s));
    }
    // Block 7 is the trailer of sector 1 and key B is its last six bytes, so offsets 122 to 127
    // are unknown while key A and the access bytes stay known.
    mark_unknown(d, 16 * 7 + 10, 6);
    // Sector 5 is blocks 20 to 23, offsets 320 to 383, trailer included.
    mark_unknown(d, 16 * 20, 64);
    return d;
  }
};

TEST_F(DumpInterop, UnknownBytesStayUnknownThroughJsonMctAndNfc) {
  const Dump d = partial();
  std::string from = path("a.json");
  ASSERT_FALSE(write_dump(from, d, DumpFormat::json));
  // Each pass reads the file of the pass before and writes the next: a.json to b.mct to c.nfc to
  // d.json to e.mct. A loss in one format therefore carries on into the later comparisons. The
  // last file, e.mct, is written but not read back.
  for (const char* name : {"b.mct", "c.nfc", "d.json", "e.mct"}) {
    const Dump read = read_ok(from);
    EXPECT_EQ(read.unknown, d.unknown) << from;
    // The vectors are compared whole, so a reader must also leave the same values as partial() at
    // the unknown offsets.
    EXPECT_EQ(read.bytes, d.bytes) << from;
    ASSERT_FALSE(write_dump(path(name), read, *format_for(name)));
    from = path(name);
  }
  const std::string mct = slurp(path("b.mct")), nfc = slurp(path("c.nfc")), json = slurp(path("d.json"));
  // A wholly unread sector becomes one line in place of its four blocks, whereas the partly read
  // trailer of sector 1 keeps its line, with two dashes for each missing byte.
  EXPECT_NE(mct.find("+Sector: 5\n*No keys found or dead sector\n+Sector: 6\n"), std::string::npos);
  EXPECT_NE(mct.find("FFFFFFFFFFFF7F078800------------\n"), std::string::npos);
  EXPECT_NE(nfc.find("Block 7: FF FF FF FF FF FF 7F 07 88 00 ?? ?? ?? ?? ?? ??\n"), std::string::npos);
  EXPECT_NE(nfc.find("Block 20: ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ??\n"), std::string::npos);
  EXPECT_NE(json.find("\"7\": \"FFFFFFFFFFFF7F078800????????????\""), std::string::npos);
  // Sector 1 lacks only its key B and must not be listed. The search also pins the two-space
  // indentation of the file.
  EXPECT_NE(json.find("\"UnreadableSectors\": [\n    5\n  ]"), std::string::npos);
  // An unread trailer is not described: its sector has no access conditions.
  const auto j = nlohmann::json::parse(json);
  EXPECT_FALSE(j["SectorKeys"].contains("5"));
  // The access conditions are trailer bytes 6 to 9, straight from the block.
  EXPECT_EQ(j["SectorKeys"]["4"]["AccessConditions"], "7F078800");
}

TEST_F(DumpInterop, FormatsThatCannotMarkUnknownBytesNeedAFillByte) {
  const Dump d = partial();
  for (const char* name : {"a.bin", "a.mfd", "a.eml"}) {
    const auto e = write_dump(path(name), d, *format_for(name));
    ASSERT_TRUE(e) << name;
    EXPECT_NE(e->text().find("sector 1, 5"), std::string::npos) << e->text();
    // The refusal has to come before the file is created, or a failed write would leave an empty
    // or partial dump behind.
    EXPECT_FALSE(fs::exists(path(name)));
  }
  ASSERT_FALSE(write_dump(path("f.bin"), d, DumpFormat::bin, 0xFF));
  const std::string raw = slurp(path("f.bin"));
  // The fill byte goes to both kinds of gap, the six bytes of key B and the whole of sector 5, and
  // the check on block 0 shows that known bytes are not touched.
  EXPECT_EQ(raw.substr(16 * 7 + 10, 6), std::string(6, '\xFF'));
  EXPECT_EQ(raw.substr(16 * 20, 64), std::string(64, '\xFF'));
  EXPECT_EQ(raw.substr(0, 16), std::string(reinterpret_cast<const char*>(d.bytes.data()), 16));
  // The emulator's images and old files: an old JSON's unreadable sectors
  // (zeros in its blocks) are unknown.
  std::string old = dump_text(d, DumpFormat::json, 0x00);
  // Each replacement removes one pair of question marks, so the search can restart from the
  // beginning and still end.
  for (std::size_t at; (at = old.find("??")) != std::string::npos;) old.replace(at, 2, "00");
  const Dump back = read_ok(write("old.json", old));
  // Sector 1 is not expected here: once its key B is written as zeros, nothing in the file sets
  // those bytes apart from read ones.
  EXPECT_EQ(unread_sectors(back), std::set<int>{5});
}

TEST_F(DumpInterop, AnUltralightsUnreadPagesAreFlippersPagesNotRead) {
  Dump d;
  d.kind = CardKind::ultralight;
  // Sixty-four bytes are 16 pages of four.
  for (int i = 0; i < 64; ++i) d.bytes.push_back(static_cast<uint8_t>(i));
  // An Ultralight's byte 3 checks the first three UID bytes together with the constant 0x88: 88 ^
  // 00 ^ 01 ^ 02 = 8B.
  d.bytes[3] = 0x88 ^ d.bytes[0] ^ d.bytes[1] ^ d.bytes[2];
  // Offsets 48 to 63 are pages 12 to 15, the tail of the memory, so a count of 12 pages read
  // describes the gap completely.
  mark_unknown(d, 48, 16);
  ASSERT_FALSE(write_dump(path("u.nfc"), d, DumpFormat::nfc));
  EXPECT_NE(slurp(path("u.nfc")).find("Pages total: 16\nPages read: 12\n"), std::string::npos);
  EXPECT_EQ(read_ok(path("u.nfc")).unknown, d.unknown);
  // A page not read before one that was: Flipper cannot say so.
  Dump gap = d;
  gap.unknown.clear();
  // Offset 20 is page 5, with known pages after it. A single count of pages read cannot express
  // that, so the format is refused unless a fill byte removes the gap.
  mark_unknown(gap, 20, 4);
  EXPECT_TRUE(cannot_hold(gap, DumpFormat::nfc));
  EXPECT_FALSE(cannot_hold(gap, DumpFormat::nfc, 0x00));
  EXPECT_TRUE(cannot_hold(d, DumpFormat::mct));  // MIFARE Classic Tool holds Classic cards only
}

TEST_F(DumpInterop, MalformedMctAndNfcFilesNameTheLine) {
  const std::string block(32, '0'), sector = block + "\n" + block + "\n" + block + "\n" + block + "\n";
  const std::string nfc_head = "Filetype: Flipper NFC device\nVersion: 4\nDevice type: Mifare Classic\nUID: 01 02 03 04\n"
                               "ATQA: 00 04\nSAK: 08\n";
  const struct {
    const char* name;
    std::string content;
    std::string what;
  } cases[] = {
      {"a.mct", "+Sector: 0\n" + sector + "+Sector: 40\n" + sector, ":6: not a sector header (+Sector: 0..39): +Sector: 40"},
      {"b.mct", "+Sector: 1\n" + sector + "+Sector: 1\n" + sector, ":6: sector 1 a second time"},
      {"c.mct", "+Sector: 0\n" + block + "\n+Sector: 1\n" + sector, ":1: sector 0 has 1 blocks, not 4"},
      {"d.mct", "+Sector: 0\n-" + block.substr(1) + "\n", ":2: a block is 32 hex digits, -- for a byte not read"},
      {"e.mct", block + "\n", ":1: a block with no sector header before it"},
      {"e2.mct", "+S\n", ":1: not a sector header (+Sector: 0..39): +S"},
      {"f.nfc", "Filetype: Flipper RFID key\nVersion: 1\n", ":1: not a Flipper NFC file"},
      {"g.nfc", nfc_head + "Mifare Classic type: Plus 2K\n", ":7: Mifare Classic type is Plus 2K, not MINI, 1K or 4K"},
      {"h.nfc", "Filetype: Flipper NFC device\nVersion: 4\nDevice type: Bank card\nUID: 01 02 03 04\nATQA: 00 04\nSAK: 20\n",
       ":3: Device type is Bank card: not the memory of"},
      {"i.nfc", nfc_head + "Mifare Classic type: MINI\nBlock 0: 01 02 03 04 04 09 04 00 00 00 00 00 00 00 00 0\n",
       ":8: Block 0 is not 16 bytes of hex"},
      {"j.nfc", nfc_head + "Mifare Classic type: MINI\n", ": Block 0 is missing"},
      {"k.nfc", nfc_head + "UID: 01 02 03 04\n", ":7: UID a second time"},
  };
  for (const auto& c : cases) {
    auto r = read_dump(write(c.name, c.content));
    ASSERT_TRUE(std::holds_alternative<FileError>(r)) << c.name;
    const std::string text = std::get<FileError>(r).text();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // and the message may say more after it.
    EXPECT_EQ(text.rfind(path(c.name) + c.what, 0), 0u) << text;
  }
}

TEST_F(DumpInterop, AFileOfAnotherNameIsReadByItsContent) {
  const Dump d = partial();
  Dump whole = d;
  // Raw and .eml dumps have no mark for unread bytes, so they get a copy in which each unknown
  // byte is 0x5A and nothing is marked. The loop needs the marks, so they are cleared after it.
  for (std::size_t i = 0; i < whole.unknown.size(); ++i)
    if (whole.unknown[i]) whole.bytes[i] = 0x5A;
  whole.unknown.clear();
  const struct {
    DumpFormat format;
    const Dump* dump;
  } cases[] = {{DumpFormat::bin, &whole}, {DumpFormat::eml, &whole}, {DumpFormat::json, &d},
               {DumpFormat::mct, &d},     {DumpFormat::nfc, &d}};
  for (const auto& c : cases) {
    // The .txt ending fits none of the formats, so the reader has to tell them apart by the
    // content.
    const std::string p = write(std::string("card-") + format_name(c.format) + ".txt", dump_text(*c.dump, c.format));
    const Dump back = read_ok(p);
    EXPECT_EQ(back.bytes, c.dump->bytes) << format_name(c.format);
    EXPECT_EQ(back.unknown, c.dump->unknown) << format_name(c.format);
  }
}

// Every file under tests/data (each written from its format's description)
// reads, and goes through every format that can hold it unchanged; the
// .mct and .nfc files are written back as they were.
TEST_F(DumpInterop, TheSampleFilesRoundTripThroughEveryFormat) {
  const char* dumps[] = {"mct-1k-partial.mct", "flipper-1k-partial.nfc", "flipper-v2-ultralight.nfc",
                         "pm3-mfc-1k.json",    "pm3-ultralight.bin",     "raw-1k.mfd"};
  for (const char* name : dumps) {
    const fs::path source = kData / name;
    const Dump d = read_ok(source.string());
    for (const char* out : {"x.bin", "x.eml", "x.json", "x.mct", "x.nfc"}) {
      const DumpFormat f = *format_for(out);
      // Which pairs are skipped depends on the dump: unread bytes rule out .bin and .eml, and an
      // Ultralight rules out .mct.
      if (cannot_hold(d, f)) continue;
      ASSERT_FALSE(write_dump(path(out), d, f)) << name << " -> " << out;
      const Dump back = read_ok(path(out));
      EXPECT_EQ(back.kind, d.kind) << name << " -> " << out;
      EXPECT_EQ(back.bytes, d.bytes) << name << " -> " << out;
      EXPECT_EQ(back.unknown, d.unknown) << name << " -> " << out;
      // UID and ATQA are compared only for the two formats that state them apart from the memory,
      // and only if the source dump had them.
      if (d.card && (f == DumpFormat::json || f == DumpFormat::nfc)) {
        EXPECT_EQ(back.card->uid, d.card->uid) << name << " -> " << out;
        EXPECT_EQ(back.card->atqa, d.card->atqa) << name << " -> " << out;
      }
    }
  }
  // Comparing text, not parsed dumps, also catches changes in spacing, order or header lines that
  // a reader would accept.
  EXPECT_EQ(dump_text(read_ok((kData / "mct-1k-partial.mct").string()), DumpFormat::mct),
            slurp(kData / "mct-1k-partial.mct"));
  EXPECT_EQ(dump_text(read_ok((kData / "flipper-1k-partial.nfc").string()), DumpFormat::nfc),
            slurp(kData / "flipper-1k-partial.nfc"));
  // The same card in MIFARE Classic Tool's and Flipper's files.
  EXPECT_EQ(read_ok((kData / "mct-1k-partial.mct").string()).unknown,
            read_ok((kData / "flipper-1k-partial.nfc").string()).unknown);
  // Flipper's version 2 wrote the ATQA low byte first.
  EXPECT_EQ(read_ok((kData / "flipper-v2-ultralight.nfc").string()).card->atqa, 0x0044);
  const auto keys = read_keys((kData / "mct-std.keys").string());
  ASSERT_TRUE(std::holds_alternative<std::vector<Key>>(keys));
  EXPECT_EQ(std::get<std::vector<Key>>(keys).size(), 4u);
  const auto pm3 = read_keys((kData / "pm3-1k-key.bin").string());
  ASSERT_TRUE(std::holds_alternative<std::vector<Key>>(pm3));
  // A Proxmark3 key file holds the 16 A keys and then the 16 B keys, so in file order index 17 is
  // key B of sector 1.
  EXPECT_EQ(std::get<std::vector<Key>>(pm3)[17], (Key{0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}));
}

}  // namespace
}  // namespace kelvo::formats
