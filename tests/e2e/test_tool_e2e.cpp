// SPDX-License-Identifier: MIT
// The command-line tool `kelvo` and kelvo-emu's card images, end to end:
// the real programs, a real card file, the emulator on a pseudo-terminal.
#include "tool_fixture.h"

namespace kelvo::e2e {
namespace {

constexpr const char* kData = "00112233445566778899AABBCCDDEEFF";

// Dump in each format, change one block in the file, restore, read back.
TEST_F(ToolTest, DumpEditRestoreInEachFormat) {
  ASSERT_NO_FATAL_FAILURE(start({"--card", "mf1k"}));
  for (const char* name : {"card.eml", "card.json", "card.bin"}) {
    SCOPED_TRACE(name);
    const ToolRun dump = kelvo({"dump", "-o", path(name)});
    ASSERT_EQ(dump.exit, 0) << dump.err;
    std::string content = slurp(path(name));
    if (std::string(name) == "card.eml") {
      ASSERT_EQ(content.substr(0, 8), "78563412");
      content.replace(33 * 5, 32, kData);  // block 5
    } else if (std::string(name) == "card.json") {
      const auto at = content.find("\"5\": \"");
      ASSERT_NE(at, std::string::npos);
      content.replace(at + 6, 32, kData);
    } else {
      ASSERT_EQ(content.size(), 1024u);
      content.replace(16 * 5, 16, std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16));
    }
    put(name, content);
    const ToolRun restore = kelvo({"restore", path(name)});
    ASSERT_EQ(restore.exit, 0) << restore.err;
    const ToolRun read = kelvo({"read", "5"});
    EXPECT_EQ(read.exit, 0) << read.err;
    EXPECT_EQ(read.out, std::string(kData) + "\n");
    ASSERT_EQ(kelvo({"write", "5", std::string(32, '0')}).exit, 0);
  }
}

// Access bits whose inverted copies disagree: refused before any write.
TEST_F(ToolTest, RestoreOfInconsistentAccessBitsWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(start({"--card", "mf1k"}));
  ASSERT_EQ(kelvo({"dump", "-o", path("card.eml")}).exit, 0);
  std::string eml = slurp(path("card.eml"));
  eml.replace(33 * 4, 32, kData);           // block 4: data
  eml.replace(33 * 7 + 12, 8, "FF178069");  // sector 1's trailer: bits disagree
  put("card.eml", eml);
  const ToolRun restore = kelvo({"restore", "--trailers", path("card.eml")});
  EXPECT_EQ(restore.exit, 1);
  EXPECT_NE(restore.err.find("sector 1"), std::string::npos) << restore.err;
  EXPECT_EQ(kelvo({"read", "4"}).out, std::string(32, '0') + "\n") << "nothing was written";
}

// A trailer written by restore --trailers changes the sector's key; keys
// check then finds which key opens which sector.
TEST_F(ToolTest, TrailersRestoredChangeTheKeyAndKeysCheckFindsIt) {
  ASSERT_NO_FATAL_FAILURE(start({"--card", "mf1k"}));
  ASSERT_EQ(kelvo({"dump", "-o", path("card.eml")}).exit, 0);
  std::string eml = slurp(path("card.eml"));
  eml.replace(33 * 15, 12, "A0A1A2A3A4A5");  // sector 3's key A
  put("card.eml", eml);
  const ToolRun restore = kelvo({"restore", "--trailers", path("card.eml")});
  ASSERT_EQ(restore.exit, 0) << restore.err;
  put("keys.dic", "# factory, then sector 3's\nFFFFFFFFFFFF\nA0A1A2A3A4A5\n");
  const ToolRun check = kelvo({"keys", "check", "--keys", path("keys.dic")});
  EXPECT_NE(check.out.find("     3  A0A1A2A3A4A5"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("     2  FFFFFFFFFFFF"), std::string::npos) << check.out;
  EXPECT_EQ(kelvo({"read", "12"}).exit, 3) << "the factory key no longer opens sector 3";
  EXPECT_EQ(kelvo({"read", "12", "--key", "A0A1A2A3A4A5"}).exit, 0);
  // Dumped with the key file, the trailer carries the key that opened it.
  ASSERT_EQ(kelvo({"dump", "--keys", path("keys.dic"), "-o", path("again.eml")}).exit, 0);
  EXPECT_EQ(slurp(path("again.eml")).substr(33 * 15, 12), "A0A1A2A3A4A5");
}

// A dump holds the keys of its trailers: restoring it onto the card it came
// from needs no key file, and a dump serves as a key file.
TEST_F(ToolTest, ADumpsOwnKeysOpenTheCardAndADumpIsAKeyFile) {
  ASSERT_NO_FATAL_FAILURE(start({"--card", "mf1k"}));
  ASSERT_EQ(kelvo({"dump", "-o", path("card.eml")}).exit, 0);
  std::string eml = slurp(path("card.eml"));
  eml.replace(33 * 15, 12, "A0A1A2A3A4A5");  // sector 3's key A; its key B can be read, so opens nothing
  put("card.eml", eml);
  ASSERT_EQ(kelvo({"restore", "--trailers", path("card.eml")}).exit, 0);
  put("keys.dic", "FFFFFFFFFFFF\nA0A1A2A3A4A5\n");
  ASSERT_EQ(kelvo({"dump", "--keys", path("keys.dic"), "-o", path("card.mfd")}).exit, 0);
  std::string mfd = slurp(path("card.mfd"));
  for (int i = 0; i < 16; ++i) mfd[16 * 13 + i] = static_cast<char>(0x30 + i);  // block 13, in sector 3
  put("card.mfd", mfd);
  const ToolRun restore = kelvo({"restore", path("card.mfd")});
  ASSERT_EQ(restore.exit, 0) << restore.err;
  EXPECT_EQ(kelvo({"read", "13", "--key", "A0A1A2A3A4A5"}).out, "303132333435363738393A3B3C3D3E3F\n");
  const ToolRun check = kelvo({"keys", "check", "--keys", path("card.mfd")});
  EXPECT_NE(check.out.find("     3  A0A1A2A3A4A5"), std::string::npos) << check.out;
  // Proxmark3's binary key file: key A of every sector, then key B.
  std::string pm3;
  for (int i = 0; i < 32; ++i) pm3 += i == 3 ? std::string("\xA0\xA1\xA2\xA3\xA4\xA5", 6) : std::string(6, '\xFF');
  put("card-key.bin", pm3);
  const ToolRun pm3_check = kelvo({"keys", "check", "--keys", path("card-key.bin")});
  EXPECT_NE(pm3_check.out.find("     3  A0A1A2A3A4A5"), std::string::npos) << pm3_check.out << pm3_check.err;
}

// A key search tries each key once, the keys found first on the next
// sectors, and selects the card again by its serial number after each
// key that fails (no anticollision).
TEST_F(ToolTest, AKeySearchTriesEachKeyOnceAndFoundKeysFirst) {
  ASSERT_NO_FATAL_FAILURE(start({"--card", "mf1k"}));
  std::string keys;
  for (int i = 0; i < 20; ++i) keys += "0000000000" + std::string(1, "0123456789ABCDEF"[i / 16]) + "0123456789ABCDEF"[i % 16] + "\n";
  keys += "000000000005\n";  // again
  keys += "# the factory key, last\nFFFFFFFFFFFF\n";
  put("keys.dic", keys);
  const ToolRun check = kelvo({"--trace", path("trace"), "keys", "check", "--keys", path("keys.dic")});
  ASSERT_EQ(check.exit, 0) << check.err;
  const std::string trace = slurp(path("trace"));
  const auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = trace.find(what); at != std::string::npos; at = trace.find(what, at + 1)) ++n;
    return n;
  };
  // Sector 0: 21 keys as key A and as key B; sectors 1..15: the factory key at once.
  EXPECT_EQ(count("-> rf_authentication_key"), 2u * 21 + 15 * 2);
  EXPECT_EQ(count("-> rf_anticoll"), 1u);
}

// A Mifare Classic Mini (5 sectors, 320 bytes) dumps and restores; a Plus 2K
// in SL1 answers as a 1K does (SAK 08), so its image is kept whole by the
// emulator but the tool sees a 1K.
TEST_F(ToolTest, AMiniDumpsAndRestoresAndA2kImageKeepsItsSize) {
  ASSERT_NO_FATAL_FAILURE(start({"--card", "mini"}));
  EXPECT_NE(kelvo({"card"}).out.find("Mifare Classic Mini"), std::string::npos);
  ASSERT_EQ(kelvo({"dump", "-o", path("mini.bin")}).exit, 0);
  std::string bin = slurp(path("mini.bin"));
  ASSERT_EQ(bin.size(), 320u);
  bin[16 * 17] = '\x5A';  // block 17, in the last sector
  put("mini.bin", bin);
  ASSERT_EQ(kelvo({"restore", path("mini.bin")}).exit, 0);
  EXPECT_EQ(kelvo({"read", "17"}).out.substr(0, 2), "5A");
  EXPECT_EQ(kelvo({"read", "20"}).exit, 1) << "no block 20 on a Mini";

  std::string image(2048, '\0');
  image.replace(0, 5, "\x11\x22\x33\x44\x44");
  for (int s = 0; s < 32; ++s) image.replace(64 * s + 48, 16, std::string(6, '\xFF') + "\xFF\x07\x80\x69" + std::string(6, '\xFF'));
  image[16 * 127 - 1] = '\x77';  // the last data byte of sector 31
  put("plus2k.bin", image);
  ASSERT_NO_FATAL_FAILURE(start({"--image", path("plus2k.bin"), "--save", path("saved.bin")}));
  EXPECT_NE(kelvo({"card"}).out.find("Mifare Classic 1K"), std::string::npos);
  ASSERT_TRUE(emu_->stop());
  EXPECT_EQ(slurp(path("saved.bin")), image);
}

TEST_F(ToolTest, OfflineCommands) {
  const ToolRun decode = kelvo({"acl", "decode", "FF078069"});
  EXPECT_EQ(decode.exit, 0);
  EXPECT_NE(decode.out.find("block 0  C1C2C3 000  read A|B, write A|B"), std::string::npos) << decode.out;
  EXPECT_NE(decode.out.find("trailer  C1C2C3 001  key A read never write A"), std::string::npos) << decode.out;
  EXPECT_EQ(kelvo({"acl", "decode", "FF178069"}).exit, 1);
  EXPECT_EQ(kelvo({"acl", "encode", "--block0", "0", "--block1", "0", "--block2", "0", "--trailer", "1"}).out,
            "FF078069\n");
  // bin -> json -> eml -> bin, byte for byte.
  std::string bin(1024, '\0');
  for (size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<char>(i * 13 + 1);
  put("a.bin", bin);
  EXPECT_EQ(kelvo({"convert", path("a.bin"), path("b.json")}).exit, 0);
  EXPECT_EQ(kelvo({"convert", path("b.json"), path("c.eml")}).exit, 0);
  EXPECT_EQ(kelvo({"convert", path("c.eml"), path("d.bin")}).exit, 0);
  EXPECT_EQ(slurp(path("d.bin")), bin);
  // A malformed dump names its line; exit 1.
  put("bad.eml", std::string(32, '0') + "\n" + std::string(31, '0') + "\n");
  const ToolRun bad = kelvo({"convert", path("bad.eml"), path("x.bin")});
  EXPECT_EQ(bad.exit, 1);
  EXPECT_NE(bad.err.find("bad.eml:2:"), std::string::npos) << bad.err;
}

// kelvo-emu --image puts the image's card in the field, dump gives it back;
// --save writes the card at exit; "remove" on its standard input takes the
// card away.
TEST_F(ToolTest, EmulatorImagesAndFieldCommands) {
  std::string eml;
  for (int b = 0; b < 64; ++b) {
    std::string line =
        b == 0 ? "0A0B0C0D0E0804004B454C564F454D55"
               : (b % 4 == 3 ? "FFFFFFFFFFFFFF078069FFFFFFFFFFFF" : std::string(32, "0123456789ABCDEF"[b % 16]));
    eml += line + "\n";
  }
  put("image.eml", eml);
  ASSERT_NO_FATAL_FAILURE(start({"--image", path("image.eml"), "--save", path("saved.bin")}));
  const ToolRun card = kelvo({"card"});
  EXPECT_NE(card.out.find("UID:  0A0B0C0D"), std::string::npos) << card.out;
  ASSERT_EQ(kelvo({"dump", "-o", path("back.eml")}).exit, 0);
  EXPECT_EQ(slurp(path("back.eml")), eml);
  ASSERT_EQ(kelvo({"write", "1", kData}).exit, 0);

  EXPECT_EQ(emu_->command("remove"), "ok");
  EXPECT_EQ(kelvo({"card"}).exit, 2);
  EXPECT_EQ(emu_->command("insert image " + path("image.eml")), "ok");
  EXPECT_EQ(kelvo({"read", "1"}).out, std::string(32, '1') + "\n") << "the image again, as it was";
  EXPECT_EQ(emu_->command("insert tesla"), "error: unknown card kind tesla");
  ASSERT_EQ(kelvo({"write", "2", kData}).exit, 0);
  ASSERT_TRUE(emu_->stop());
  const std::string saved = slurp(path("saved.bin"));
  ASSERT_EQ(saved.size(), 1024u);
  EXPECT_EQ(saved.substr(32, 16), std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16));
}

// An Ultralight card: pages, no keys; pages 0..3 (serial number, lock and
// one-time bits) are never written back.
TEST_F(ToolTest, UltralightDumpAndRestore) {
  ASSERT_NO_FATAL_FAILURE(start({"--card", "ul"}));
  ASSERT_EQ(kelvo({"dump", "-o", path("ul.eml")}).exit, 0);
  std::string eml = slurp(path("ul.eml"));
  ASSERT_EQ(eml.size(), 16u * 9);
  eml.replace(9 * 5, 8, "CAFEF00D");
  put("ul.eml", eml);
  const ToolRun dry = kelvo({"restore", "--dry-run", path("ul.eml")});
  EXPECT_EQ(dry.out.substr(0, 16), "page 4 00000000\n") << dry.out;
  ASSERT_EQ(kelvo({"restore", path("ul.eml")}).exit, 0);
  ASSERT_EQ(kelvo({"dump", "-o", path("back.eml")}).exit, 0);
  EXPECT_EQ(slurp(path("back.eml")), eml);
}

TEST_F(ToolTest, NoCardNoReaderAndBadArgumentsHaveTheirExitStatus) {
  EXPECT_FALSE(EmulatorProcess({"--lose", "5"}).ready()) << "a chance above 1 is refused";
  ASSERT_NO_FATAL_FAILURE(start({"--card", "none"}));
  EXPECT_EQ(kelvo({"card"}).exit, 2);
  EXPECT_EQ(kelvo({"read", "300"}).exit, 1);
  EXPECT_EQ(kelvo({"read", "4", "--key", "FFFF"}).exit, 1);
  EXPECT_EQ(kelvo({"bogus"}).exit, 1);
  emu_.reset();
  const ToolRun none = kelvo({"--port", path("no-such-tty"), "info"});
  EXPECT_EQ(none.exit, 5);
  EXPECT_EQ(none.err, "kelvo: cannot open " + path("no-such-tty") + ": No such file or directory\n");
}

// --port opens that reader alone (KELVO_COM1 plays no part), info names the
// link the library opened, and list names USB readers only.
TEST_F(ToolTest, APortIsTheReaderUsedAndInfoNamesItsLink) {
  ASSERT_NO_FATAL_FAILURE(start({"--card", "mf1k"}));
  ::setenv("KELVO_COM1", "/nonexistent/kelvo-com1", 1);
  const ToolRun info = kelvo({"info"});
  EXPECT_EQ(info.exit, 0) << info.err;
  EXPECT_NE(info.out.find("transport: serial " + emu_->link() + "\n"), std::string::npos) << info.out;
  const ToolRun list = kelvo({"--json", "list"});
  EXPECT_EQ(list.exit, 0) << list.err;
  EXPECT_NE(list.out.find("\"readers\""), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find(emu_->link()), std::string::npos) << list.out;
}

// The exit status follows the reader's status, not the call that failed;
// messages name the block and how far a restore came, and never put a
// file's raw bytes on the terminal.
TEST_F(ToolTest, ExitStatusAndMessagesSayWhatFailed) {
  ASSERT_NO_FATAL_FAILURE(start({"--card", "mf1k", "--fail", "write:1:6"}));
  const ToolRun refused = kelvo({"write", "4", kData});
  EXPECT_EQ(refused.exit, 6) << "the card refused (status 6): " << refused.err;
  EXPECT_NE(refused.err.find("write block 4"), std::string::npos) << refused.err;
  const ToolRun beyond = kelvo({"read", "64"});
  EXPECT_EQ(beyond.exit, 1) << beyond.err;
  EXPECT_NE(beyond.err.find("block 64 is not on a Mifare Classic 1K"), std::string::npos) << beyond.err;
  const ToolRun not_value = kelvo({"value", "get", "5"});
  EXPECT_EQ(not_value.exit, 6) << not_value.out;
  EXPECT_NE(not_value.err.find("block 5 is not a value block"), std::string::npos) << not_value.err;
  ASSERT_EQ(kelvo({"value", "set", "5", "100"}).exit, 0);
  EXPECT_EQ(kelvo({"value", "get", "5"}).out, "100\n");

  // The third write is block 4's (block 0 is left out): key A's write fails,
  // and key B may not write while the card shows it.
  ASSERT_EQ(kelvo({"dump", "-o", path("card.eml")}).exit, 0);
  ASSERT_EQ(emu_->command("fail write:3:6"), "ok");
  const ToolRun partial = kelvo({"restore", path("card.eml")});
  EXPECT_EQ(partial.exit, 6);
  EXPECT_NE(partial.err.find("write block 4"), std::string::npos) << partial.err;
  EXPECT_NE(partial.err.find("2 blocks written and read back before it"), std::string::npos) << partial.err;

  put("escape.keys", "FFFFFFFFFFFF\n\x1b[2J\x1b]0;owned\x07\n");
  const ToolRun keys = kelvo({"keys", "check", "--keys", path("escape.keys")});
  EXPECT_EQ(keys.exit, 1);
  EXPECT_EQ(keys.err.find('\x1b'), std::string::npos) << "raw escape on the terminal";
  EXPECT_NE(keys.err.find(":2: a key is 12 hex digits: \\x1b[2J\\x1b]0;owned\\x07"), std::string::npos) << keys.err;

  const ToolRun trace = kelvo({"--trace", path("card.eml") + "/trace.log", "card"});
  EXPECT_EQ(trace.exit, 1);
  EXPECT_NE(trace.err.find("--trace"), std::string::npos) << trace.err;
}

// A line that loses 1% of the reader's bytes: the exchanges it spoils are
// tried again (--verbose says so) and the card's content comes out exact,
// and goes back exact.
TEST_F(ToolTest, WholeCardWorkThroughALossyLineIsTriedAgainAndExact) {
  ASSERT_NO_FATAL_FAILURE(start({"--card", "mf1k"}));
  ASSERT_EQ(kelvo({"dump", "-o", path("clean.bin")}).exit, 0);
  // Seed 12 loses bytes of a block read that the link cannot mend within the
  // call (the run is the same each time).
  ASSERT_NO_FATAL_FAILURE(start({"--card", "mf1k", "--lose", "0.01", "--seed", "12"}));
  const ToolRun dump = kelvo({"--verbose", "dump", "-o", path("noisy.bin")});
  ASSERT_EQ(dump.exit, 0) << dump.err;
  EXPECT_NE(dump.err.find("trying again (1 of 3)"), std::string::npos) << dump.err;
  EXPECT_EQ(slurp(path("noisy.bin")), slurp(path("clean.bin")));

  std::string content = slurp(path("noisy.bin"));
  content.replace(16 * 1, 16, std::string(16, '\x01'));
  content.replace(16 * 62, 16, std::string(16, '\x3E'));
  put("edited.bin", content);
  const ToolRun restore = kelvo({"--verbose", "restore", path("edited.bin")});
  ASSERT_EQ(restore.exit, 0) << restore.err;
  EXPECT_EQ(kelvo({"read", "1"}).out, "01010101010101010101010101010101\n");
  EXPECT_EQ(kelvo({"read", "62"}).out, "3E3E3E3E3E3E3E3E3E3E3E3E3E3E3E3E\n");
}

}  // namespace
}  // namespace kelvo::e2e
