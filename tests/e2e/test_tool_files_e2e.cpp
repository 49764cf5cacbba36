// SPDX-License-Identifier: MIT
// kelvo and kelvo-emu with files that are broken, in odd places, or that
// cannot be written whole: no file is lost, no card is written otherwise
// than the dump says, nothing crashes.
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "tool_fixture.h"

namespace kelvo::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kData = "00112233445566778899AABBCCDDEEFF";

// The names in a folder.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A 1K card image: block 0 with UID 0A0B0C0D, factory trailers but sector
// 1's, whose access bits (7F0788: trailer condition 3) hide key B
// B0B1B2B3B4B5 and let only key B write the trailer.
std::string hidden_key_b_image() {
  std::string eml;
  for (int b = 0; b < 64; ++b)
    eml += (b == 0       ? "0A0B0C0D0E0804004B454C564F454D55"
            : b == 7     ? "FFFFFFFFFFFF7F078869B0B1B2B3B4B5"
            : b % 4 == 3 ? "FFFFFFFFFFFFFF078069FFFFFFFFFFFF"
                         : std::string(32, '0')) +
           std::string("\n");
  return eml;
}

// A write stopped by a file-size limit leaves the old file as it was, and
// no temporary file; dump makes its output's place before it reads the
// card, so a place that cannot take the file stops it at once.
TEST_F(ToolTest, AFailedWriteLeavesTheOldFileAndDumpChecksItsOutputFirst) {
  fs::create_directories(dir_ / "w");
  std::string bin(4096, '\0');
  for (size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<char>(i * 13 + 1);
  put("w/4k.bin", bin);
  put("w/1k.bin", bin.substr(0, 1024));
  ASSERT_EQ(kelvo({"convert", path("w/1k.bin"), path("w/old.json")}).exit, 0);
  const std::string old = slurp(path("w/old.json"));
  const std::set<std::string> files = names_in(dir_ / "w");

  const ToolRun limited = kelvo({"convert", path("w/4k.bin"), path("w/old.json")}, old.size());
  EXPECT_EQ(limited.exit, 1) << limited.err;
  EXPECT_NE(limited.err.find("File too large"), std::string::npos) << limited.err;
  EXPECT_EQ(slurp(path("w/old.json")), old);
  EXPECT_EQ(names_in(dir_ / "w"), files) << "no temporary file left";

  // No reader at all: the output is refused before the reader is looked for.
  for (const std::string& out : {path("w/missing/card.json"), path("w/old.json/card.json")}) {
    const ToolRun dump = kelvo({"--port", path("no-such-tty"), "dump", "-o", out});
    EXPECT_EQ(dump.exit, 1) << out << ": " << dump.err;
    EXPECT_NE(dump.err.find(out + ": cannot be written"), std::string::npos) << dump.err;
  }
  ASSERT_NO_FATAL_FAILURE(start({"--card", "none"}));
  EXPECT_EQ(kelvo({"dump", "-o", path("w/old.json")}).exit, 2);
  EXPECT_EQ(slurp(path("w/old.json")), old);
  EXPECT_EQ(names_in(dir_ / "w"), files) << "no temporary file left";
}

// Hidden key B: the dump made with key A marks it as not read. restore
// --trailers refuses the sector before writing anything while no key opens
// it as key B, and writes the card's own key B once one does.
TEST_F(ToolTest, RestoreNeverWritesAKeyTheDumpDoesNotHold) {
  put("image.eml", hidden_key_b_image());
  ASSERT_NO_FATAL_FAILURE(start({"--image", path("image.eml")}));
  ASSERT_EQ(kelvo({"dump", "-o", path("card.json")}).exit, 0);
  std::string json = slurp(path("card.json"));
  ASSERT_NE(json.find("\"7\": \"FFFFFFFFFFFF7F078869????????????\""), std::string::npos) << json;
  const auto at = json.find("\"4\": \"");
  json.replace(at + 6, 32, kData);
  put("card.json", json);

  const ToolRun refused = kelvo({"restore", "--trailers", path("card.json")});
  EXPECT_EQ(refused.exit, 3);
  EXPECT_NE(refused.err.find("sector 1: the access bits 7F0788 hide key B"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("nothing written"), std::string::npos) << refused.err;
  EXPECT_EQ(kelvo({"read", "4"}).out, std::string(32, '0') + "\n") << "nothing was written";
  EXPECT_NE(kelvo({"restore", "--dry-run", "--trailers", path("card.json")})
                .out.find("block 7 FFFFFFFFFFFF7F078869------------\n"),
            std::string::npos);

  put("keys.dic", "FFFFFFFFFFFF\nB0B1B2B3B4B5\n");
  const ToolRun restore = kelvo({"restore", "--trailers", "--keys", path("keys.dic"), path("card.json")});
  ASSERT_EQ(restore.exit, 0) << restore.err;
  const ToolRun read = kelvo({"read", "4", "-b", "--key", "B0B1B2B3B4B5"});
  EXPECT_EQ(read.exit, 0) << "key B is still the card's: " << read.err;
  EXPECT_EQ(read.out, std::string(kData) + "\n");
}

// A sector no key opens: its bytes are unknown, marked in .mct, .nfc and
// JSON, refused by raw files unless --fill gives their byte, and never
// written back by restore. A file of another name is read by its content.
TEST_F(ToolTest, BytesNobodyReadStayUnknownFromDumpToRestore) {
  std::string eml = hidden_key_b_image();
  eml.replace(33 * 15, 32, "A0A1A2A3A4A5FF078069B0B1B2B3B4B5");  // sector 3: keys no file holds
  put("image.eml", eml);
  ASSERT_NO_FATAL_FAILURE(start({"--image", path("image.eml")}));

  const ToolRun raw = kelvo({"dump", "-o", path("card.mfd")});
  EXPECT_EQ(raw.exit, 1);
  EXPECT_NE(raw.err.find("(sector 1, 3) and a raw file cannot mark them"), std::string::npos) << raw.err;
  EXPECT_FALSE(fs::exists(path("card.mfd")));

  const ToolRun mct = kelvo({"dump", "-o", path("card.mct")});
  EXPECT_EQ(mct.exit, 3);
  EXPECT_NE(mct.err.find("partial dump: no key opened sector 3 (marked as not read)"), std::string::npos) << mct.err;
  const std::string text = slurp(path("card.mct"));
  EXPECT_NE(text.find("+Sector: 3\n*No keys found or dead sector\n+Sector: 4\n"), std::string::npos) << text;
  EXPECT_NE(text.find("FFFFFFFFFFFF7F078869------------\n"), std::string::npos) << text;

  put("card.txt", text);  // MIFARE Classic Tool's file under another name
  ASSERT_EQ(kelvo({"convert", path("card.txt"), path("card.nfc")}).exit, 0);
  EXPECT_NE(slurp(path("card.nfc")).find("Block 12: ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ??\n"),
            std::string::npos);
  EXPECT_EQ(kelvo({"convert", path("card.nfc"), path("card.bin")}).exit, 1);
  ASSERT_EQ(kelvo({"convert", path("card.nfc"), path("card.dump"), "--format", "bin", "--fill", "EE"}).exit, 0);
  const std::string bin = slurp(path("card.dump"));
  ASSERT_EQ(bin.size(), 1024u);
  EXPECT_EQ(bin.substr(16 * 12, 64), std::string(64, '\xEE'));
  EXPECT_EQ(bin.substr(16 * 7 + 10, 6), std::string(6, '\xEE'));

  const ToolRun restore = kelvo({"restore", path("card.txt")});
  EXPECT_EQ(restore.exit, 0) << restore.err;
  EXPECT_NE(restore.err.find("3 blocks the dump did not read are left as the card has them"), std::string::npos)
      << restore.err;
}

// A folder or an oversized file where a dump or a key file belongs is
// refused with its name; the emulator answers a bad image and runs on.
TEST_F(ToolTest, FoldersAndOversizedFilesAreRefusedWithoutACrash) {
  fs::create_directories(dir_ / "folder.json");
  put("big.keys", std::string(2 * 1024 * 1024, '#'));
  const struct {
    std::vector<std::string> args;
    std::string what;
  } cases[] = {
      {{"convert", path("folder.json"), path("out.bin")}, path("folder.json") + ": is a folder"},
      {{"--port", path("no-such-tty"), "dump", "--keys", path("folder.json"), "-o", path("out.bin")},
       path("folder.json") + ": is a folder"},
      {{"--port", path("no-such-tty"), "keys", "check", "--keys", path("big.keys")},
       path("big.keys") + ": is 2097152 bytes, more than"},
  };
  for (const auto& c : cases) {
    const ToolRun r = kelvo(c.args);
    EXPECT_EQ(r.exit, 1) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.what), std::string::npos) << r.err;
  }
  ASSERT_NO_FATAL_FAILURE(start({"--card", "mf1k"}));
  EXPECT_EQ(emu_->command("insert image " + path("folder.json")),
            "error: " + path("folder.json") + ": is a folder, not a file");
  EXPECT_EQ(kelvo({"card"}).exit, 0) << "the emulator runs on";
}

// kelvo-emu replaces at --link only a link to a pseudo-terminal, removes
// at exit only its own link, and refuses at start a --save it could not
// write at exit.
TEST_F(ToolTest, EmulatorLinkAndSavePlacesAreCheckedAtStart) {
  put("notes.txt", "mine");
  fs::create_directories(dir_ / "folder");
  fs::create_symlink(path("notes.txt"), path("to-notes"));
  for (const std::string& place : {path("notes.txt"), path("folder"), path("to-notes")}) {
    const ToolRun emu = run(KELVO_EMU_PATH, {"--link", place});
    EXPECT_EQ(emu.exit, 1) << place << ": " << emu.err;
    EXPECT_NE(emu.err.find("is not a link to a pseudo-terminal"), std::string::npos) << emu.err;
  }
  EXPECT_EQ(slurp(path("notes.txt")), "mine");
  EXPECT_TRUE(fs::is_directory(path("folder")));
  EXPECT_EQ(fs::read_symlink(path("to-notes")), path("notes.txt"));

  for (const std::string& save : {path("notes.txt") + "/card.bin", path("card.txt")})
    EXPECT_FALSE(test::EmulatorProcess({"--save", save}).ready()) << save;

  // A link an earlier run left is replaced; a file put in the link's place
  // while the emulator runs stays after it.
  fs::create_directories(dir_ / "run");
  fs::create_symlink("/dev/pts/99999", path("run/ttyKELVO1"));
  {
    test::EmulatorProcess emu({}, path("run"));
    ASSERT_TRUE(emu.ready());
    fs::remove(path("run/ttyKELVO1"));
    put("run/ttyKELVO1", "mine");
    EXPECT_TRUE(emu.stop());
    EXPECT_EQ(slurp(path("run/ttyKELVO1")), "mine");
  }
}

}  // namespace
}  // namespace kelvo::e2e
