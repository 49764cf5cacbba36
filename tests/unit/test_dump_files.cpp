// SPDX-License-Identifier: MIT
// Card dump files and key files: the formats convert into each other byte
// for byte, and a malformed file is refused with its line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "formats/access_text.h"
#include "formats/dump_files.h"

namespace kelvo::formats {
namespace {

namespace fs = std::filesystem;

class DumpFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kelvo-dumps-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }
  static Dump sample(CardKind kind) {
    Dump d;
    d.kind = kind;
    for (int i = 0; i < memory_size(kind); ++i) d.bytes.push_back(static_cast<uint8_t>(i * 7 + 3));
    if (is_classic(kind)) {
      for (int s = 0; s < sector_count(kind); ++s) {
        uint8_t* t = d.bytes.data() + 16 * trailer_block(s);
        const uint8_t factory[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xFF, 0x07,
                                     0x80, 0x69, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
        std::copy(factory, factory + 16, t);
      }
      d.keys[3].a = Key{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
      d.card = CardIdentity{{0x78, 0x56, 0x34, 0x12}, 0x0004, 0x08};
    }
    return d;
  }
  fs::path dir_;
};

TEST_F(DumpFiles, EveryFormatRoundTripsByteForByte) {
  for (CardKind kind : {CardKind::classic_1k, CardKind::classic_4k, CardKind::ultralight, CardKind::light}) {
    const Dump original = sample(kind);
    std::string from = path("a.bin");
    ASSERT_FALSE(write_dump(from, original, DumpFormat::bin));
    for (const char* name : {"b.json", "c.eml", "d.mfd", "e.json"}) {
      auto read = read_dump(from);
      ASSERT_TRUE(std::holds_alternative<Dump>(read)) << std::get<FileError>(read).text();
      ASSERT_FALSE(write_dump(path(name), std::get<Dump>(read), *format_for(name)));
      from = path(name);
    }
    auto back = read_dump(from);
    ASSERT_TRUE(std::holds_alternative<Dump>(back));
    EXPECT_EQ(std::get<Dump>(back).kind, kind);
    EXPECT_EQ(std::get<Dump>(back).bytes, original.bytes) << kind_name(kind);
  }
}

TEST_F(DumpFiles, JsonKeepsTheCardKeysAndUnreadableSectors) {
  Dump d = sample(CardKind::classic_1k);
  d.unreadable = {5, 9};
  ASSERT_FALSE(write_dump(path("d.json"), d, DumpFormat::json));
  const Dump back = std::get<Dump>(read_dump(path("d.json")));
  ASSERT_TRUE(back.card);
  EXPECT_EQ(back.card->uid, d.card->uid);
  EXPECT_EQ(back.card->atqa, 0x0004);
  EXPECT_EQ(back.card->sak, 0x08);
  EXPECT_EQ(back.keys.at(3).a, d.keys.at(3).a);
  EXPECT_EQ(back.unreadable, d.unreadable);
  const std::string text = dump_text(d, DumpFormat::json);
  EXPECT_NE(text.find("\"FileType\": \"mfc v2\""), std::string::npos);
  EXPECT_NE(text.find("\"AccessConditions\": \"FF078069\""), std::string::npos);
  EXPECT_NE(text.find("key B read A write A"), std::string::npos);
}

TEST_F(DumpFiles, MalformedFilesNameTheLineAndWhatIsWrong) {
  const std::string block(32, '0');
  std::string eml;
  for (int i = 0; i < 64; ++i) eml += block + "\n";
  std::string short_line = eml, bad_hex = eml, too_few = eml.substr(0, 33 * 63);
  short_line.replace(33 * 5, 32, std::string(30, '0') + "  ");
  bad_hex.replace(33 * 7 + 4, 1, "g");
  const struct {
    const char* name;
    std::string content;
    int line;
    const char* what;
  } cases[] = {
      {"short.eml", short_line, 6, "32 hex digits"},
      {"hex.eml", bad_hex, 8, "not hex"},
      {"few.eml", too_few, 0, "63 lines"},
      {"odd.bin", std::string(1000, '\0'), 0, "1000 bytes"},
      {"broken.json", "{\n  \"blocks\": {\n    \"0\": \"00\",\n  ]\n}\n", 4, "not JSON"},
      {"missing.json", "{\"blocks\": {\"0\": \"" + block + "\", \"2\": \"" + block + "\"}}", 0, "blocks"},
      {"name.txt", "x", 0, "unknown dump format"},
  };
  for (const auto& c : cases) {
    auto r = read_dump(write(c.name, c.content));
    ASSERT_TRUE(std::holds_alternative<FileError>(r)) << c.name;
    const FileError& e = std::get<FileError>(r);
    EXPECT_EQ(e.line, c.line) << c.name << ": " << e.text();
    EXPECT_NE(e.text().find(c.what), std::string::npos) << e.text();
    EXPECT_EQ(e.text().rfind(path(c.name), 0), 0u) << e.text();
  }
}

TEST_F(DumpFiles, KeyFilesTakeCommentsAndBlankLinesAndRefuseABadKey) {
  auto keys = read_keys(write("k.dic", "# keys\nFFFFFFFFFFFF\n\n  a0a1a2a3a4a5  # MAD key A\r\n"));
  ASSERT_TRUE(std::holds_alternative<std::vector<Key>>(keys));
  EXPECT_EQ(std::get<std::vector<Key>>(keys),
            (std::vector<Key>{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}}));
  for (const auto& [content, line] : {std::pair{"FFFFFFFFFFFF\nFFFFFFFFFF\n", 2}, std::pair{"\n\nFFFFFFFFFFFG\n", 3}}) {
    auto bad = read_keys(write("bad.keys", content));
    ASSERT_TRUE(std::holds_alternative<FileError>(bad));
    EXPECT_EQ(std::get<FileError>(bad).line, line);
  }
  EXPECT_TRUE(std::holds_alternative<FileError>(read_keys(write("empty.keys", "# none\n"))));
}

TEST(AccessText, DecodesTheFactoryBitsEncodesEveryConditionAndRefusesDisagreeingCopies) {
  const uint8_t factory[3] = {0xFF, 0x07, 0x80};
  EXPECT_EQ(decode_access(factory), (Conditions{0, 0, 0, 1}));
  EXPECT_EQ(data_condition_text(0), "read A|B, write A|B, increment A|B, decrement/transfer/restore A|B");
  EXPECT_EQ(trailer_condition_text(1), "key A read never write A, access bits read A write A, key B read A write A");
  EXPECT_EQ(data_condition_text(6), "read A|B, write B, increment B, decrement/transfer/restore A|B");
  EXPECT_EQ(trailer_condition_text(3),
            "key A read never write B, access bits read A|B write B, key B read never write B");
  for (int c = 0; c < 8; ++c) {
    const Conditions want{c, (c + 1) % 8, (c + 5) % 8, 7 - c};
    const auto bytes = encode_access(want);
    EXPECT_EQ(decode_access(bytes.data()), want) << c;
  }
  const uint8_t flipped[3] = {0xFF, 0x17, 0x80};
  EXPECT_EQ(decode_access(flipped), std::nullopt);
  EXPECT_TRUE(key_b_readable(1));
  EXPECT_FALSE(key_b_readable(3));
}

}  // namespace
}  // namespace kelvo::formats
