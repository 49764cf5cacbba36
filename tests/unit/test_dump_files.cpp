// SPDX-License-Identifier: MIT
// Card dump files and key files: the formats convert into each other byte
// for byte, and a malformed file is refused with its line.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "formats/access_text.h"
#include "formats/dump_files.h"
#include "scratch_dir.h"

namespace kelvo::formats {
namespace {

namespace fs = std::filesystem;

// Writes card dumps and key files into the scratch folder, reads them back and compares the result
// down to the byte, or the error down to its wording. read_dump and read_keys return a variant
// holding either the value or a FileError, and write_dump returns an optional error, so
// ASSERT_FALSE around a write means that it succeeded. Many tests start from sample(), change the
// dump or its JSON in one place and read the outcome. The CardLayout, DumpKeys and AccessText
// tests need no folder and check the helpers in memory.
class DumpFiles : public test::ScratchDir {
 protected:
  // Builds a full dump of the given kind. The byte pattern steps by 7 and repeats after 256 bytes,
  // so blocks or pages that are swapped nearby or shifted show up in a comparison. Classic cards
  // also get proper sector trailers, a recorded key and an identity; page cards get neither keys
  // nor identity.
  static Dump sample(CardKind kind) {
    Dump d;
    d.kind = kind;
    for (int i = 0; i < memory_size(kind); ++i) d.bytes.push_back(static_cast<uint8_t>(i * 7 + 3));
    if (is_classic(kind)) {
      for (int s = 0; s < sector_count(kind); ++s) {
        uint8_t* t = d.bytes.data() + 16 * trailer_block(s);
        // Key A, the access bytes FF 07 80, a user byte 69, then key B. The plain pattern would
        // leave access bytes whose inverted copies disagree.
        const uint8_t factory[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xFF, 0x07,
                                     0x80, 0x69, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
        std::copy(factory, factory + 16, t);
      }
      d.keys[3].a = Key{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
      d.card = CardIdentity{{0x78, 0x56, 0x34, 0x12}, 0x0004, 0x08};
      // Reading a JSON dump compares Card.UID with the memory, so the two have to agree here.
      std::copy(d.card->uid.begin(), d.card->uid.end(), d.bytes.begin());  // block 0 starts with the UID
    }
    return d;
  }
};

// The formats form a chain: each file is written from what was read out of the one before it, so a
// byte lost at any step is still missing at the end.
TEST_F(DumpFiles, EveryFormatRoundTripsByteForByte) {
  for (CardKind kind : kCardKinds) {
    const Dump original = sample(kind);
    std::string from = path("a.bin");
    ASSERT_FALSE(write_dump(from, original, DumpFormat::bin));
    for (const char* name : {"b.json", "c.eml", "d.mfd", "e.mct", "f.nfc", "g.json"}) {
      auto read = read_dump(from);
      // The message is evaluated only when the assertion fails. Otherwise std::get would throw,
      // because the variant then holds a Dump.
      ASSERT_TRUE(std::holds_alternative<Dump>(read)) << std::get<FileError>(read).text();
      // A skipped format leaves `from` alone, and the chain goes on from the last file that was
      // written.
      if (cannot_hold(std::get<Dump>(read), *format_for(name))) continue;  // .mct: Classic only; .nfc: no Light, no 2K
      ASSERT_FALSE(write_dump(path(name), std::get<Dump>(read), *format_for(name))) << name;
      from = path(name);
    }
    auto back = read_dump(from);
    ASSERT_TRUE(std::holds_alternative<Dump>(back));
    EXPECT_EQ(std::get<Dump>(back).kind, kind);
    // Kind and bytes are what the whole chain has to carry; keys and identity have their own test
    // on JSON.
    EXPECT_EQ(std::get<Dump>(back).bytes, original.bytes) << kind_name(kind);
  }
}

TEST_F(DumpFiles, JsonKeepsTheCardKeysAndUnreadableSectors) {
  Dump d = sample(CardKind::classic_1k);
  // Sectors of a 1K card are 64 bytes: sector 5 starts at block 20, byte 320, and sector 9 at
  // block 36, byte 576.
  for (int s : {5, 9}) mark_unknown(d, 16u * static_cast<std::size_t>(first_block(s)), 64);
  ASSERT_FALSE(write_dump(path("d.json"), d, DumpFormat::json));
  const Dump back = std::get<Dump>(read_dump(path("d.json")));
  ASSERT_TRUE(back.card);
  EXPECT_EQ(back.card->uid, d.card->uid);
  EXPECT_EQ(back.card->atqa, 0x0004);
  EXPECT_EQ(back.card->sak, 0x08);
  EXPECT_EQ(back.keys.at(3).a, d.keys.at(3).a);
  // The sector numbers are compared as well as the byte-level record, since a sector list alone
  // would not show that the same bytes are marked.
  EXPECT_EQ(unread_sectors(back), (std::set<int>{5, 9}));
  EXPECT_EQ(back.unknown, d.unknown);
  const std::string text = dump_text(d, DumpFormat::json);
  EXPECT_NE(text.find("\"FileType\": \"mfc v2\""), std::string::npos);
  // The four trailer bytes after key A, user byte included, followed below by the wording for
  // trailer condition 1.
  EXPECT_NE(text.find("\"AccessConditions\": \"FF078069\""), std::string::npos);
  EXPECT_NE(text.find("key B read A write A"), std::string::npos);
}

TEST_F(DumpFiles, MalformedFilesNameTheLineAndWhatIsWrong) {
  const std::string block(32, '0');
  // A good 1K file of 64 lines, each 33 characters with its newline, which is what the offsets
  // below count in.
  std::string eml;
  for (int i = 0; i < 64; ++i) eml += block + "\n";
  std::string short_line = eml, bad_hex = eml, too_few = eml.substr(0, 33 * 63);
  short_line.replace(33 * 5, 32, std::string(30, '0') + "  ");
  // The fifth character of the eighth line; the line keeps its length, so the complaint is about
  // the digit and not the count.
  bad_hex.replace(33 * 7 + 4, 1, "g");
  const struct {
    const char* name;
    std::string content;
    // Counted from 1; 0 when the fault belongs to the file as a whole, such as too few lines or an
    // odd size.
    int line;
    const char* what;
  } cases[] = {
      {"short.eml", short_line, 6, "32 hex digits"},
      {"hex.eml", bad_hex, 8, "not hex"},
      {"few.eml", too_few, 0, "63 lines"},
      {"odd.bin", std::string(1000, '\0'), 0, "1000 bytes"},
      {"broken.json", "{\n  \"blocks\": {\n    \"0\": \"00\",\n  ]\n}\n", 4, "not JSON"},
      {"missing.json", "{\"blocks\": {\"0\": \"" + block + "\", \"2\": \"" + block + "\"}}", 0, "blocks"},
      {"name.txt", "x", 0, "neither its name nor its content"},
  };
  for (const auto& c : cases) {
    auto r = read_dump(write(c.name, c.content));
    ASSERT_TRUE(std::holds_alternative<FileError>(r)) << c.name;
    const FileError& e = std::get<FileError>(r);
    EXPECT_EQ(e.line, c.line) << c.name << ": " << e.text();
    EXPECT_NE(e.text().find(c.what), std::string::npos) << e.text();
    // rfind with position 0 tests for a prefix: the message must begin with the file's path.
    EXPECT_EQ(e.text().rfind(path(c.name), 0), 0u) << e.text();
  }
}

// Every field of the wrong type, and every value out of range, is a
// FileError that names the field; never an exception, never a value
// quietly wrapped or truncated.
TEST_F(DumpFiles, JsonFieldsOfTheWrongTypeOrOutOfRangeAreNamed) {
  using nlohmann::json;
  // A valid document that each case copies and changes in one place, so the error can come from
  // that place alone.
  const json good = json::parse(dump_text(sample(CardKind::classic_1k), DumpFormat::json));
  // The values are picked to look valid after a careless conversion: 4294967296 is 2^32 and would
  // wrap to sector 0, 1.9 would truncate to sector 1, and true would turn into 1. Sector 16 is the
  // first one past a 1K card's 0 to 15.
  const struct {
    const char* pointer;  // "": the whole document
    json value;
    const char* what;
  } cases[] = {
      {"/UnreadableSectors", json::parse("[4294967296]"), "UnreadableSectors[0] is 4294967296"},
      {"/UnreadableSectors", json::parse("[1.9]"), "UnreadableSectors[0] is 1.9"},
      {"/UnreadableSectors", json::parse("[3, -1]"), "UnreadableSectors[1] is -1"},
      {"/UnreadableSectors", json::parse("[16]"), "UnreadableSectors[0] is 16, not a sector of a Mifare Classic 1K"},
      {"/UnreadableSectors", json::parse("[true]"), "UnreadableSectors[0] is true"},
      {"/UnreadableSectors", json::parse("[\"1\"]"), "UnreadableSectors[0]"},
      {"/UnreadableSectors", "12", "UnreadableSectors is not an array"},
      {"/Card/UID", "78563413", "Card.UID 78563413 disagrees with the card's memory (block 0)"},
      {"/Card/UID", "7856341200", "Card.UID is not 4 or 7 bytes"},
      {"/Card/UID", 78563412, "Card.UID is not 4 or 7 bytes"},
      {"/Card/ATQA", json::array(), "Card.ATQA"},
      {"/Card", "78563412", "Card is not an object"},
      {"/blocks/5", 5, "blocks.5 is not 32 hex digits"},
      {"/blocks", json::array(), "\"blocks\" is not an object"},
      {"/FileType", 2, "FileType is not a string"},
      {"/SectorKeys/3x", json::object(), "SectorKeys.3x is not a sector"},
      {"/SectorKeys/16", json::object(), "SectorKeys.16 is not a sector"},
      {"/SectorKeys/3", json::array(), "SectorKeys.3 is not an object"},
      {"/SectorKeys/3/KeyA", 7, "SectorKeys.3.KeyA is not 12 hex digits"},
      {"", json::array(), "holds no JSON object"},
  };
  for (const auto& c : cases) {
    json j = good;
    // The empty pointer stands for the whole document, which is then replaced. A pointer to a
    // field that does not exist, such as /SectorKeys/3x, creates it.
    j[json::json_pointer(c.pointer)] = c.value;
    auto r = read_dump(write("bad.json", j.dump()));
    ASSERT_TRUE(std::holds_alternative<FileError>(r)) << c.pointer << " = " << c.value.dump();
    const std::string text = std::get<FileError>(r).text();
    EXPECT_EQ(text.rfind(path("bad.json") + ": " + c.what, 0), 0u) << text;
  }
}

// Card.UID is where the memory holds it: block 0 of a Classic card, pages
// 0 and 1 (past page 0's check byte) of an Ultralight; a sector that could
// not be read holds zeros, not the UID.
TEST_F(DumpFiles, CardUidMustMatchTheMemory) {
  Dump ul = sample(CardKind::ultralight);
  const uint8_t* p = ul.bytes.data();
  // Byte 3 is left out: it is the check byte between the first three UID bytes and the last four.
  const std::vector<uint8_t> seven = {p[0], p[1], p[2], p[4], p[5], p[6], p[7]};
  Dump classic = sample(CardKind::classic_1k);
  // With sector 0 unread there is no UID in memory to compare with, so the identity is accepted as
  // it stands.
  mark_unknown(classic, 0, 64);
  // Four bytes are accepted when they are the beginning of the seven, which means bytes 0, 1, 2
  // and 4. Taking byte 3 is an error because it is the check byte. The last digit pair of the
  // fourth case is wrong because the pattern puts 7 * 7 + 3 = 52 there, not 0.
  const struct {
    Dump dump;
    std::vector<uint8_t> uid;
    bool good;
  } cases[] = {
      {ul, seven, true},
      {ul, {p[0], p[1], p[2], p[4]}, true},
      {ul, {p[0], p[1], p[2], p[3]}, false},
      {ul, {p[0], p[1], p[2], p[4], p[5], p[6], 0}, false},
      {classic, {0x78, 0x56, 0x34, 0x12}, true},
  };
  for (const auto& c : cases) {
    Dump d = c.dump;
    d.card = CardIdentity{c.uid, 0x0044, 0x00};
    // Writing succeeds even for a UID that does not match; the check is made on reading.
    ASSERT_FALSE(write_dump(path("uid.json"), d, DumpFormat::json));
    auto r = read_dump(path("uid.json"));
    EXPECT_EQ(std::holds_alternative<Dump>(r), c.good) << hex(c.uid);
    if (c.good) {
      EXPECT_EQ(std::get<Dump>(r).card->uid, c.uid);
    }
  }
}

// Nothing is read from what is not a regular file, or from a file larger
// than any of its kind.
TEST_F(DumpFiles, OnlyRegularFilesOfABoundedSizeAreRead) {
  fs::create_directories(path("folder.json"));
  // The link is followed to a device, so a harmless name does not get a special file read.
  fs::create_symlink("/dev/null", path("null.bin"));
  // One byte over the limit of 65536 for this kind of file, and below it one over 262144 for JSON.
  // The error speaks of the size, although the blanks would not parse either.
  write("big.eml", std::string(64 * 1024 + 1, ' '));
  write("big.json", std::string(256 * 1024 + 1, ' '));
  const struct {
    const char* name;
    const char* what;
  } cases[] = {
      {"folder.json", "is a folder, not a file"},
      {"null.bin", "is not a regular file"},
      {"big.eml", "is 65537 bytes, more than a file of its kind holds (at most 65536)"},
      {"big.json", "is 262145 bytes, more than"},
      {"none.bin", "cannot be read: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = read_dump(path(c.name));
    ASSERT_TRUE(std::holds_alternative<FileError>(r)) << c.name;
    EXPECT_EQ(std::get<FileError>(r).text().rfind(path(c.name) + ": " + c.what, 0), 0u)
        << std::get<FileError>(r).text();
  }
  auto keys = read_keys(path("folder.json"));
  ASSERT_TRUE(std::holds_alternative<FileError>(keys));
  // `what` is the bare reason; text() puts the path in front of it.
  EXPECT_EQ(std::get<FileError>(keys).what, "is a folder, not a file");
}

// A write that fails part-way (here a file-size limit) leaves the old file
// whole and no temporary file beside it; a replaced file keeps its mode, a
// new one has the umask's.
TEST_F(DumpFiles, AFailedWriteLeavesTheOldFileAsItWas) {
  const std::string target = path("card.json");
  ASSERT_FALSE(write_dump(target, sample(CardKind::classic_1k), DumpFormat::json));
  const std::string old = dump_text(sample(CardKind::classic_1k), DumpFormat::json);
  // A mode unlike the usual 0644 of a new file, so that it can be told apart after the replacement
  // below.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

  // The limit is set in a child process because it would otherwise hold for the rest of the test
  // program, and a lowered hard limit cannot normally be raised again.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // By default this signal ends the process. Ignored, it lets the write fail with "File too
    // large", which write_dump can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // 4096 bytes are too few: the memory of a 4K card alone takes 8192 hex digits in JSON.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The child reports through its exit status and leaves by _exit, so it runs none of the
    // parent's exit handlers or remaining tests.
    const auto e = write_dump(target, sample(CardKind::classic_4k), DumpFormat::json);
    ::_exit(e && e->text().find("File too large") != std::string::npos ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write reports the failure";
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old);
  // The folder is new for this test, so the one entry must be the target itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary file left";

  // Three places that cannot be written: below a regular file, in a folder that does not exist,
  // and over a folder.
  for (const std::string& place : {target + "/x.json", path("no-folder/x.json"), dir_.string()})
    EXPECT_TRUE(write_dump(place, sample(CardKind::light), DumpFormat::bin)) << place;

  ASSERT_FALSE(write_dump(target, sample(CardKind::classic_4k), DumpFormat::json));
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
  // umask can only be read by setting it, so it is set to 0 for a moment and put back. With 022 a
  // new file gets 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_FALSE(write_dump(path("new.bin"), sample(CardKind::light), DumpFormat::bin));
  EXPECT_EQ(fs::status(path("new.bin")).permissions(), fs::perms(0666 & ~mask));
}

// Proxmark3's Ultralight file: "mfu", a 7-byte UID, the card's Version,
// TBO, Signature, counters and tearing flags, no ATQA or SAK. Read and
// written back, every field is kept and none added.
TEST_F(DumpFiles, AProxmarkUltralightFileComesBackWithEveryField) {
  // ordered_json keeps fields in insertion order, and its comparison looks at that order, so the
  // checks at the end also notice fields that were moved.
  nlohmann::ordered_json pm3;
  pm3["Created"] = "proxmark3";
  pm3["FileType"] = "mfu";
  pm3["Card"] = {{"UID", "04112233445566"}, {"Version", "0004030101000B03"}, {"TBO_0", "0000"}, {"TBO_1", "00"},
                 {"Signature", std::string(64, 'A')}, {"Counter0", "000000"}, {"Tearing0", "BD"},
                 {"Counter1", "000000"}, {"Tearing1", "BD"}, {"Counter2", "000000"}, {"Tearing2", "BD"}};
  nlohmann::ordered_json blocks;
  // Pages 0 and 1 hold 04 11 22, the check byte 77, then 33 44 55 66, which matches Card.UID
  // above.
  for (int i = 0; i < 16; ++i) blocks[std::to_string(i)] = i == 0 ? "04112277" : i == 1 ? "33445566" : "00000000";
  pm3["blocks"] = blocks;
  const auto read = read_dump(write("pm3.json", pm3.dump(2)));
  ASSERT_TRUE(std::holds_alternative<Dump>(read)) << std::get<FileError>(read).text();
  ASSERT_FALSE(write_dump(path("ours.json"), std::get<Dump>(read), DumpFormat::json));
  std::ifstream in(path("ours.json"));
  const nlohmann::ordered_json ours = nlohmann::ordered_json::parse(in);
  // The original file type is kept, which would be lost if it were derived as for a Classic card.
  EXPECT_EQ(ours["FileType"], "mfu");
  EXPECT_EQ(ours["Card"], pm3["Card"]);
  EXPECT_EQ(ours["blocks"], pm3["blocks"]);
}

// The ATQA as the card sends its bytes ("0400" for a 1K), as Proxmark3 and
// this tool write it; the high byte first as files of the tool's first
// versions hold it, only where the anticollision bit makes that certain.
TEST_F(DumpFiles, AtqaIsReadInEitherByteOrderWhereTheValueTellsWhich) {
  struct Case {
    const char* text;
    uint16_t atqa;
  };
  // "0400" with the low byte first is 0x0004. Read the same way, "0004" would be 0x0400, whose low
  // byte has no anticollision bit, so the other order is taken. "4403" and "0344" both give
  // 0x0344, and "0101" is the same in either order.
  for (const Case& c : {Case{"0400", 0x0004}, Case{"0004", 0x0004}, Case{"4400", 0x0044}, Case{"0044", 0x0044},
                        Case{"4403", 0x0344}, Case{"0344", 0x0344}, Case{"0200", 0x0002}, Case{"0101", 0x0101}}) {
    Dump d = sample(CardKind::classic_1k);
    ASSERT_FALSE(write_dump(path("a.json"), d, DumpFormat::json));
    std::ifstream in(path("a.json"));
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(in);
    // The identity of sample() is 0x0004, written low byte first.
    EXPECT_EQ(j["Card"]["ATQA"], "0400");
    j["Card"]["ATQA"] = c.text;
    const auto read = read_dump(write("b.json", j.dump()));
    ASSERT_TRUE(std::holds_alternative<Dump>(read)) << c.text;
    EXPECT_EQ(std::get<Dump>(read).card->atqa, c.atqa) << c.text;
  }
}

// Proxmark3's dump of a card of the Ultralight family: its 56-byte header
// (byte 11: the number of the last page), then the pages, raw or in 4-byte
// .eml lines; the header's fields become the Card's, named as Proxmark3's
// JSON names them.
TEST_F(DumpFiles, AProxmarkUltralightDumpWithItsHeaderReadsRawAndAsEml) {
  for (const auto& [page_count, kind] : {std::pair{16, CardKind::ultralight}, std::pair{45, CardKind::ntag213},
                                         std::pair{231, CardKind::ntag216}}) {
    SCOPED_TRACE(page_count);
    std::string raw;
    // Apart from byte 11, each header byte is 0x80 plus its offset, so a value found later tells
    // where it was read: AC is offset 44.
    for (int i = 0; i < 56; ++i) raw += static_cast<char>(i == 11 ? page_count - 1 : 0x80 + i);
    // The first two pages carry the UID around the check byte 77; the remaining pages are zeros up
    // to 4 bytes per page.
    const std::string pages = "\x04\x11\x22\x77\x33\x44\x55\x66" + std::string(4 * page_count - 8, '\0');
    raw += pages;
    std::string eml;
    // The 56 header bytes become the first 14 lines, ahead of the pages.
    for (std::size_t i = 0; i < raw.size(); i += 4) eml += hex(reinterpret_cast<const uint8_t*>(raw.data() + i), 4) + "\n";
    for (const std::string& name : {write("pm3.bin", raw), write("pm3.eml", eml)}) {
      const auto read = read_dump(name);
      ASSERT_TRUE(std::holds_alternative<Dump>(read)) << std::get<FileError>(read).text();
      const Dump& d = std::get<Dump>(read);
      EXPECT_EQ(d.kind, kind);
      // The header must be gone from the memory: the bytes are the pages alone.
      EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), pages);
      ASSERT_TRUE(d.card);
      // Put together from pages 0 and 1 without the check byte, since the header has no UID field.
      EXPECT_EQ(d.card->uid, (std::vector<uint8_t>{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
      EXPECT_FALSE(d.card->has_atqa || d.card->has_sak);
      std::string names;
      for (const auto& [field, value] : d.card->more) names += field + ":" + hex(value) + " ";
      // The offsets show the header's layout: Version 0 to 7, TBO_0 8 and 9, TBO_1 10, Signature
      // 12 to 43, then three groups of a 3-byte counter and its tearing byte from 44 to 55. Byte
      // 11 is the page number and does not become a field.
      EXPECT_EQ(names, "Version:8081828384858687 TBO_0:8889 TBO_1:8A Signature:" +
                           hex(reinterpret_cast<const uint8_t*>(raw.data() + 12), 32) +
                           " Counter0:ACADAE Tearing0:AF Counter1:B0B1B2 Tearing1:B3 Counter2:B4B5B6 Tearing2:B7 ");
    }
    // One less than the true last page. The file's length and its header now disagree, and it must
    // be refused rather than cut.
    raw[11] = static_cast<char>(page_count - 2);  // a header that does not count the pages
    EXPECT_TRUE(std::holds_alternative<FileError>(read_dump(write("bad.bin", raw))));
  }
  // A plain 1024-byte file has no such header and is read as it is.
  EXPECT_TRUE(std::holds_alternative<Dump>(read_dump(write("card.raw", std::string(1024, '\0')))));
}

// Each size is one kind: the Classic cards in blocks, the page cards in
// pages, with the configuration an Ultralight EV1 or NTAG keeps at its end.
TEST(CardLayout, EachSizeIsOneKind) {
  // Units are 16-byte blocks or 4-byte pages: 320 / 16 = 20 and 180 / 4 = 45. config_page is the
  // first configuration page, or the unit count where there is none; an NTAG213 keeps its last
  // five pages, from 40 on, for it.
  const struct {
    CardKind kind;
    int bytes, units, config_page;
    const char* name;
  } cases[] = {
      {CardKind::classic_mini, 320, 20, 20, "Mini"},
      {CardKind::classic_1k, 1024, 64, 64, "1K"},
      {CardKind::classic_2k, 2048, 128, 128, "2K"},
      {CardKind::classic_4k, 4096, 256, 256, "4K"},
      {CardKind::light, 48, 12, 12, "Mifare Light"},
      {CardKind::ultralight, 64, 16, 16, "Mifare Ultralight"},
      {CardKind::ultralight_ev1_20, 80, 20, 16, "MF0UL11) or NTAG210"},
      {CardKind::ultralight_ev1_41, 164, 41, 36, "MF0UL21) or NTAG212"},
      {CardKind::ntag213, 180, 45, 40, "NTAG213"},
      {CardKind::ntag215, 540, 135, 130, "NTAG215"},
      {CardKind::ntag216, 924, 231, 226, "NTAG216"},
  };
  // A kind added to kCardKinds without a row here fails at once.
  ASSERT_EQ(std::size(cases), std::size(kCardKinds));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(kind_for_size(static_cast<std::size_t>(c.bytes)), c.kind);
    EXPECT_EQ(memory_size(c.kind), c.bytes);
    EXPECT_EQ(unit_count(c.kind), c.units);
    EXPECT_EQ(config_page(c.kind), c.config_page);
    EXPECT_NE(std::string(kind_name(c.kind)).find(c.name), std::string::npos) << kind_name(c.kind);
    // The page cards are the sizes below 1000 bytes except 320, which is the Classic Mini. Light
    // has pages but does not count as Ultralight.
    const bool pages = c.bytes < 1000 && c.bytes != 320;
    EXPECT_EQ(is_classic(c.kind), !pages);
    EXPECT_EQ(is_ultralight(c.kind), pages && c.kind != CardKind::light);
    if (pages) {
      EXPECT_EQ(sector_count(c.kind), 1);
    }
  }
  EXPECT_EQ(kind_of_card(0x00, 0x0044), CardKind::ultralight);  // every page card answers so
  // The top two bits of the low byte tell the UID's size: 0x44 has 01 there, for 7 bytes, and 0x04
  // has 00, for 4.
  EXPECT_EQ(uid_length(0x0044), 7);
  EXPECT_EQ(uid_length(0x0004), 4);
  EXPECT_EQ(uid_length(0x0084), 4);  // a 10-byte UID is no 7-byte one
}

// Card.UID is checked against the memory: a Classic card's block 0 holds
// all 7 bytes of a 7-byte UID; the Ultralight family's pages 0 and 1 hold
// UID0..2 and UID3..6 around a check byte.
TEST_F(DumpFiles, ASevenByteUidIsWhereEachKindHoldsIt) {
  // All cases share one memory, 04 11 22 33 44 55 66 77. A Classic card's UID is its first seven
  // bytes, while the page cards leave out byte 3, giving 04 11 22 44 55 66 77. Each layout is
  // therefore wrong for the other family, and a 4-byte UID is compared with the first four.
  const struct {
    CardKind kind;
    const char* uid;
    bool ok;
  } cases[] = {
      {CardKind::classic_1k, "04112233445566", true},
      {CardKind::classic_1k, "04112299445566", false},
      {CardKind::classic_4k, "04112233", true},
      {CardKind::ntag215, "04112244556677", true},
      {CardKind::ntag215, "04112233445566", false},
      {CardKind::ultralight_ev1_20, "04112244556677", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kind_name(c.kind)) + " " + c.uid);
    Dump d;
    d.kind = c.kind;
    d.bytes.assign(static_cast<std::size_t>(memory_size(c.kind)), 0);
    const uint8_t memory[8] = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    std::copy(memory, memory + 8, d.bytes.begin());
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(dump_text(d, DumpFormat::json));
    // The identity is put in by hand with the UID alone; a Card without ATQA and SAK is accepted.
    j["Card"] = {{"UID", c.uid}};
    const auto read = read_dump(write("u.json", j.dump()));
    ASSERT_EQ(std::holds_alternative<Dump>(read), c.ok);
    if (c.ok) {
      EXPECT_EQ(hex(std::get<Dump>(read).card->uid), c.uid);
    } else {
      EXPECT_NE(std::get<FileError>(read).text().find("Card.UID"), std::string::npos);
    }
  }
}

TEST_F(DumpFiles, AProxmarkKeyFileHoldsKeyAOfEverySectorThenKeyB) {
  std::string bin;
  // 16 sectors with two keys of 6 bytes make 192 bytes. Key i consists of the byte i, so its
  // position in the result can be read from its value.
  for (int i = 0; i < 32; ++i) bin += std::string(6, static_cast<char>(i));
  const auto read = read_keys(write("card-key.bin", bin));
  ASSERT_TRUE(std::holds_alternative<std::vector<Key>>(read)) << std::get<FileError>(read).text();
  const auto& keys = std::get<std::vector<Key>>(read);
  ASSERT_EQ(keys.size(), 32u);
  EXPECT_EQ(keys[16], (Key{16, 16, 16, 16, 16, 16}));  // sector 0's key B
  // 100 bytes are not a whole number of 6-byte keys.
  const auto bad = read_keys(write("short-key.bin", bin.substr(0, 100)));
  ASSERT_TRUE(std::holds_alternative<FileError>(bad));
  EXPECT_NE(std::get<FileError>(bad).text().find("100 bytes"), std::string::npos);
}

TEST_F(DumpFiles, EmlCommentLinesAreSkipped) {
  std::string eml = "# a comment before the blocks\n";
  // The second comment is indented and stands before block 32. Neither comment may count as a
  // block: the file must still give 64, with the AA line at block 1.
  for (int i = 0; i < 64; ++i) eml += (i == 32 ? "  # one among them\n" : "") + std::string(32, i == 1 ? 'A' : '0') + "\n";
  const auto read = read_dump(write("c.eml", eml));
  ASSERT_TRUE(std::holds_alternative<Dump>(read)) << std::get<FileError>(read).text();
  const Dump& d = std::get<Dump>(read);
  EXPECT_EQ(d.kind, CardKind::classic_1k);
  EXPECT_EQ(d.bytes[16], 0xAA);
  EXPECT_EQ(d.bytes[17 * 16], 0x00);
}

TEST(DumpKeys, TrailerKeysAndRecordedKeysEachOnceButNotZerosOrUnreadSectors) {
  Dump d;
  d.bytes.assign(1024, 0);
  // Fills six bytes of a sector's trailer: offset 0 is key A and offset 10 is key B.
  const auto set = [&](int sector, int at, uint8_t value) {
    std::fill_n(d.bytes.begin() + 16 * trailer_block(sector) + at, 6, value);
  };
  set(0, 0, 0xA0);   // key A
  set(0, 10, 0xB0);  // key B
  set(1, 0, 0xA0);   // the same key again
  set(2, 10, 0xB2);  // key A all zeros: hidden, no key
  set(3, 0, 0xA3);   // bytes nobody read are not the card's
  mark_unknown(d, 16 * trailer_block(3), 16);
  // A key recorded beside the memory, for a sector whose trailer is all zeros.
  d.keys[4].a = Key{1, 2, 3, 4, 5, 6};
  const auto k = [](uint8_t v) { return Key{v, v, v, v, v, v}; };
  // Trailer keys come first, in sector order with A before B, then the recorded ones. A0 appears
  // once although two sectors use it, and A3 is missing because its trailer is marked unread.
  EXPECT_EQ(keys_in(d), (std::vector<Key>{k(0xA0), k(0xB0), k(0xB2), Key{1, 2, 3, 4, 5, 6}}));
  // A page card has no trailers, so its FF bytes are not taken for keys. The key recorded for
  // sector 4 is still in the dump and is not listed either.
  d.kind = CardKind::ultralight;
  d.bytes.assign(64, 0xFF);
  EXPECT_TRUE(keys_in(d).empty());
}

TEST_F(DumpFiles, KeyFilesTakeCommentsAndBlankLinesAndRefuseABadKey) {
  // Also covers leading blanks, lower-case digits, a comment after the key and a carriage return
  // before the newline.
  auto keys = read_keys(write("k.dic", "# keys\nFFFFFFFFFFFF\n\n  a0a1a2a3a4a5  # MAD key A\r\n"));
  ASSERT_TRUE(std::holds_alternative<std::vector<Key>>(keys));
  EXPECT_EQ(std::get<std::vector<Key>>(keys),
            (std::vector<Key>{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}}));
  for (const auto& [content, line] : {std::pair{"FFFFFFFFFFFF\nFFFFFFFFFF\n", 2}, std::pair{"\n\nFFFFFFFFFFFG\n", 3}}) {
    auto bad = read_keys(write("bad.keys", content));
    ASSERT_TRUE(std::holds_alternative<FileError>(bad));
    EXPECT_EQ(std::get<FileError>(bad).line, line);
  }
  // A file without a single key is an error, not an empty list.
  EXPECT_TRUE(std::holds_alternative<FileError>(read_keys(write("empty.keys", "# none\n"))));
  // A line quoted in the message shows its control bytes escaped.
  auto escaped = read_keys(write("esc.keys", "\x1b[2J\x9b" + std::string(100, 'F') + "\n"));
  ASSERT_TRUE(std::holds_alternative<FileError>(escaped));
  // The quote is cut after 40 characters of the file: the five of "\x1b[2J\x9b" and 35 of the F's.
  // An escaped byte counts as one although it is shown as four.
  EXPECT_EQ(std::get<FileError>(escaped).text(),
            path("esc.keys") + ":1: a key is 12 hex digits: \\x1b[2J\\x9b" + std::string(35, 'F') + "...");
}

TEST(AccessText, DecodesTheFactoryBitsEncodesEveryConditionAndRefusesDisagreeingCopies) {
  const uint8_t factory[3] = {0xFF, 0x07, 0x80};
  // The bits are stored plain and inverted, one nibble per copy. The 8 in the top nibble of 0x80
  // sets the third bit for the trailer, and the 7 in 0x07 is its inverse; the other bits are 0.
  // That gives condition 0 for the three data groups and 1 for the trailer.
  EXPECT_EQ(decode_access(factory), (Conditions{0, 0, 0, 1}));
  EXPECT_EQ(data_condition_text(0), "read A|B, write A|B, increment A|B, decrement/transfer/restore A|B");
  EXPECT_EQ(trailer_condition_text(1), "key A read never write A, access bits read A write A, key B read A write A");
  EXPECT_EQ(data_condition_text(6), "read A|B, write B, increment B, decrement/transfer/restore A|B");
  EXPECT_EQ(trailer_condition_text(3),
            "key A read never write B, access bits read A|B write B, key B read never write B");
  // Over the eight rounds each of the four places takes all values from 0 to 7, and the differing
  // offsets reveal places that were mixed up. Round 0 is 0, 1, 5, 7.
  for (int c = 0; c < 8; ++c) {
    const Conditions want{c, (c + 1) % 8, (c + 5) % 8, 7 - c};
    const auto bytes = encode_access(want);
    EXPECT_EQ(decode_access(bytes.data()), want) << c;
  }
  // The 1 in 0x17 sets the first bit for group 0, while its inverted copy in the first byte still
  // says 0. Such a trailer gives no conditions at all.
  const uint8_t flipped[3] = {0xFF, 0x17, 0x80};
  EXPECT_EQ(decode_access(flipped), std::nullopt);
  // Condition 1 lets key A read key B, as its text above says; under condition 3 key B is never
  // readable.
  EXPECT_TRUE(key_b_readable(1));
  EXPECT_FALSE(key_b_readable(3));
}

}  // namespace
}  // namespace kelvo::formats
