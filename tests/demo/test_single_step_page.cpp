// SPDX-License-Identifier: MIT
// The single-step page and its two dialogs against kelvo-emu through the
// real library.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTreeWidget>

#include "demo_fixture.h"
#include "kelvo_L.h"
#include "demo/pages/command_param_dialog.h"
#include "demo/pages/key_number_dialog.h"
#include "demo/pages/single_step_page.h"
#include "demo/pages/single_step_settings.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/up_down.h"

namespace kelvo::demo::test {
namespace {

using Id = SingleStepPage::Control;

// Calls the page's command methods directly and reads its log back. Column 1 of a log row holds
// the call as text, column 2 the result, and row 0 is the newest, so a check right after a command
// looks at row 0.
class SingleStepTest : public DemoTest {
 protected:
  // The single-step settings are shared by the process and outlive a page, so they are reset
  // before and after a test. A request mode left over from one test would change the calls logged
  // in the next.
  void SetUp() override {
    DemoTest::SetUp();
    reset_single_step_settings();
  }
  void TearDown() override {
    page_.reset();
    reset_single_step_settings();
    DemoTest::TearDown();
  }
  // The card type must be in demo_state() before the page is built, because the constructor gets
  // only host_ and takes its ranges and enabled fields from that state. Each call gives a fresh
  // page with an empty log.
  void make_page(int card_type) {
    demo_state().card_type = card_type;
    page_ = std::make_unique<SingleStepPage>(host_);
  }
  // A failed ASSERT leaves just the function it stands in, so callers of this and of open_sector()
  // need their own ASSERT_NO_FATAL_FAILURE to stop as well.
  void open(const char* card, int card_type) {
    ASSERT_NO_FATAL_FAILURE(open_reader({"--card", card}));
    make_page(card_type);
  }
  QLineEdit* edit(Id id) { return page_->edit(id); }
  void set_block(int sector, int block) {
    edit(Id::sector)->setText(QString::number(sector));
    edit(Id::block)->setText(QString::number(block));
  }
  // Request, Anticoll, Select and Authen. (key A of key set 0, in the reader).
  void open_sector() {
    // The card takes an authentication only after it has been selected, so the order is fixed. The
    // sector field must be set beforehand. A failure of an earlier step surfaces in the last one,
    // the only one checked.
    page_->request();
    page_->anticoll();
    page_->select();
    page_->authenticate();
    ASSERT_EQ(page_->log_text(0, 2), "成功") << page_->log_text(0, 1).toStdString();
  }
  QString h() const { return QString::asprintf("0x%08X", static_cast<uint32_t>(demo_state().reader())); }
  // Runs from the top row down, so an expected list is written newest call first.
  QStringList calls() const {
    QStringList out;
    for (int r = 0; r < page_->log_rows(); ++r) out << page_->log_text(r, 1);
    return out;
  }
  std::unique_ptr<SingleStepPage> page_;
};

// Small sectors give sector * 4 + block, so 31/3 is 127. On the 4K card sectors from 32 up hold 16
// blocks and start at 128: 33/5 is 128 + 16 + 5 = 149. The other three card types ignore the
// sector, so 9/7 is just 7.
TEST_F(SingleStepTest, BlockAddressFollowsTheCardType) {
  const struct {
    int card_type, sector, block;
    uint32_t address;
  } cases[] = {{kCardM1, 2, 1, 9},    {kCardM1, 15, 3, 63},  {kCard4K, 31, 3, 127},      {kCard4K, 32, 0, 128},
               {kCard4K, 33, 5, 149}, {kCard4K, 39, 15, 255}, {kCardUltralight, 9, 7, 7}, {kCardML, 3, 4, 4},
               {kCardToken, 3, 2, 2}};
  for (const auto& c : cases) {
    make_page(c.card_type);
    set_block(c.sector, c.block);
    page_->restore();  // reads the fields; no reader, the call fails
    EXPECT_EQ(page_->block_address(), c.address) << c.card_type << " " << c.sector << " " << c.block;
    EXPECT_EQ(page_->log_text(0, 1), QString::asprintf("rf_restore(%s,0x%02X)", qPrintable(h()), c.address));
  }
}

TEST_F(SingleStepTest, RangesAndControlsByCardType) {
  const struct {
    int card_type, block_high, sector_high;
    bool sector_enabled;
  } cases[] = {{kCardM1, 3, 15, true}, {kCard4K, 15, 39, true}, {kCardUltralight, 15, -1, false},
               {kCardML, 15, -1, false}, {kCardToken, 15, -1, false}};
  for (const auto& c : cases) {
    make_page(c.card_type);
    EXPECT_EQ(page_->updown(Id::block_arrows)->high(), c.block_high);
    EXPECT_EQ(edit(Id::block)->text(), "0");
    EXPECT_EQ(edit(Id::sector)->isEnabled(), c.sector_enabled);
    if (c.sector_enabled) {
      EXPECT_EQ(page_->updown(Id::sector_arrows)->high(), c.sector_high);
      EXPECT_EQ(edit(Id::sector)->text(), "1");
      page_->updown(Id::sector_arrows)->step(+1);
      // Puts the arrows at the high end, 15 or 39, so that one more step has to wrap.
      page_->updown(Id::sector_arrows)->set_position(c.sector_high);
      page_->updown(Id::sector_arrows)->step(+1);
      EXPECT_EQ(edit(Id::sector)->text(), "0");  // wraps
    }
  }
  EXPECT_TRUE(page_->radio(Id::hex)->isChecked());
  EXPECT_TRUE(edit(Id::hex_data)->isEnabled());
  EXPECT_FALSE(edit(Id::ascii_data)->isEnabled());
  page_->radio(Id::ascii)->click();
  EXPECT_FALSE(edit(Id::hex_data)->isEnabled());
  EXPECT_TRUE(edit(Id::ascii_data)->isEnabled());
  EXPECT_EQ(page_->log()->headerItem()->text(0), "执行状态");
  EXPECT_EQ(page_->log()->headerItem()->text(1), "当前执行的过程");
  EXPECT_EQ(page_->log()->headerItem()->text(2), "返回值");
  EXPECT_EQ(page_->log()->columnWidth(1), 350);
}

TEST_F(SingleStepTest, MainPathLogsEveryCallNewestFirstAndDoubleClickClears) {
  ASSERT_NO_FATAL_FAILURE(open("mf1k", kCardM1));
  set_block(2, 1);
  page_->read_block();  // not authenticated yet
  // A failed call is logged too, with image 3 where a success has image 2. The hex field was empty
  // at this point, which is why the oldest row expected below ends right after the comma.
  EXPECT_EQ(page_->log_text(0, 2), "失败");
  EXPECT_EQ(page_->log_image(0), 3);
  ASSERT_NO_FATAL_FAILURE(open_sector());
  edit(Id::hex_data)->setText("00112233445566778899AABBCCDDEEFF");
  page_->write_block();
  edit(Id::hex_data)->clear();
  page_->read_block();
  EXPECT_EQ(edit(Id::hex_data)->text().toUpper(), "00112233445566778899AABBCCDDEEFF");
  page_->halt();
  page_->reset_reader();
  const QString data = edit(Id::hex_data)->text();
  const QStringList expected = {
      "rf_reset(" + h() + ",10)",
      "rf_halt(" + h() + ")",
      "rf_read_hex(" + h() + ",0x09," + data + ")",
      "rf_write_hex(" + h() + ",0x09,00112233445566778899AABBCCDDEEFF)",
      "rf_authentication(" + h() + ",0x00,0x02)",
      "rf_select(" + h() + ",0x12345678,0x08)",
      "rf_anticoll(" + h() + ",0x00,0x12345678)",
      "rf_request(" + h() + ",0x01,0x0004)",
      "rf_read_hex(" + h() + ",0x09,)",
  };
  EXPECT_EQ(calls(), expected);
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(page_->log_text(r, 2), "成功") << r;
    EXPECT_EQ(page_->log_image(r), 2) << r;
    EXPECT_EQ(page_->log_text(r, 0), "");
  }
  // The card is checked as well, since a write and a read that both went to the same wrong block
  // would still agree with each other.
  EXPECT_EQ(card_read(9), bytes("00112233445566778899aabbccddeeff"));

  // A tree widget gets its mouse events through its viewport, so the double click is sent there
  // and not to the widget itself.
  QWidget* viewport = page_->log()->viewport();
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), viewport->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &dbl);
  EXPECT_EQ(page_->log_rows(), 0);
}

TEST_F(SingleStepTest, AsciiWriteAndReadAndTheSettingsOfTheRequest) {
  ASSERT_NO_FATAL_FAILURE(open("mf1k", kCardM1));
  single_step_settings().request_command = 1;
  single_step_settings().request_mode = 0;
  page_->request();
  EXPECT_EQ(page_->log_text(0, 1), "rf_request_std(" + h() + ",0x00,0x0004)");
  page_->halt();
  // A halted card does not answer a request in idle mode, so the mode goes back to 1, all cards,
  // before open_sector() requests it again.
  single_step_settings().request_mode = 1;
  ASSERT_NO_FATAL_FAILURE(open_sector());
  page_->radio(Id::ascii)->click();
  edit(Id::ascii_data)->setText("abc123");
  set_block(1, 2);
  page_->write_block();
  EXPECT_EQ(page_->log_text(0, 1), "rf_write(" + h() + ",0x06,abc123)");
  edit(Id::ascii_data)->clear();
  page_->read_block();
  EXPECT_EQ(edit(Id::ascii_data)->text(), "abc123");
  EXPECT_EQ(page_->log_text(0, 1), "rf_read(" + h() + ",0x06,abc123)");
  // The six characters are padded with ten zero bytes to a full block, and the text read back
  // stops before the padding.
  EXPECT_EQ(card_read(6), QByteArray("abc123") + QByteArray(10, '\0'));
}

// Two layers refuse here. The page stops empty data with a prompt and logs nothing, whereas four
// hex digits pass the page, reach the library and come back as a logged failure.
TEST_F(SingleStepTest, WriteRefusesEmptyDataAndTheLibraryRefusesShortHex) {
  ASSERT_NO_FATAL_FAILURE(open("mf1k", kCardM1));
  ASSERT_NO_FATAL_FAILURE(open_sector());
  const int rows = page_->log_rows();
  page_->write_block();
  page_->radio(Id::ascii)->click();
  page_->write_block();
  EXPECT_EQ(prompter_.message_texts(), (QStringList{"请输入32位16进制数", "请输入数据"}));
  EXPECT_EQ(prompter_.messages[0].caption, "提示");
  EXPECT_EQ(page_->log_rows(), rows);
  page_->radio(Id::hex)->click();
  edit(Id::hex_data)->setText("0011");
  page_->write_block();
  EXPECT_EQ(page_->log_text(0, 2), "失败");
  EXPECT_EQ(card_read(4), QByteArray(16, '\0'));
}

// A trailer whose access bits do not check would block the sector for good.
TEST_F(SingleStepTest, ATrailerWithAccessBitsThatDoNotCheckIsNotWritten) {
  ASSERT_NO_FATAL_FAILURE(open("mf1k", kCardM1));
  set_block(1, 3);
  ASSERT_NO_FATAL_FAILURE(open_sector());
  const int rows = page_->log_rows();
  // Bytes 6 to 8 hold the access bits together with their inverse. In ff 17 80 the high half of 17
  // sets C1 to 1, whose inverse is e, but the low half of ff stores f, so they disagree. In ff 07
  // 80, used further down, C1 is 0 and f matches.
  edit(Id::hex_data)->setText("ffffffffffffff178069ffffffffffff");
  page_->write_block();
  page_->radio(Id::ascii)->click();
  // Padded with zero bytes, this text leaves 00 00 00 as access bytes, where a bit and its inverse
  // are both 0. Text input therefore needs the same check as hex.
  edit(Id::ascii_data)->setText("abc");
  page_->write_block();
  EXPECT_EQ(prompter_.message_texts(), (QStringList{"控制位取反校验不一致,写入会锁死扇区,不能写入!",
                                                    "控制位取反校验不一致,写入会锁死扇区,不能写入!"}));
  EXPECT_EQ(page_->log_rows(), rows);
  const auto trailer = card_read(7);
  ASSERT_TRUE(trailer);
  EXPECT_EQ(trailer->mid(6), bytes("ff078069ffffffffffff"));
  // Bits that check go out.
  page_->radio(Id::hex)->click();
  edit(Id::hex_data)->setText("ffffffffffffff078069ffffffffffff");
  page_->write_block();
  EXPECT_EQ(page_->log_text(0, 2), "成功");
}

// Sectors are loaded from 0 up, so with the newest row first, sector 15 is in row 0 and sector 0
// in row 15.
TEST_F(SingleStepTest, LoadKeyWithoutAFileLoadsTheFactoryKeyIntoSixteenSectors) {
  ASSERT_NO_FATAL_FAILURE(open("mf1k", kCardM1));
  demo_state().key_type = 5;
  page_->load_key();
  ASSERT_EQ(page_->log_rows(), 16);
  EXPECT_EQ(page_->log_text(0, 1), "rf_load_key(" + h() + ",0x05,15,ffffffffffff)");
  EXPECT_EQ(page_->log_text(15, 1), "rf_load_key(" + h() + ",0x05,0,ffffffffffff)");
  EXPECT_EQ(page_->log_text(0, 2), "成功");
}

TEST_F(SingleStepTest, LoadKeyTakesTheKeyTypesTokenOfEachLine) {
  ASSERT_NO_FATAL_FAILURE(open("mf1k", kCardM1));
  // One line for each sector. The first token differs by sector, such as 020202a0a0a0 for sector
  // 2, but sector 3 gets twelve f's, the key that opens the card. Lines end in a carriage return
  // and line feed, which must not stick to the last token.
  QByteArray file;
  for (int s = 0; s < 16; ++s)
    file += (s == 3 ? QByteArray("ffffffffffff") : QByteArray::number(s).rightJustified(2, '0').repeated(3) + "a0a0a0") + " " +
            "b1b1b1b1b1b1 c2c2c2c2c2c2 ffffffffffff e5e5e5e5e5e5 f6f6f6f6f6f6\r\n";
  write_file("m1pas.pwd", file);
  // Types 0 to 2 take the first three tokens, 4 takes the fourth and 6 the sixth; type 3 goes out
  // as twelve f's.
  const struct {
    uint8_t key_type;
    const char* sector_2;
  } cases[] = {{0, "020202a0a0a0"}, {1, "b1b1b1b1b1b1"}, {2, "c2c2c2c2c2c2"},
               {4, "ffffffffffff"}, {6, "f6f6f6f6f6f6"}, {3, "ffffffffffff"}};
  for (const auto& c : cases) {
    page_->clear_log();
    demo_state().key_type = c.key_type;
    page_->load_key();
    ASSERT_EQ(page_->log_rows(), 16);
    EXPECT_EQ(page_->log_text(13, 1),
              QString::asprintf("rf_load_key_hex(%s,0x%02X,2,%s)", qPrintable(h()), c.key_type, c.sector_2));
  }
  // The keys reach the reader: key A of key set 0 now opens sector 3 only.
  demo_state().key_type = 0;
  page_->load_key();
  set_block(3, 0);
  ASSERT_NO_FATAL_FAILURE(open_sector());
  EXPECT_EQ(page_->log_text(0, 1), "rf_authentication(" + h() + ",0x00,0x03)");
  set_block(2, 0);
  page_->authenticate();
  EXPECT_EQ(page_->log_text(0, 2), "失败");
}

TEST_F(SingleStepTest, LoadKeyOnAnMlCardLoadsTheFirstLineOnce) {
  ASSERT_NO_FATAL_FAILURE(open("ml", kCardML));
  // The third key has only four digits. That does not matter for key type 1, which takes the
  // second token, but type 2 below runs into it.
  write_file("mlpas.pwd", "a0a0a0a0a0a0 b1b1b1b1b1b1 c2c2 d4d4d4d4d4d4 e5e5e5e5e5e5 f6f6f6f6f6f6\n");
  demo_state().key_type = 1;
  page_->load_key();
  EXPECT_EQ(calls(), QStringList{"rf_load_key_hex(" + h() + ",0x01,0,b1b1b1b1b1b1)"});
  // A key that is not twelve hex digits goes nowhere.
  demo_state().key_type = 2;
  page_->load_key();
  EXPECT_EQ(calls(), QStringList{"rf_load_key_hex(" + h() + ",0x01,0,b1b1b1b1b1b1)"});
  EXPECT_EQ(prompter_.message_texts(), QStringList{"mlpas.pwd中第1行的第3个密码不是12个十六进制字符,没有装载密码!"});
}

// The length is limited as well as the number: 00000000001 means 1 but has eleven characters and
// is refused, while the ten of 0000000001 pass. The largest values are 4294967295 and, on the ML
// card, 65535.
TEST_F(SingleStepTest, ValueTextIsCheckedAsAStringBeforeAnythingIsSent) {
  const struct {
    int card_type;
    const char* text;
    const char* refusal;  // nullptr: accepted and sent
  } cases[] = {
      {kCardM1, "", "请输入初始值!"},          {kCardM1, "4294967296", "输入值无效!"},
      {kCardM1, "9999999999", "输入值无效!"}, {kCardM1, "00000000001", "输入值无效!"},
      {kCardM1, "4294967295", nullptr},        {kCardM1, "999999999", nullptr},
      {kCardM1, "0000000001", nullptr},        {kCard4K, "4294967296", "输入值无效!"},
      {kCardML, "65536", "输入值无效!"},      {kCardML, "99999", "输入值无效!"},
      {kCardML, "100000", "输入值无效!"},     {kCardML, "65535", nullptr},
      {kCardML, "9999", nullptr},
  };
  for (const auto& c : cases) {
    // A new page starts with an empty log, so the row counts are for this case alone; the prompter
    // lives on and is emptied by hand. No reader is open, but an accepted value is still logged as
    // one call.
    make_page(c.card_type);
    prompter_.messages.clear();
    edit(Id::value)->setText(c.text);
    page_->init_value();
    if (c.refusal) {
      EXPECT_EQ(prompter_.message_texts(), QStringList{c.refusal}) << c.text;
      EXPECT_EQ(prompter_.messages[0].caption, QString(c.text).isEmpty() ? "提示" : "操作提示");
      EXPECT_EQ(page_->log_rows(), 0) << c.text;
    } else {
      EXPECT_TRUE(prompter_.messages.empty()) << c.text;
      EXPECT_EQ(page_->log_rows(), 1) << c.text;
    }
  }
  // The exact list of two messages works because the last case in the table is accepted and leaves
  // the prompter empty.
  make_page(kCardM1);
  page_->increment();
  page_->decrement();
  EXPECT_EQ(prompter_.message_texts(), (QStringList{"请输入加值!", "请输入减值!"}));
  EXPECT_EQ(page_->log_rows(), 0);
}

TEST_F(SingleStepTest, ValueCommandsOnAClassicBlock) {
  ASSERT_NO_FATAL_FAILURE(open("mf1k", kCardM1));
  set_block(1, 1);
  ASSERT_NO_FATAL_FAILURE(open_sector());
  // 4294967290 is five below the top. Adding 10 is refused without a call, subtracting 10 gives
  // 4294967280, and adding 5 ends at the 4294967285 read back below.
  edit(Id::value)->setText("4294967290");
  page_->init_value();
  EXPECT_EQ(page_->log_text(0, 1), "rf_initval(" + h() + ",0x05,0xFFFFFFFA)");
  edit(Id::value)->setText("10");
  page_->increment();  // over the top: refused
  EXPECT_EQ(prompter_.message_texts(), QStringList{"输入值无效!"});
  EXPECT_EQ(page_->log_text(0, 1), "rf_initval(" + h() + ",0x05,0xFFFFFFFA)");
  page_->decrement();
  EXPECT_EQ(page_->log_text(0, 1), "rf_decrement(" + h() + ",0x05,0x0000000A)");
  edit(Id::value)->setText("5");
  page_->increment();
  EXPECT_EQ(page_->log_text(0, 1), "rf_increment(" + h() + ",0x05,0x00000005)");
  page_->transfer();
  EXPECT_EQ(page_->log_text(0, 1), "rf_transfer(" + h() + ",0x05)");
  EXPECT_EQ(page_->log_text(0, 2), "成功");
  edit(Id::value)->clear();
  page_->show_value();
  EXPECT_EQ(edit(Id::value)->text(), "4294967285");
  page_->halt();  // no card to read from
  const int rows = page_->log_rows();
  page_->show_value();
  EXPECT_EQ(prompter_.message_texts().last(), "读值操作错误!");
  EXPECT_EQ(prompter_.messages.back().caption, "提示");
  EXPECT_EQ(edit(Id::value)->text(), "4294967285");
  EXPECT_EQ(page_->log_rows(), rows);  // not logged
}

TEST_F(SingleStepTest, MlIncrementAboveTheLimitIsRefused) {
  ASSERT_NO_FATAL_FAILURE(open("ml", kCardML));
  page_->request();
  page_->anticoll();
  page_->select();
  set_block(0, 0);
  page_->authenticate();  // block 0 with key A of key set 0
  EXPECT_EQ(page_->log_text(0, 1), "rf_authentication(" + h() + ",0x00,0x00)");
  // The ML calls carry no block address and a 16-bit value, here 0xFFFA. Adding 10 would give
  // 65540, above 65535, so no call is made; subtracting 10 gives 65520.
  edit(Id::value)->setText("65530");
  page_->init_value();
  EXPECT_EQ(page_->log_text(0, 1), "rf_initval_ml(" + h() + ",0xFFFA)");
  ASSERT_EQ(page_->log_text(0, 2), "成功");
  const int rows = page_->log_rows();
  edit(Id::value)->setText("10");
  page_->increment();
  EXPECT_EQ(prompter_.message_texts(), QStringList{"输入值无效!"});
  EXPECT_EQ(page_->log_rows(), rows);
  page_->decrement();
  EXPECT_EQ(page_->log_text(0, 1), "rf_decrement_ml(" + h() + ",0x000A)");
  edit(Id::value)->clear();
  page_->show_value();
  EXPECT_EQ(edit(Id::value)->text(), "65520");
}

TEST_F(SingleStepTest, AuthenticationVariants) {
  ASSERT_NO_FATAL_FAILURE(open("mf1k", kCardM1));
  page_->request();
  page_->anticoll();
  page_->select();
  set_block(2, 1);
  SingleStepSettings& s = single_step_settings();
  // Variant 1 sends the key's sector and the block address separately, 0x02 and 2 * 4 + 1 = 0x09,
  // so a key stored for another sector can be used, as with sector 7 below.
  s.auth_variant = 1;
  page_->authenticate();
  EXPECT_EQ(page_->log_text(0, 1), "rf_authentication_2(" + h() + ",0x00,0x02,0x09)");
  EXPECT_EQ(page_->log_text(0, 2), "成功");

  s.key_sector_source = 1;
  const int rows = page_->log_rows();
  page_->set_key_sector_asker([](QWidget*) { return false; });
  page_->authenticate();
  EXPECT_EQ(page_->log_rows(), rows);  // cancelled: no call
  // Fills in and confirms a real dialog without showing it. The asker returns only whether it was
  // accepted; the number itself reaches the page through the user_key_sector setting.
  page_->set_key_sector_asker([](QWidget*) {
    KeyNumberDialog d;
    d.sector_edit()->setText("7");
    d.on_ok();
    return d.result() == QDialog::Accepted;
  });
  page_->authenticate();
  EXPECT_EQ(page_->log_text(0, 1), "rf_authentication_2(" + h() + ",0x00,0x07,0x09)");

  s.auth_variant = 2;
  prompter_.keys = {std::nullopt, "a0a1a2a3a4a5", "ffffffffffff"};
  page_->authenticate();
  EXPECT_EQ(page_->log_rows(), rows + 1);
  page_->authenticate();
  EXPECT_EQ(page_->log_text(0, 1), "rf_authentication_key(" + h() + ",0x00,0x09,A0A1A2A3A4A5)");
  EXPECT_EQ(page_->log_text(0, 2), "失败");
  // A failed authentication drops the card out of the selected state, so it has to be requested
  // and selected again before the next key is tried.
  page_->request();
  page_->anticoll();
  page_->select();
  page_->authenticate();
  EXPECT_EQ(page_->log_text(0, 1), "rf_authentication_key(" + h() + ",0x00,0x09,FFFFFFFFFFFF)");
  EXPECT_EQ(page_->log_text(0, 2), "成功");
}

TEST_F(SingleStepTest, FourKAuthenticationAlwaysUsesTheSecondVariant) {
  ASSERT_NO_FATAL_FAILURE(open("mf4k", kCard4K));
  page_->request();
  page_->anticoll();
  page_->select();
  set_block(33, 5);
  page_->authenticate();
  EXPECT_EQ(page_->log_text(0, 1), "rf_authentication_2(" + h() + ",0x00,0x01,0x95)");
  EXPECT_EQ(page_->log_text(0, 2), "成功");
  // authenticate() itself moved the setting from 0 to 1, so a dialog opened afterwards shows the
  // second variant and lets the key sector be chosen.
  EXPECT_EQ(single_step_settings().auth_variant, 1);
  CommandParamDialog d;
  EXPECT_TRUE(d.radio(CommandParamDialog::Control::auth_stored_2)->isChecked());
  EXPECT_TRUE(d.radio(CommandParamDialog::Control::default_sector)->isEnabled());
}

TEST_F(SingleStepTest, CommandParameterDialog) {
  // The key type is key set and key kind in one number: 5 is set 1 plus 4 for KEY B, and set 2
  // with the first kind gives 2 below.
  demo_state().key_type = 5;
  {
    CommandParamDialog d;
    EXPECT_EQ(d.windowTitle(), "Command Parameter");
    EXPECT_TRUE(d.radio(CommandParamDialog::Control::request_plain)->isChecked());
    EXPECT_TRUE(d.radio(CommandParamDialog::Control::mode_all)->isChecked());
    EXPECT_TRUE(d.radio(CommandParamDialog::Control::key_set_1)->isChecked());
    EXPECT_EQ(d.key_kind()->currentText(), "KEY B");
    EXPECT_TRUE(d.radio(CommandParamDialog::Control::auth_stored)->isChecked());
    EXPECT_FALSE(d.radio(CommandParamDialog::Control::default_sector)->isEnabled());
    // A variant clicked counts even when the dialog is cancelled.
    d.radio(CommandParamDialog::Control::request_std)->click();
    d.radio(CommandParamDialog::Control::mode_idle)->click();
    d.radio(CommandParamDialog::Control::auth_stored_2)->click();
    EXPECT_TRUE(d.radio(CommandParamDialog::Control::typed_sector)->isEnabled());
    d.radio(CommandParamDialog::Control::typed_sector)->click();
    d.reject();
  }
  SingleStepSettings& s = single_step_settings();
  // The variant and the key sector source are stored at the click, so they survive reject().
  // Request command, mode and key type wait for on_ok() and keep their old values.
  EXPECT_EQ(s.auth_variant, 1);
  EXPECT_EQ(s.key_sector_source, 1);
  EXPECT_EQ(s.request_command, 0);
  EXPECT_EQ(s.request_mode, 1);
  EXPECT_EQ(demo_state().key_type, 5);
  {
    CommandParamDialog d;
    d.radio(CommandParamDialog::Control::request_std)->click();
    d.radio(CommandParamDialog::Control::mode_idle)->click();
    d.radio(CommandParamDialog::Control::key_set_2)->click();
    d.key_kind()->setCurrentIndex(0);
    d.radio(CommandParamDialog::Control::auth_key)->click();
    EXPECT_FALSE(d.radio(CommandParamDialog::Control::typed_sector)->isEnabled());
    d.on_ok();
    EXPECT_EQ(d.result(), QDialog::Accepted);
  }
  EXPECT_EQ(s.request_command, 1);
  EXPECT_EQ(s.request_mode, 0);
  EXPECT_EQ(s.auth_variant, 2);
  EXPECT_EQ(demo_state().key_type, 2);
  {
    // The three variants are one choice, though rf_authentication_2 sits
    // in its own row with its group box.
    CommandParamDialog d;
    // Opens with auth_key checked, as the OK before stored variant 2. Radio buttons exclude one
    // another by themselves only within one parent widget, so the choice is tried into and out of
    // the group box.
    d.radio(CommandParamDialog::Control::auth_stored_2)->click();
    EXPECT_FALSE(d.radio(CommandParamDialog::Control::auth_key)->isChecked());
    d.radio(CommandParamDialog::Control::auth_stored)->click();
    EXPECT_FALSE(d.radio(CommandParamDialog::Control::auth_stored_2)->isChecked());
    d.on_ok();
  }
  EXPECT_EQ(s.auth_variant, 0);
  // The settings outlive the page.
  make_page(kCardM1);
  page_.reset();
  EXPECT_EQ(single_step_settings().request_command, 1);
}

// Both ends are valid. An empty text or a letter would become 0 if simply converted, and 0 is a
// valid sector, so the conversion itself has to be checked.
TEST_F(SingleStepTest, KeyNumberDialogTakesOnly0To15) {
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {{"0", true}, {"15", true}, {"16", false}, {"-1", false}, {"", false}, {"a", false}};
  for (const auto& c : cases) {
    prompter_.messages.clear();
    single_step_settings().user_key_sector = 9;
    KeyNumberDialog d;
    EXPECT_EQ(d.windowTitle(), "key number");
    EXPECT_TRUE(d.sector_edit()->text().isEmpty());
    d.sector_edit()->setText(c.text);
    d.on_ok();
    EXPECT_EQ(d.result() == QDialog::Accepted, c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_EQ(single_step_settings().user_key_sector, QString(c.text).toInt());
    } else {
      EXPECT_EQ(prompter_.message_texts(), QStringList{"扇区号必须大于0小于15!"}) << c.text;
      EXPECT_EQ(single_step_settings().user_key_sector, 9);
    }
  }
}

TEST_F(SingleStepTest, OnlyHexDigitsCanBeTypedInAnyField) {
  make_page(kCardM1);
  page_->radio(Id::ascii)->click();
  // Choosing ascii disabled the hex field, and a disabled field takes no keys, so it is enabled by
  // hand to let the loop type into both data fields.
  edit(Id::hex_data)->setEnabled(true);
  for (Id id : {Id::hex_data, Id::ascii_data, Id::block, Id::sector, Id::value}) {
    QLineEdit* e = edit(id);
    e->clear();
    e->setFocus();
    type_text(e, "G 1z");
    press_key(e, Qt::Key_Escape);
    EXPECT_EQ(e->text(), "1") << id;
  }
  type_text(edit(Id::hex_data), "aF");
  EXPECT_EQ(edit(Id::hex_data)->text(), "1aF");
}

TEST_F(SingleStepTest, ABadBlockNumberKeepsTheLastOne) {
  make_page(kCardM1);
  set_block(2, 1);
  page_->restore();
  edit(Id::block)->clear();
  // The field holds no number, so the page prompts and goes on with the 9 from 2 * 4 + 1. The call
  // is still made, which gives the second log row.
  page_->restore();
  EXPECT_EQ(prompter_.message_texts(), QStringList{"请输入一个正整数。"});
  EXPECT_EQ(page_->block_address(), 9u);
  EXPECT_EQ(page_->log_rows(), 2);
}

}  // namespace
}  // namespace kelvo::demo::test
