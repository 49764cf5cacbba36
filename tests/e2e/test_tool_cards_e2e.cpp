// SPDX-License-Identifier: MIT
// Card memories end to end: the page cards of the Ultralight family at each
// size (found by reading, since the reader has no GET VERSION) and a Mifare
// Classic card with a 7-byte UID, through kelvo-emu's images and the tool.
#include <nlohmann/json.hpp>

#include "tool_fixture.h"

namespace kelvo::e2e {
namespace {

using nlohmann::json;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A 16-page Ultralight costs one read more than its pages (page 16, which
// it refuses) and one selection more; each larger card dumps at its size.
TEST_F(ToolTest, PageCardsDumpAtTheSizeTheirReadsTell) {
  const struct {
    const char* card;
    std::size_t pages;
    const char* kind;
  } cases[] = {{"ul", 16, "Mifare Ultralight "},
               {"ulev1", 20, "Mifare Ultralight EV1 (MF0UL11) or NTAG210 "},
               {"ulev1-41", 41, "(MF0UL21) or NTAG212 "},
               {"ntag213", 45, "NTAG213 "},
               {"ntag216", 231, "NTAG216 "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.card);
    ASSERT_NO_FATAL_FAILURE(start({"--card", c.card}));
    const ToolRun dump = kelvo({"--trace", path("trace"), "dump", "-o", path("card.bin")});
    ASSERT_EQ(dump.exit, 0) << dump.err;
    EXPECT_NE(dump.err.find(std::string(c.kind) + "785634124B454C dumped"), std::string::npos) << dump.err;
    const std::string bin = slurp(path("card.bin"));
    EXPECT_EQ(bin.size(), 4 * c.pages);
    EXPECT_EQ(bin.substr(4, 4), "\x12KEL") << "page 1: UID3..6";
    if (c.pages == 16) {
      const std::string trace = slurp(path("trace"));
      EXPECT_EQ(count(trace, "-> rf_read "), 4u + 1) << trace;
      EXPECT_EQ(count(trace, "-> rf_request "), 3u) << trace;
    }
    std::remove(path("trace").c_str());
  }
}

// An NTAG215 image (135 pages) dumps whole and equal to the image, with its
// 7-byte UID; a restore writes the user pages and leaves the configuration
// at the end (dynamic lock bytes, CFG0, CFG1, PWD, PACK) as the card holds it.
TEST_F(ToolTest, AnNtag215ImageDumpsWholeAndRestoresAroundItsConfiguration) {
  std::string image(4 * 135, '\0');
  image.replace(0, 16, "\x04\xA1\xB2\x9F\xC3\xD4\xE5\xF6\x04\x48\x00\x00\xE1\x10\x3E\x00", 16);
  for (int p = 4; p < 130; ++p) image.replace(4 * p, 4, std::string(4, static_cast<char>(p)));
  image.replace(4 * 131, 4, "\x04\x00\x00\xFF", 4);  // CFG0: no page behind a password
  put("ntag.bin", image);
  ASSERT_NO_FATAL_FAILURE(start({"--image", path("ntag.bin"), "--save", path("saved.json")}));
  ASSERT_EQ(kelvo({"dump", "-o", path("dump.json")}).exit, 0);
  const json dumped = json::parse(slurp(path("dump.json")));
  EXPECT_EQ(dumped["FileType"], "mfu");
  EXPECT_EQ(dumped["Card"]["UID"], "04A1B2C3D4E5F6");
  ASSERT_EQ(dumped["blocks"].size(), 135u);
  ASSERT_EQ(kelvo({"convert", path("dump.json"), path("dump.bin")}).exit, 0);
  EXPECT_EQ(slurp(path("dump.bin")), image);

  std::string edited = image;
  edited.replace(4 * 100, 4, "\xCA\xFE\xF0\x0D", 4);
  edited.replace(4 * 129, 4, "\x11\x22\x33\x44", 4);  // the last user page
  edited.replace(4 * 131, 4, "\x04\x00\x00\x04", 4);  // CFG0 that would lock pages 4.. behind a password
  edited.replace(4 * 133, 4, "\x12\x34\x56\x78", 4);  // PWD
  put("edited.bin", edited);
  const ToolRun restore = kelvo({"restore", path("edited.bin")});
  ASSERT_EQ(restore.exit, 0) << restore.err;
  EXPECT_NE(restore.err.find("pages 130..134 (dynamic lock bytes, CFG0, CFG1, PWD, PACK) are left as the card holds "
                             "them"),
            std::string::npos)
      << restore.err;
  EXPECT_NE(restore.err.find("126 pages written and read back"), std::string::npos) << restore.err;
  ASSERT_EQ(kelvo({"dump", "-o", path("back.bin")}).exit, 0);
  std::string expected = image;
  expected.replace(4 * 100, 4, "\xCA\xFE\xF0\x0D", 4);
  expected.replace(4 * 129, 4, "\x11\x22\x33\x44", 4);
  EXPECT_EQ(slurp(path("back.bin")), expected);

  // A 16-page dump onto it is refused: the card's size is not the file's.
  put("ul.bin", image.substr(0, 64));
  const ToolRun other = kelvo({"restore", path("ul.bin")});
  EXPECT_EQ(other.exit, 1);
  EXPECT_NE(other.err.find("holds a Mifare Ultralight, the card is a NTAG215"), std::string::npos) << other.err;

  ASSERT_TRUE(emu_->stop());
  const json saved = json::parse(slurp(path("saved.json")));
  EXPECT_EQ(saved["Card"]["UID"], "04A1B2C3D4E5F6");
  EXPECT_EQ(saved["blocks"].size(), 135u);
  EXPECT_EQ(saved["blocks"]["131"], "040000FF") << "CFG0 as it was";
}

// A Mifare Classic 1K with a 7-byte UID: the image's Card gives the UID,
// ATQA and SAK; the reader's serial number is UID0..3; the dump records the
// UID whole (block 0's first 7 bytes, as the ATQA's UID size says), and the
// emulator saves it whole.
TEST_F(ToolTest, ASevenByteClassicUidIsRecordedWhole) {
  json blocks = json::object();
  for (int b = 0; b < 64; ++b)
    blocks[std::to_string(b)] = b == 0 ? "04112233445566084400626364656667"
                                : b % 4 == 3 ? "FFFFFFFFFFFFFF078069FFFFFFFFFFFF"
                                             : std::string(32, '0');
  const json image = {{"Created", "test"},
                      {"FileType", "mfc v2"},
                      {"Card", {{"UID", "04112233445566"}, {"ATQA", "4400"}, {"SAK", "08"}}},
                      {"blocks", blocks}};
  put("uid7.json", image.dump());
  ASSERT_NO_FATAL_FAILURE(start({"--image", path("uid7.json"), "--save", path("saved.json")}));
  const ToolRun card = kelvo({"card"});
  EXPECT_NE(card.out.find("UID:  04112233\nATQA: 0044"), std::string::npos) << card.out;
  const ToolRun dump = kelvo({"dump", "-o", path("dump.json")});
  ASSERT_EQ(dump.exit, 0) << dump.err;
  EXPECT_NE(dump.err.find("Mifare Classic 1K 04112233445566 dumped"), std::string::npos) << dump.err;
  const json dumped = json::parse(slurp(path("dump.json")));
  EXPECT_EQ(dumped["Card"], (json{{"UID", "04112233445566"}, {"ATQA", "4400"}, {"SAK", "08"}}));
  ASSERT_TRUE(emu_->stop());
  const json saved = json::parse(slurp(path("saved.json")));
  EXPECT_EQ(saved["Card"], dumped["Card"]);
  EXPECT_EQ(saved["blocks"], dumped["blocks"]);

  // A 4-byte card stays 4 bytes, block 0 notwithstanding.
  put("uid4.bin", std::string("\x0A\x0B\x0C\x0D\x0E\x08\x04\x00", 8) + std::string(1016, '\0'));
  std::string uid4 = slurp(path("uid4.bin"));
  for (int s = 0; s < 16; ++s) uid4.replace(64 * s + 48, 16, std::string(6, '\xFF') + "\xFF\x07\x80\x69" + std::string(6, '\xFF'));
  put("uid4.bin", uid4);
  ASSERT_NO_FATAL_FAILURE(start({"--image", path("uid4.bin")}));
  ASSERT_EQ(kelvo({"dump", "-o", path("dump4.json")}).exit, 0);
  EXPECT_EQ(json::parse(slurp(path("dump4.json")))["Card"]["UID"], "0A0B0C0D");
}

}  // namespace
}  // namespace kelvo::e2e
