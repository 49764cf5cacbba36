// SPDX-License-Identifier: MIT
// The ML card page against kelvo-emu's Mifare Light, Ultralight and Token
// cards through the real library.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "demo_fixture.h"
#include "kelvo_L.h"
#include "demo/pages/ml_page.h"
#include "demo/shell/demo_state.h"

namespace kelvo::demo::test {
namespace {

using Id = MlPage::Control;

const QSize kArea(1000, 700);

// Tests build the page themselves because the card type decides its grid: open() for those that
// need a card, make_page() alone for the grid and typing tests, which run without a reader.
class MlPageTest : public DemoTest {
 protected:
  // The page was built on host_, so it goes before the base fixture takes its own state down.
  void TearDown() override {
    page_.reset();
    DemoTest::TearDown();
  }
  // A failed assertion returns from this helper only, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE too, or the test would go on with page_ null.
  void open(const char* kind, int card_type) {
    ASSERT_NO_FATAL_FAILURE(open_reader({"--card", kind}));
    make_page(card_type);
  }
  // The shared state and the constructor argument must name the same card type. Called again, it
  // builds the new page before the old one is destroyed.
  void make_page(int card_type) {
    demo_state().card_type = card_type;
    page_ = std::make_unique<MlPage>(host_, card_type, kArea);
  }
  // Four bytes of a page of the card, read through the library.
  QByteArray card_page(int p, bool keyed = true) {
    const int32_t h = demo_state().reader();
    // Selection starts over from a halt, whatever state the page left the card in. A failure at
    // any step gives an empty array, which no four-byte expectation matches.
    rf_halt(h);
    uint16_t type = 0;
    uint32_t snr = 0;
    uint8_t size = 0;
    if (rf_request(h, 1, &type) != 0 || rf_anticoll(h, 0, &snr) != 0 || rf_select(h, snr, &size) != 0) return {};
    const uint8_t key[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    if (keyed && rf_authentication_key(h, 0, 0, key) != 0) return {};
    uint8_t data[16] = {};
    if (rf_read(h, static_cast<uint8_t>(p), data) != 0) return {};
    return QByteArray(reinterpret_cast<const char*>(data), 4);
  }
  QString row_text(int r) {
    QString t;
    for (int k = 0; k < 4; ++k) t += page_->cell(r, k)->text();
    return t;
  }
  bool any_flag() {
    for (int r = 0; r < page_->rows(); ++r)
      for (int k = 0; k < 4; ++k)
        if (page_->flag(r, k)) return true;
    return false;
  }
  std::unique_ptr<MlPage> page_;
};

TEST_F(MlPageTest, GridOfTheCardTypeFitsTheArea) {
  const struct {
    int card_type, rows, first_cell, last_cell;
  } cases[] = {{kCardML, 12, 15017, 15064}, {kCardUltralight, 16, 15021, 15084}, {kCardToken, 16, 15021, 15084}};
  // Ids run on from 15001: one header per row, four byte headers, then the cells row by row. For
  // 12 rows that is 15001 to 15012, 15013 to 15016, and 48 cells from 15017 to 15064.
  for (const auto& c : cases) {
    make_page(c.card_type);
    const int rows = c.rows;
    EXPECT_EQ(page_->rows(), rows);
    EXPECT_EQ(page_->header(15001)->text(), "  Page0");
    EXPECT_EQ(page_->header(15000 + rows)->text(), QStringLiteral("  Page%1").arg(rows - 1));
    EXPECT_EQ(page_->header(15001 + rows)->text(), "  Byte0");
    EXPECT_EQ(page_->header(15004 + rows)->text(), "  Byte3");
    EXPECT_EQ(page_->item(c.first_cell), page_->cell(0, 0));
    EXPECT_EQ(page_->item(c.last_cell), page_->cell(rows - 1, 3));
    EXPECT_EQ(page_->item(c.last_cell + 1), nullptr);
    // 1000 × 700: gw 650, gh 560, x0 70, y0 70, w 130, h 560 / (rows + 1).
    const int h = 560 / (rows + 1);
    // The division drops the remainder: 12 rows give h = 560 / 13 = 43 and a grid 559 high, 16
    // rows give 32 and 544. The buttons hang from that bottom edge, for 12 rows at y 529 and 579.
    EXPECT_EQ(page_->grid_rect(), QRect(70, 70, 650, (rows + 1) * h));
    EXPECT_EQ(page_->cell(1, 2)->geometry(), QRect(70 + 3 * 130, 70 + 2 * h, 130, h));
    EXPECT_EQ(page_->button(Id::read)->pos(), QPoint(780, 70 + (rows + 1) * h - 100));
    EXPECT_EQ(page_->button(Id::write)->pos(), QPoint(780, 70 + (rows + 1) * h - 50));
    EXPECT_EQ(page_->cell(0, 0)->maxLength(), 2);
    EXPECT_TRUE(page_->title()->isHidden());
  }
}

TEST_F(MlPageTest, ReadingMifareLightFillsTwoRowsARead) {
  ASSERT_NO_FATAL_FAILURE(open("ml", kCardML));
  page_->read_card();
  EXPECT_EQ(host_.status(), "读数据成功!");
  EXPECT_EQ(row_text(0), QString::fromLatin1(card_page(0).toHex().toUpper()));
  EXPECT_EQ(row_text(1), QString::fromLatin1(card_page(1).toHex().toUpper()));
  EXPECT_EQ(row_text(4), "0000FFFF");  // the value 0
  EXPECT_EQ(row_text(5), "0000FFFF");  // its backup, from the read of block 4
  EXPECT_EQ(row_text(7), "0000FF07");  // end of key A (read as zeros), access bytes
  // Filling the grid must not count as editing, or the next write would send rows nobody touched.
  EXPECT_FALSE(any_flag());
  EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(MlPageTest, WritingSendsEachChangedRowOnce) {
  ASSERT_NO_FATAL_FAILURE(open("ml", kCardML));
  page_->read_card();
  // Two cells of one row and one of another: the cells left alone in those rows go out as read,
  // hence a10000b2 and 00c30000.
  page_->cell(2, 0)->setText("a1");
  page_->cell(2, 3)->setText("b2");
  page_->cell(11, 1)->setText("c3");
  page_->write_card();
  EXPECT_TRUE(prompter_.questions.empty());
  EXPECT_EQ(host_.status(), "写数据成功!");
  EXPECT_EQ(card_page(2).toHex(), "a10000b2");
  EXPECT_EQ(card_page(11).toHex(), "00c30000");
  EXPECT_FALSE(any_flag());
}

TEST_F(MlPageTest, ShortCellEndsTheRowsConversion) {
  ASSERT_NO_FATAL_FAILURE(open("ml", kCardML));
  page_->cell(3, 0)->setText("ab");
  // A cell with a single digit stops the conversion, so the full cells after it are not used
  // either and the row goes out as ab 00 00 00.
  page_->cell(3, 1)->setText("c");
  page_->cell(3, 2)->setText("12");
  page_->cell(3, 3)->setText("34");
  page_->write_card();
  EXPECT_EQ(card_page(3).toHex(), "ab000000");
}

TEST_F(MlPageTest, ControlAreaChangesAskFirstAndNoSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(open("ml", kCardML));
  page_->cell(7, 1)->setText("00");
  // Row 2 needs no question itself, but the question comes before anything is sent, so No holds it
  // back too.
  page_->cell(0 + 2, 0)->setText("55");
  prompter_.answers = {false};
  page_->write_card();
  ASSERT_EQ(prompter_.questions.size(), 1u);
  EXPECT_EQ(prompter_.questions[0].text, "控制单元被修改,可能造成卡的损坏!是否继续?");
  EXPECT_EQ(prompter_.questions[0].caption, "DemoQDX");
  EXPECT_EQ(card_page(2).toHex(), "00000000");
  EXPECT_TRUE(page_->flag(7, 1));
  EXPECT_TRUE(host_.statuses.isEmpty());
}

// The access bytes are control bytes 6..8 (row 7 cells 2..3, row 8 cell 0):
// bytes whose inverted copies disagree never go out, whatever the answer.
TEST_F(MlPageTest, AccessBytesThatDoNotCheckAreNotWritten) {
  ASSERT_NO_FATAL_FAILURE(open("ml", kCardML));
  page_->read_card();
  ASSERT_EQ(row_text(7).mid(4).toLower(), "ff07");
  // The high half of 07 holds one C1 bit per block, the low half of ff their inverted copies. 17
  // sets C1 of block 0 while its copy still says 0, so the two disagree.
  page_->cell(7, 3)->setText("17");
  prompter_.answers = {true};
  page_->write_card();
  EXPECT_EQ(prompter_.message_texts(), QStringList{"控制位取反校验不一致,写入会锁死扇区,不能写入!"});
  EXPECT_EQ(host_.status(), "写数据出错!");
  EXPECT_EQ(card_page(7).toHex().mid(4), "ff07");
  // Bits that check go out (with key A's last two bytes as the card holds them).
  page_->cell(7, 3)->setText("07");
  prompter_.messages.clear();
  prompter_.answers = {true};
  prompter_.keys = {QStringLiteral("ffffffffffff")};
  page_->write_card();
  EXPECT_TRUE(prompter_.messages.empty());
  EXPECT_EQ(host_.status(), "写数据成功!");
}

// Page 7 holds key A's last two bytes, which the card shows as zeros: a
// write of that page asks for the current key A, checks it on the card and
// writes those bytes back as they are; bytes the user typed go as typed.
TEST_F(MlPageTest, HiddenKeyBytesAreNeverWrittenBackAsTheZerosShown) {
  ASSERT_NO_FATAL_FAILURE(open("ml", kCardML));
  page_->read_card();
  ASSERT_EQ(row_text(7).toLower(), "0000ff07");
  const uint8_t factory[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // Tries a key A from a fresh selection, so the result shows the key on the card and not a
  // session the page left open.
  auto key_a_opens_ml = [&](const uint8_t* key) {
    const int32_t h = demo_state().reader();
    rf_halt(h);
    uint16_t type = 0;
    uint32_t snr = 0;
    uint8_t size = 0;
    return rf_request(h, 1, &type) == 0 && rf_anticoll(h, 0, &snr) == 0 && rf_select(h, snr, &size) == 0 &&
           rf_authentication_key(h, 0, 0, key) == 0;
  };
  const struct {
    std::optional<QString> key;  // the current key A typed; nullopt: Cancel
    QString message;
  } cases[] = {{std::nullopt, ""}, {QStringLiteral("ffffffff0000"), "输入的当前密码A不正确,没有写入!"}};
  for (const auto& c : cases) {
    prompter_.messages.clear();
    // Setting the text a QLineEdit already holds emits no textChanged, so the cell is emptied
    // first to make the retyping a change.
    page_->cell(7, 3)->clear();  // the same access byte, retyped
    page_->cell(7, 3)->setText("07");
    prompter_.answers = {true};
    prompter_.keys = {c.key};
    page_->write_card();
    EXPECT_EQ(prompter_.message_texts(), c.message.isEmpty() ? QStringList() : QStringList{c.message});
    EXPECT_TRUE(key_a_opens_ml(factory));
    EXPECT_TRUE(page_->flag(7, 3));  // nothing written: kept for a retry
  }
  EXPECT_EQ(prompter_.key_labels.back(), "当前密码A");
  // Nothing is retyped here: the flag kept by the two refused tries still marks the row.
  prompter_.answers = {true};
  prompter_.keys = {QStringLiteral("ffffffffffff")};
  page_->write_card();
  EXPECT_EQ(host_.status(), "写数据成功!");
  // Had the zeros on show been written, key A would now be ffffffff0000 and the factory key would
  // fail.
  EXPECT_TRUE(key_a_opens_ml(factory));
  // Typed key bytes are the user's: no question of the current key.
  const int asks = prompter_.key_asks;
  // These cells are the last two bytes of key A. The first four lie in row 6, which is untouched,
  // so the new key is ffffffff1234.
  page_->cell(7, 0)->setText("12");
  page_->cell(7, 1)->setText("34");
  prompter_.answers = {true};
  page_->write_card();
  EXPECT_EQ(prompter_.key_asks, asks);
  const uint8_t changed[6] = {0xff, 0xff, 0xff, 0xff, 0x12, 0x34};
  EXPECT_TRUE(key_a_opens_ml(changed));
}

TEST_F(MlPageTest, RowsOutsideTheControlAreaAskNothing) {
  ASSERT_NO_FATAL_FAILURE(open("ml", kCardML));
  // The row number in hex becomes the first byte, so row 10 gets 0a. The empty cell after it ends
  // the conversion and the rest is zeros.
  for (int r : {0 + 2, 3, 5, 10, 11}) page_->cell(r, 0)->setText("0" + QString::number(r, 16));
  page_->write_card();
  EXPECT_TRUE(prompter_.questions.empty());
  EXPECT_EQ(card_page(10).toHex(), "0a000000");
}

TEST_F(MlPageTest, FailedRowIsReportedAndTheNextRowIsStillTried) {
  ASSERT_NO_FATAL_FAILURE(open("ul", kCardUltralight));
  page_->cell(0, 0)->setText("99");  // the serial number: read-only
  page_->cell(4, 0)->setText("44");  // fails too: the card went idle at the refusal
  page_->write_card();
  EXPECT_EQ(prompter_.message_texts(), (QStringList{"写数据出错!", "写数据出错!"}));
  EXPECT_EQ(host_.status(), "写数据出错!");
  // A row sent and refused by the card loses its flag, unlike one held back by No or by a key
  // problem.
  EXPECT_FALSE(any_flag());
}

TEST_F(MlPageTest, UltralightNeedsNoKey) {
  ASSERT_NO_FATAL_FAILURE(open("ul", kCardUltralight));
  demo_state().auth_mode = 1;
  page_->read_card();
  page_->cell(15, 3)->setText("ef");
  page_->write_card();
  page_->read_card();
  EXPECT_EQ(prompter_.key_asks, 0);
  EXPECT_EQ(row_text(15), "000000EF");
  EXPECT_EQ(host_.status(), "读数据成功!");
}

TEST_F(MlPageTest, TokenAuthenticatesWithTheKeyDialogInDirectKeyMode) {
  ASSERT_NO_FATAL_FAILURE(open("token", kCardToken));
  demo_state().auth_mode = 1;
  // Used up in order: the right key for the first read, Cancel for the second, a wrong key for the
  // write.
  prompter_.keys = {"ffffffffffff", std::nullopt, "0102030405ab"};
  page_->read_card();
  EXPECT_EQ(host_.status(), "读数据成功!");
  EXPECT_EQ(row_text(13), "0000FF07");
  page_->read_card();  // cancelled
  page_->cell(6, 0)->setText("66");
  page_->write_card();  // wrong key
  EXPECT_EQ(prompter_.message_texts(), (QStringList{"密码校验错!", "密码校验错!"}));
  EXPECT_EQ(host_.statuses.mid(1), (QStringList{"读操作失败!", "写数据出错!"}));
  EXPECT_EQ(card_page(6).toHex(), "00000000");
  EXPECT_TRUE(page_->flag(6, 0));
}

TEST_F(MlPageTest, NoCardEndsReadAndWrite) {
  ASSERT_NO_FATAL_FAILURE(open("none", kCardML));
  page_->read_card();
  page_->cell(0, 0)->setText("12");
  page_->write_card();
  EXPECT_EQ(prompter_.message_texts(), (QStringList{"寻卡错误!", "寻卡错误!"}));
  EXPECT_EQ(host_.statuses, (QStringList{"读操作失败!", "写数据出错!"}));
}

TEST_F(MlPageTest, TypingTwoHexDigitsMovesToTheNextCell) {
  make_page(kCardML);
  page_->show();
  // Keyboard focus needs an active window, so the activation is processed before setFocus;
  // otherwise the hasFocus() checks could fail.
  page_->activateWindow();
  QApplication::processEvents();
  page_->cell(0, 3)->setFocus();
  // Z is turned away, b and 7 fill the cell, and the second digit moves the focus from the last
  // column to the first cell of the next row.
  type_text(page_->cell(0, 3), "Zb7");
  EXPECT_EQ(page_->cell(0, 3)->text(), "b7");
  EXPECT_TRUE(page_->flag(0, 3));
  EXPECT_TRUE(page_->cell(1, 0)->hasFocus());
  // One digit is not enough to move on, and a typed capital is stored as a small letter.
  type_text(page_->cell(1, 0), "F");
  EXPECT_EQ(page_->cell(1, 0)->text(), "f");
  EXPECT_TRUE(page_->cell(1, 0)->hasFocus());
}

}  // namespace
}  // namespace kelvo::demo::test
