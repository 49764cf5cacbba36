// SPDX-License-Identifier: MIT
// The device page against kelvo-emu through the real library.
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QRadioButton>

#include <functional>

#include "demo_fixture.h"
#include "kelvo_L.h"
#include "demo/pages/device_page.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/main_frame.h"
#include "demo/shell/messages.h"
#include "demo/shell/up_down.h"
#include "demo/shell/view.h"

namespace kelvo::demo::test {
namespace {

using Id = DevicePage::Control;

// Each test starts with an open reader and a freshly built page, so assertions on versions, port
// and clock compare the page with what the emulated reader holds.
class DevicePageTest : public DemoTest {
 protected:
  // The reader is opened before the page is built because the page shows the reader's versions
  // from creation. If opening fails, SetUp returns early with page_ still null and the test body
  // does not run.
  void SetUp() override {
    DemoTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(open_reader());
    page_ = std::make_unique<DevicePage>(host_);
  }
  // The page was built on host_, so it goes before the base class tears its part down. reset() on
  // a null page_ is harmless after a failed SetUp.
  void TearDown() override {
    page_.reset();
    DemoTest::TearDown();
  }
  QLineEdit* edit(Id id) { return page_->edit(id); }
  // Returns the first seven bytes the library fills in, two decimal digits to a byte: 0 is the
  // year, 2 the month, 3 the day, 4 the hour and 5 the minute. A failed read is recorded but does
  // not stop the test.
  std::array<uint8_t, 7> reader_clock() {
    uint8_t c[8] = {};
    EXPECT_EQ(rf_gettime(demo_state().reader(), c), 0);
    return {c[0], c[1], c[2], c[3], c[4], c[5], c[6]};
  }
  // Fills six consecutive controls counted from Id::year, so the enum order must match the
  // parameter order. The texts go in unchecked, and the reader's clock stays as it is until
  // refresh_display().
  void set_clock(const char* yy, const char* mo, const char* dd, const char* hh, const char* mi, const char* ss) {
    const char* v[6] = {yy, mo, dd, hh, mi, ss};
    for (int i = 0; i < 6; ++i) edit(nth(Id::year, i))->setText(v[i]);
  }
  std::unique_ptr<DevicePage> page_;
};

TEST_F(DevicePageTest, CreationShowsVersionsAndStartsInReaderControl) {
  EXPECT_EQ(edit(Id::software_version)->text(), "QDX##DRVSFT-V1.0L");
  EXPECT_EQ(edit(Id::hardware_version)->text(), "KV-R30 USB V3.20");
  EXPECT_EQ(edit(Id::beep_time)->text(), "30");
  EXPECT_TRUE(qobject_cast<QRadioButton*>(page_->control(Id::reader_control))->isChecked());
  EXPECT_TRUE(qobject_cast<QRadioButton*>(page_->control(Id::show_time))->isChecked());
  EXPECT_FALSE(edit(Id::content)->isEnabled());
  EXPECT_TRUE(edit(Id::year)->isEnabled());
  EXPECT_EQ(edit(Id::brightness)->text(), "15");
  EXPECT_EQ(page_->combo(Id::port)->currentIndex(), 0);
  EXPECT_FALSE(page_->combo(Id::baud)->isEnabled());  // USB: no baud rate
  // Index 0 is the USB entry. Going to another port and back checks that the baud box follows the
  // selection both ways, not just at creation.
  page_->combo(Id::port)->setCurrentIndex(3);
  EXPECT_TRUE(page_->combo(Id::baud)->isEnabled());
  page_->combo(Id::port)->setCurrentIndex(0);
  EXPECT_FALSE(page_->combo(Id::baud)->isEnabled());
}

TEST_F(DevicePageTest, BeepTimeMustBeWithin0To255) {
  // Both refused values would look valid if cut to one byte first: 256 becomes 0 and 99999 becomes
  // 159. An empty field is accepted without a message.
  const struct {
    const char* text;
    bool refused;
  } cases[] = {{"256", true}, {"99999", true}, {"255", false}, {"0", false}, {"", false}};
  for (const auto& c : cases) {
    prompter_.messages.clear();
    edit(Id::beep_time)->setText(c.text);
    page_->beep();
    EXPECT_EQ(prompter_.message_texts(), c.refused ? QStringList{"鸣响时间必须在0到255之间!"} : QStringList{}) << c.text;
  }
}

TEST_F(DevicePageTest, PortOutputTakesExactlyTwoHexCharactersAndPortInputShowsThem) {
  edit(Id::io_data)->setText("5");
  page_->port_output();
  EXPECT_EQ(prompter_.message_texts(), QStringList{"数据输入无效,请输入两个字符的数据!"});
  edit(Id::io_data)->setText("0F");  // lower case on entry
  EXPECT_EQ(edit(Id::io_data)->text(), "0f");
  page_->port_output();
  EXPECT_EQ(host_.status(), "设置端口成功!");
  uint8_t port = 0;
  // Asks the library directly, so the value is confirmed at the reader and not just in the page's
  // status text.
  ASSERT_EQ(rf_getport(demo_state().reader(), &port), 0);
  EXPECT_EQ(port, 0x0F);
  // Emptied first, so the text that follows can only come from port_input(). The value is shown
  // without a leading zero: 0x0F gives "f".
  edit(Id::io_data)->clear();
  page_->port_input();
  EXPECT_EQ(edit(Id::io_data)->text(), "f");
  EXPECT_EQ(host_.status(), "读取端口成功!");
  // With everything selected, an accepted insert would replace the old text; a refused one must
  // also leave the selected "f" in place.
  edit(Id::io_data)->selectAll();
  edit(Id::io_data)->insert("xy");  // not hex: never gets in
  EXPECT_EQ(edit(Id::io_data)->text(), "f");
}

TEST_F(DevicePageTest, ComputerControlSendsSixteenHexCharactersOrZeros) {
  qobject_cast<QRadioButton*>(page_->control(Id::pc_control))->click();
  EXPECT_EQ(demo_state().led_control, 0);
  EXPECT_TRUE(edit(Id::content)->isEnabled());
  EXPECT_FALSE(edit(Id::year)->isEnabled());
  edit(Id::content)->setText("0123");
  page_->refresh_display();
  EXPECT_EQ(prompter_.message_texts(), QStringList{"必须输入16个16进制字符!"});
  // Empty content is the one exception to the sixteen-character rule: it is accepted, and the
  // field stays empty afterwards.
  edit(Id::content)->clear();
  page_->refresh_display();
  EXPECT_EQ(host_.status(), "设置成功!");
  EXPECT_EQ(edit(Id::content)->text(), "");
  EXPECT_EQ(read_file("re30.ini"), "[LED]\ncontrol=0\n");
}

TEST_F(DevicePageTest, ReaderControlChecksTheClockRangesOnly) {
  // 2024 is a leap year, so the 29th of February is a clock the reader accepts.
  set_clock("24", "02", "29", "12", "34", "56");
  page_->refresh_display();
  EXPECT_EQ(host_.status(), "设置成功!");
  const auto set = reader_clock();
  EXPECT_EQ(set[0], 0x24);
  EXPECT_EQ(set[2], 0x02);
  EXPECT_EQ(set[3], 0x29);
  EXPECT_EQ(set[4], 0x12);
  EXPECT_EQ(set[5], 0x34);
  EXPECT_EQ(read_file("re30.ini"), "[LED]\ncontrol=1\ntimectl=1\n");

  // Day 30 in February passes the page's ranges and goes to the reader,
  // which refuses it: a refused clock shows nothing.
  set_clock("24", "02", "30", "12", "34", "56");
  page_->refresh_display();
  EXPECT_EQ(host_.status(), "设置成功!");
  // Month 13 fails the page's own range check, unlike the 30th of February. The reader's day
  // therefore remains 0x29 from the first setting.
  set_clock("24", "13", "01", "12", "00", "00");
  page_->refresh_display();
  EXPECT_EQ(host_.status(), "设置失败!");
  EXPECT_EQ(reader_clock()[3], 0x29);  // no clock sent
}

TEST_F(DevicePageTest, TypingInAClockFieldPausesTheTickerUntilRefreshDisplay) {
  EXPECT_FALSE(page_->ticker_paused());
  edit(Id::month)->setFocus();
  edit(Id::month)->clear();
  type_text(edit(Id::month), "1");
  EXPECT_TRUE(page_->ticker_paused());
  // All six fields get valid values, so the ticker is seen to resume after a refresh that passes
  // the range checks.
  set_clock("24", "01", "01", "00", "00", "00");
  page_->refresh_display();
  EXPECT_FALSE(page_->ticker_paused());
}

// The once-a-second refresh touches only the clock fields, and not the one
// the user is in: carets and selections elsewhere stay where they were.
TEST_F(DevicePageTest, ClockRefreshLeavesWhatTheUserIsEditingAlone) {
  edit(Id::beep_time)->setText("123");
  // Rewriting the field with setText() would move the caret to the end, so a caret still at 1
  // shows the field was not touched. The selection in the day field serves the same purpose.
  edit(Id::beep_time)->setCursorPosition(1);
  edit(Id::day)->setText("07");
  edit(Id::day)->setFocus();
  edit(Id::day)->setSelection(0, 1);
  MessageEvent refresh(refresh_window_message());
  // sendEvent() delivers the message synchronously, so the results can be checked at once without
  // waiting for the timer.
  QCoreApplication::sendEvent(page_.get(), &refresh);
  EXPECT_EQ(edit(Id::beep_time)->cursorPosition(), 1);
  EXPECT_EQ(edit(Id::beep_time)->text(), "123");
  EXPECT_EQ(edit(Id::day)->text(), "07");
  EXPECT_EQ(edit(Id::day)->selectedText(), "0");
  EXPECT_EQ(edit(Id::second)->text().size(), 2);  // the other clock fields do follow the clock
}

// With the reader gone, every device command says so in the status bar.
TEST_F(DevicePageTest, AReaderGoneSaysCommunicationFailed) {
  // The clock must be valid, or refresh_display() would stop at the range check and report that
  // instead of the lost reader.
  set_clock("24", "01", "01", "00", "00", "00");
  emu_->stop();
  // Computer control comes last because it switches the mode that refresh_display() acts on.
  const std::function<void()> commands[] = {
      [this] { page_->beep(); },
      [this] { qobject_cast<QRadioButton*>(page_->control(Id::show_date))->click(); },
      [this] { page_->refresh_display(); },
      [this] { page_->brightness_control()->step(-1); },
      [this] { qobject_cast<QRadioButton*>(page_->control(Id::pc_control))->click(); },
  };
  for (const auto& command : commands) {
    // A success text goes in before each command, so the failure text must come from that command
    // and not from the one before.
    host_.statuses << "通信成功!";
    command();
    EXPECT_EQ(host_.status(), "通信失败!");
  }
}

TEST_F(DevicePageTest, BrightnessStepsStayWithinRangeAndAreStored) {
  UpDownControl* bright = page_->brightness_control();
  // The position already stands at the upper limit of 15, so a step up changes nothing.
  bright->step(+1);
  EXPECT_EQ(bright->position(), 15);
  bright->step(-1);
  EXPECT_EQ(bright->position(), 14);
  EXPECT_EQ(edit(Id::brightness)->text(), "14");
  EXPECT_EQ(demo_state().brightness, 14);
  EXPECT_EQ(read_file("re30.ini"), "[LED]\nbright=14\n");
}

TEST_F(DevicePageTest, CardTypeIsStoredAndAppliedToTheMenu) {
  qobject_cast<QRadioButton*>(page_->control(Id::card_ultralight))->click();  // Ultralight
  EXPECT_EQ(demo_state().card_type, kCardUltralight);
  // The whole list is compared, so the card type must be applied exactly once per click.
  EXPECT_EQ(host_.applied_card_types, std::vector<int>{kCardUltralight});
  EXPECT_EQ(read_file("re30.ini"), "[PARA]\ncardtype=1\n");
}

TEST_F(DevicePageTest, ConnectFromThePageStoresPortAndBaudChoices) {
  page_->combo(Id::port)->setCurrentIndex(5);
  page_->combo(Id::baud)->setCurrentIndex(0);
  page_->connect_from_page();
  EXPECT_EQ(host_.status(), "通信成功!");
  // The port is stored as its list index, 5, but the baud rate as its value: index 0 becomes 9600.
  EXPECT_EQ(read_file("re30.ini"), "[COM]\nport=5\nbaund=9600\n");
  EXPECT_EQ(edit(Id::hardware_version)->text(), "KV-R30 USB V3.20");
  page_->disconnect_from_page();
  EXPECT_EQ(host_.status(), "断开连接!");
}

// Uses the plain base fixture because the main frame makes its own connection and page; only the
// emulator has to be running beforehand.
class DevicePageInFrameTest : public DemoTest {};

TEST_F(DevicePageInFrameTest, CardTypeRadioGraysTheMenuAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start_emulator());
  CMainFrame frame;
  // The startup connection must be finished before the device page is opened by command.
  frame.view()->connection().wait_startup();
  frame.view()->run_command(kCmdDevicePage);
  auto* page = qobject_cast<DevicePage*>(frame.view()->page(Slot::device));
  ASSERT_TRUE(page);
  // The two card types gray different entries: Token disables the value page but leaves the key
  // page, while Ultralight disables the key page.
  qobject_cast<QRadioButton*>(page->control(Id::card_token))->click();  // Token
  EXPECT_FALSE(frame.action(kCmdValuePage)->isEnabled());
  EXPECT_TRUE(frame.action(kCmdKeyPage)->isEnabled());
  qobject_cast<QRadioButton*>(page->control(Id::card_ultralight))->click();  // Ultralight
  EXPECT_FALSE(frame.action(kCmdKeyPage)->isEnabled());
  EXPECT_NE(frame.view()->page(Slot::device), nullptr);  // the page stays
}

}  // namespace
}  // namespace kelvo::demo::test
