// SPDX-License-Identifier: MIT
// re30.ini: defaults, limits and malformed files on loading; writes that
// change only their own line.
#include "demo_fixture.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/ini_file.h"
#include "demo/shell/settings.h"

namespace kelvo::demo::test {
namespace {

// Checks how re30.ini is loaded into DemoState and how single keys are written back. load() writes
// the given content to the file, runs load_settings() on the shared state and returns that state
// by reference, so a second load() overwrites what the first returned. A table of LoadCase rows
// takes this path for one field each, while the write tests go through IniFile and compare the
// whole file byte for byte.
class SettingsTest : public DemoTest {
 protected:
  DemoState& load(const QByteArray& content) {
    write_file("re30.ini", content);
    load_settings(demo_state());
    return demo_state();
  }
};

TEST_F(SettingsTest, MissingFileGivesEveryDefaultAndTheFirstWriteCreatesIt) {
  load_settings(demo_state());
  const DemoState& s = demo_state();
  EXPECT_EQ(s.settings_path, path("re30.ini"));
  EXPECT_EQ(s.port, 0);
  EXPECT_EQ(s.baud, 115200);
  EXPECT_EQ(s.led_control, 1);
  EXPECT_EQ(s.time_choice, 1);
  EXPECT_EQ(s.brightness, 15);
  EXPECT_EQ(s.card_type, 0);
  EXPECT_EQ(s.auth_mode, 0);
  EXPECT_EQ(s.sam_card_kind, 2);
  store_setting("LED", "bright", 7);
  // Only the stored key is in the file; the defaults loaded before are not written out.
  EXPECT_EQ(read_file("re30.ini"), "[LED]\nbright=7\n");
}

struct LoadCase {
  const char* content;
  // A pointer to member lets one test body check a different field in each row.
  int DemoState::*field;
  int expected;
};

// GoogleTest finds this by argument type and prints the row with it; percent-encoding keeps line
// ends and bytes such as \xff out of the test output.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << QByteArray(c.content).toPercentEncoding().constData(); }

class LoadTable : public SettingsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTable, LoadsTheValueWithinItsLimits) {
  const LoadCase& c = GetParam();
  EXPECT_EQ(load(c.content).*c.field, c.expected) << c.content;
}

// Values out of range give the default and are not clamped: bright=-3 loads 15, not 0. A number
// with a tail keeps its leading digits, so "12 lux" loads 12.
INSTANTIATE_TEST_SUITE_P(
    Values, LoadTable,
    ::testing::Values(
        LoadCase{"[LED]\nbright=40\n", &DemoState::brightness, 15},
        LoadCase{"[LED]\nbright=-3\n", &DemoState::brightness, 15},
        LoadCase{"[LED]\nbright=9\n", &DemoState::brightness, 9},
        LoadCase{"[LED]\ncontrol=7\n", &DemoState::led_control, 1},
        LoadCase{"[LED]\ncontrol=0\n", &DemoState::led_control, 0},
        LoadCase{"[LED]\ntimectl=0\n", &DemoState::time_choice, 0},
        LoadCase{"[SAM]\ncardtype=9\n", &DemoState::sam_card_kind, 2},
        LoadCase{"[SAM]\ncardtype=1\n", &DemoState::sam_card_kind, 1},
        LoadCase{"[PARA]\ncardtype=9\n", &DemoState::card_type, 0},
        LoadCase{"[PARA]\ncardtype=4\n", &DemoState::card_type, 4},
        LoadCase{"[PARA]\nauthmode=3\n", &DemoState::auth_mode, 0},
        LoadCase{"[PARA]\nauthmode=1\n", &DemoState::auth_mode, 1},
        LoadCase{"[COM]\nbaund=9600\n", &DemoState::baud, 9600},
        // garbage: not a number, a number with a tail, too large, no '='
        LoadCase{"[COM]\nbaund=fast\n", &DemoState::baud, 115200},
        LoadCase{"[LED]\nbright = 12 lux\n", &DemoState::brightness, 12},
        LoadCase{"[LED]\nbright=99999999999\n", &DemoState::brightness, 15},
        LoadCase{"[LED]\nbright\n[\n=5\n\x01\xff\n", &DemoState::brightness, 15},
        // a key of another section does not count
        LoadCase{"[COM]\nbright=3\n", &DemoState::brightness, 15},
        // a section twice: its first line of the key counts
        LoadCase{"[LED]\ncontrol=1\n[PARA]\n[LED]\nbright=3\n[LED]\nbright=9\n", &DemoState::brightness, 3},
        // CR LF line ends, other letter case
        LoadCase{"[led]\r\nBRIGHT=4\r\n", &DemoState::brightness, 4}));

TEST_F(SettingsTest, PortOutsideItsChoicesLoadsUsb) {
  EXPECT_EQ(load("[COM]\nport=25\n").port, 0);
  // -1 is kept as it is, while 25 falls back to 0.
  EXPECT_EQ(load("[COM]\nport=-1\n").port, -1);
  EXPECT_EQ(load("[COM]\nport=20\n").port, 20);
}

TEST_F(SettingsTest, WriteReplacesOnlyTheKeysLineAndKeepsEveryOtherByte) {
  const QByteArray before =
      "; kept as it is\r\n"
      "[COM]\r\nport=3\r\n  baund = 9600  \r\n\r\n"
      "[LED]\r\nbright=2\r\nother=x\r\n"
      "[LED]\r\nbright=11\r\n";
  write_file("re30.ini", before);
  IniFile ini(path("re30.ini"));
  ASSERT_TRUE(ini.write("COM", "baund", "115200"));
  ASSERT_TRUE(ini.write("LED", "bright", "5"));
  QByteArray expected = before;
  // The key's line is written anew as key=value, so its spaces go, but its CR LF stays.
  expected.replace("  baund = 9600  ", "baund=115200");
  // Only the first [LED] section changes; bright=11 in the second does not match and must survive.
  expected.replace("bright=2\r\n", "bright=5\r\n");
  EXPECT_EQ(read_file("re30.ini"), expected);
  EXPECT_EQ(ini.read_int("LED", "bright", -1), 5);
}

TEST_F(SettingsTest, WriteAddsAMissingKeyToItsSectionAndAMissingSectionAtTheEnd) {
  write_file("re30.ini", "[COM]\nport=1\n\n[LED]\nbright=2");
  IniFile ini(path("re30.ini"));
  ASSERT_TRUE(ini.write("COM", "baund", "9600"));
  ASSERT_TRUE(ini.write("PARA", "cardtype", "2"));
  // The new key goes after the section's last line, before the blank one. The old last line had no
  // line end and gets one, so that [PARA] starts on its own line.
  EXPECT_EQ(read_file("re30.ini"), "[COM]\nport=1\nbaund=9600\n\n[LED]\nbright=2\n[PARA]\ncardtype=2\n");
}

}  // namespace
}  // namespace kelvo::demo::test
