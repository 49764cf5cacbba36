// SPDX-License-Identifier: MIT
// The value page against kelvo-emu through the real library.
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>

#include "demo_fixture.h"
#include "kelvo_L.h"
#include "demo/pages/card_access.h"
#include "demo/pages/value_page.h"
#include "demo/pages/value_rules.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/up_down.h"

namespace kelvo::demo::test {
namespace {

using Id = ValuePage::Control;

// Value block bytes of v at address `adr`.
QByteArray value_block(uint32_t v, uint8_t adr) {
  QByteArray b;
  for (int copy = 0; copy < 3; ++copy)
    for (int i = 0; i < 4; ++i) {
      // The value is stored three times, lowest byte first, with the middle copy inverted. For 100
      // at address 4 the block is 64 00 00 00, 9b ff ff ff, 64 00 00 00, then 04 fb 04 fb for the
      // address and its inverse.
      const uint32_t word = copy == 1 ? ~v : v;
      b += static_cast<char>((word >> (8 * i)) & 0xff);
    }
  b += static_cast<char>(adr);
  b += static_cast<char>(~adr);
  b += static_cast<char>(adr);
  b += static_cast<char>(~adr);
  return b;
}

// Works the page through its tabs, arrows and buttons and then compares the bytes on the card. The
// page is held in a QPointer because it can delete itself, after which TearDown() deletes a null
// pointer, which does nothing.
class ValuePageTest : public DemoTest {
 protected:
  void TearDown() override {
    delete page_.data();
    DemoTest::TearDown();
  }
  // Overwrites page_ without deleting the page before, so a test that builds a second one has to
  // delete or close the first. The card type goes into demo_state() as well as to the constructor.
  void make_page(int card_type) {
    demo_state().card_type = card_type;
    page_ = new ValuePage(host_, card_type);
  }
  void go_to(int sector, int block) {
    page_->sector_control()->set_position(sector);
    page_->block_control()->set_position(block);
  }
  void run(int tab, const QString& value) {
    // The tab comes first because changing it empties the value field; a value set before that
    // would be lost.
    page_->tabs()->setCurrentIndex(tab);
    page_->edit(Id::value)->setText(value);
    page_->button(Id::yes)->click();
  }
  QPointer<ValuePage> page_;
};

// Sectors from 32 up hold 16 blocks and start at 128, so 33/14 is 128 + 16 + 14 = 158, while 31/2
// is still 31 * 4 + 2 = 126.
TEST_F(ValuePageTest, AbsoluteBlocks) {
  const struct {
    int card_type, sector, block, absolute;
  } cases[] = {{kCardM1, 1, 0, 4},      {kCardM1, 15, 2, 62},   {kCard4K, 33, 14, 158},
               {kCard4K, 31, 2, 126},  {kCard4K, 32, 0, 128},  {kCard4K, 39, 14, 254}};
  for (const auto& c : cases)
    EXPECT_EQ(absolute_block(c.sector, c.block), c.absolute) << c.card_type << " " << c.sector << "/" << c.block;
}

// An empty text passes, and the length counts as well as the number: on the ML card 000001 has six
// characters and is refused although it means 1.
TEST_F(ValuePageTest, ValueTextCheck) {
  const struct {
    int card_type;
    const char* text;
    bool ok;
  } cases[] = {{kCardM1, "", true},           {kCardM1, "4294967295", true}, {kCardM1, "4294967296", false},
               {kCardM1, "0000000001", true}, {kCardM1, "12345678901", false}, {kCard4K, "9999999999", false},
               {kCardML, "65535", true},      {kCardML, "65536", false},     {kCardML, "000001", false},
               {kCardML, "9999", true}};
  for (const auto& c : cases) EXPECT_EQ(value_text_ok(c.card_type, c.text), c.ok) << c.text;
}

TEST(ValueRules, OnlyDataBlocksHoldValues) {
  // An empty result means the block can stay. Otherwise it is the block to use instead: 0, but 1
  // in sector 0, whose first block belongs to the manufacturer. In sectors from 32 up block 3 is
  // an ordinary data block, so it stays.
  const struct {
    int sector, block;
    std::optional<int> instead;
  } cases[] = {{0, 0, std::nullopt}, {0, 3, 1}, {5, 2, std::nullopt}, {5, 3, 0},
               {31, 3, 0},           {32, 3, std::nullopt}, {39, 15, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(value_block_instead(c.sector, c.block), c.instead) << c.sector << "/" << c.block;
}

TEST(ValueRules, TypedValueIsTheLeadingNumberSaturated) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {{"", 0}, {"42", 42}, {"42x7", 42}, {"x42", 0}, {"4294967295", 4294967295u}, {"99999999999", 4294967295u}};
  for (const auto& c : cases) EXPECT_EQ(typed_value(c.text), c.value) << c.text;
}

// The sum may reach the limit but not pass it: 4294967290 + 5 is exactly 4294967295 and fits, 6
// does not. The ML limit is 65535, so 65530 behaves the same way there.
TEST(ValueRules, IncrementsStayInTheCardsRange) {
  const struct {
    uint64_t current;
    uint32_t amount;
    int card_type;
    bool fits;
  } cases[] = {{4294967290u, 5, kCardM1, true}, {4294967290u, 6, kCard4K, false}, {65530, 5, kCardML, true},
               {65530, 6, kCardML, false},      {0, 4294967295u, kCardM1, true}};
  for (const auto& c : cases) EXPECT_EQ(increment_fits(c.current, c.amount, c.card_type), c.fits) << c.current << "+" << c.amount;
}

// What the page shows is what an operation uses: it starts on sector 1.
TEST_F(ValuePageTest, StartsOnSectorOneAndActsOnIt) {
  ASSERT_NO_FATAL_FAILURE(open_reader());
  make_page(kCardM1);
  EXPECT_EQ(page_->tabs()->count(), 4);
  EXPECT_EQ(page_->tabs()->tabText(3), "读值");
  EXPECT_EQ(page_->edit(Id::sector)->text(), "1");
  EXPECT_EQ(page_->edit(Id::block)->text(), "0");
  EXPECT_EQ(page_->sector_control()->position(), 1);
  EXPECT_EQ(page_->sector_control()->high(), 15);
  EXPECT_EQ(page_->block_control()->high(), 2);
  EXPECT_EQ(page_->value_label()->text(), "当前值:");
  EXPECT_EQ(page_->operation(), 0);
  // Kept for comparison, to show that the write went to sector 1 and left sector 0 alone.
  const QByteArray block0 = *card_read(0);
  run(0, "100");
  EXPECT_EQ(card_read(4), value_block(100, 4));
  EXPECT_EQ(card_read(0), block0);
}

TEST_F(ValuePageTest, TabsSetTheLabelAndOperationAndEmptyTheValue) {
  make_page(kCardM1);
  const char* labels[] = {"初始值:", "减值:", "加值:", "当前值:"};
  // The page starts on tab 0, so the order begins with another tab and ends on 0. That makes each
  // step a real change, without which a tab bar sends no signal.
  for (int t : {2, 1, 3, 0}) {
    page_->edit(Id::value)->setText("123");
    page_->tabs()->setCurrentIndex(t);
    EXPECT_EQ(page_->operation(), t);
    EXPECT_EQ(page_->value_label()->text(), labels[t]);
    EXPECT_EQ(page_->edit(Id::value)->text(), "");
  }
}

TEST_F(ValuePageTest, CardTypesSetRangesTabsAndEnabling) {
  make_page(kCard4K);
  EXPECT_EQ(page_->sector_control()->high(), 39);
  // The arrows stop at 14 because block 15 of a large sector is its trailer.
  EXPECT_EQ(page_->block_control()->high(), 14);
  delete page_.data();
  make_page(kCardML);
  EXPECT_EQ(page_->tabs()->count(), 3);
  EXPECT_FALSE(page_->edit(Id::sector)->isEnabled());
  EXPECT_FALSE(page_->edit(Id::block)->isEnabled());
  EXPECT_TRUE(page_->edit(Id::value)->isEnabled());
  EXPECT_TRUE(page_->button(Id::yes)->isEnabled());
  delete page_.data();
  make_page(kCardUltralight);
  EXPECT_EQ(page_->tabs()->count(), 3);
  EXPECT_FALSE(page_->edit(Id::value)->isEnabled());
  EXPECT_FALSE(page_->button(Id::yes)->isEnabled());
  EXPECT_FALSE(page_->button(Id::no)->isEnabled());
}

TEST_F(ValuePageTest, InitialiseDecrementIncrementAndReadOnM1) {
  ASSERT_NO_FATAL_FAILURE(open_reader());
  make_page(kCardM1);
  run(0, "100");
  EXPECT_EQ(card_read(4), value_block(100, 4));
  run(1, "30");
  run(2, "5");
  EXPECT_EQ(card_read(4), value_block(75, 4));
  run(3, "");
  // 100 - 30 + 5, read from the card, as run() had put an empty text in the field.
  EXPECT_EQ(page_->edit(Id::value)->text(), "75");
  EXPECT_TRUE(prompter_.messages.empty());
  EXPECT_TRUE(host_.statuses.isEmpty());
}

TEST_F(ValuePageTest, RefusedValueSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(open_reader());
  make_page(kCardM1);
  go_to(1, 0);
  for (const char* text : {"4294967296", "12345678901"}) {
    run(0, text);
    EXPECT_EQ(card_read(4), QByteArray(16, '\0')) << text;
  }
  run(3, "99999999999");  // the read is checked too
  EXPECT_EQ(page_->edit(Id::value)->text(), "99999999999");
  // Three copies of the message, two from the writes and one from the read.
  EXPECT_EQ(prompter_.message_texts(), QStringList(3, "输入值无效!"));
  EXPECT_EQ(prompter_.messages[0].caption, "操作提示");
}

TEST_F(ValuePageTest, MaximumPassesThePageButTheLibraryRefusesIt) {
  ASSERT_NO_FATAL_FAILURE(open_reader());
  make_page(kCardM1);
  go_to(1, 0);
  // The text check lets this number through, so the message is the one for a failed operation and
  // not the one for an invalid value.
  run(0, "4294967295");
  EXPECT_EQ(prompter_.message_texts(), QStringList{"操作失败!"});
}

TEST_F(ValuePageTest, IncrementPastTheMaximumIsRefusedAfterReading) {
  ASSERT_NO_FATAL_FAILURE(open_reader());
  make_page(kCardM1);
  go_to(1, 0);
  run(0, "4294967290");
  ASSERT_TRUE(prompter_.messages.empty());
  run(2, "6");
  EXPECT_EQ(prompter_.message_texts(), QStringList{"操作失败!"});
  // 4294967290 + 6 would pass the maximum, so the block must be unchanged. The 4 added next fits,
  // and the message count staying at 1 shows that it went through without a prompt.
  EXPECT_EQ(card_read(4), value_block(4294967290u, 4));
  run(2, "4");
  EXPECT_EQ(prompter_.messages.size(), 1u);
  EXPECT_EQ(card_read(4), value_block(4294967294u, 4));
}

TEST_F(ValuePageTest, TrailerBlocksOfSmallSectorsMoveTheBlockBack) {
  ASSERT_NO_FATAL_FAILURE(open_reader({"--card", "mf4k"}));
  make_page(kCard4K);
  const struct {
    int sector, block, moved_to;
  } cases[] = {{5, 3, 0}, {5, 9, 0}, {0, 7, 1}};
  for (const auto& c : cases) {
    go_to(c.sector, c.block);
    run(0, "7");
    EXPECT_EQ(page_->block_control()->position(), c.moved_to);
    EXPECT_EQ(page_->edit(Id::block)->text(), QString::number(c.moved_to));
  }
  EXPECT_TRUE(prompter_.messages.empty());
  // The click only moves the block and writes nothing, neither to the block typed nor to the new
  // one, 5 * 4 + 0 = 20 or block 1. A second click would be needed to write.
  EXPECT_EQ(card_read(20), QByteArray(16, '\0'));
  EXPECT_EQ(card_read(1), QByteArray(16, '\0'));
}

TEST_F(ValuePageTest, LargeSectorsOf4KUseTheirOwnBlocks) {
  ASSERT_NO_FATAL_FAILURE(open_reader({"--card", "mf4k"}));
  make_page(kCard4K);
  // Large sectors need their own arithmetic: counting 33 * 4 + 14 would give 146, while the right
  // block is 128 + 16 + 14 = 158.
  go_to(33, 14);
  run(0, "33014");
  go_to(31, 2);
  run(0, "31002");
  EXPECT_TRUE(prompter_.messages.empty());
  EXPECT_EQ(card_read(158), value_block(33014, 158));
  EXPECT_EQ(card_read(126), value_block(31002, 126));
}

TEST_F(ValuePageTest, DirectKeyAsksEveryTimeAndCancelDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(open_reader());
  demo_state().auth_mode = 1;
  make_page(kCardM1);
  go_to(2, 1);
  // One entry is used for each run: the right key, a cancelled prompt and a wrong key. Cancelling
  // gives no message, a wrong key does, and neither touches the block.
  prompter_.keys = {"ffffffffffff", std::nullopt, "a0a1a2a3a4a5"};
  run(0, "11");
  EXPECT_EQ(card_read(9), value_block(11, 9));
  run(0, "22");  // cancelled
  EXPECT_TRUE(prompter_.messages.empty());
  run(0, "33");  // wrong key
  EXPECT_EQ(prompter_.key_asks, 3);
  EXPECT_EQ(prompter_.message_texts(), QStringList{"操作失败!"});
  EXPECT_EQ(card_read(9), value_block(11, 9));
}

TEST_F(ValuePageTest, NoCardFailsBeforeTheOperation) {
  ASSERT_NO_FATAL_FAILURE(open_reader({"--card", "none"}));
  make_page(kCardM1);
  run(3, "");
  EXPECT_EQ(prompter_.message_texts(), QStringList{"操作失败!"});
}

TEST_F(ValuePageTest, MifareLightInitialisesAndDecrementsItsValue) {
  ASSERT_NO_FATAL_FAILURE(open_reader({"--card", "ml"}));
  make_page(kCardML);
  run(0, "65535");
  run(1, "535");
  run(0, "65536");
  EXPECT_EQ(prompter_.message_texts(), QStringList{"输入值无效!"});
  // The ML page has no tab for reading, so the value is read through the library, once the key has
  // opened the card. 65535 - 535 is 65000, so the refused 65536 changed nothing.
  ASSERT_TRUE(key_a_opens(4, QByteArray(6, '\xff')));
  uint16_t v = 0;
  ASSERT_EQ(rf_readval_ml(demo_state().reader(), &v), 0);
  EXPECT_EQ(v, 65000);
}

// The page offers 加值 for ML too; the card has no increment, and the
// failure says why.
TEST_F(ValuePageTest, MifareLightIncrementFailsAndSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(open_reader({"--card", "ml"}));
  make_page(kCardML);
  run(2, "1");
  EXPECT_EQ(prompter_.message_texts(), QStringList{"操作失败!(Mifare Light卡没有加值命令)"});
}

// A reader that stopped answering is named in the status bar.
TEST_F(ValuePageTest, AReaderGoneSaysCommunicationFailed) {
  ASSERT_NO_FATAL_FAILURE(open_reader());
  make_page(kCardM1);
  // Stopped only after the reader was opened, so the handle exists but nothing answers. The prompt
  // is the same as with no card; the status bar tells the two apart.
  emu_->stop();
  run(3, "");
  EXPECT_EQ(prompter_.message_texts(), QStringList{"操作失败!"});
  EXPECT_EQ(host_.status(), "通信失败!");
}

TEST_F(ValuePageTest, SectorAndBlockChangeOnlyThroughTheArrows) {
  make_page(kCard4K);
  type_text(page_->edit(Id::sector), "7");
  type_text(page_->edit(Id::value), "1a2");
  EXPECT_EQ(page_->edit(Id::sector)->text(), "1");
  EXPECT_EQ(page_->edit(Id::value)->text(), "12");
  page_->sector_control()->step(-1);
  page_->sector_control()->step(-1);  // wraps
  EXPECT_EQ(page_->edit(Id::sector)->text(), "39");
}

TEST_F(ValuePageTest, NoAndTheCloseBoxEndThePage) {
  for (int how = 0; how < 2; ++how) {
    make_page(kCardM1);
    if (how == 0)
      page_->button(Id::no)->click();
    else page_->close_box()->click();
    // A deferred delete waits for the event loop, which does not run in this test, so it is
    // carried out here by hand. The QPointer then turns null, which also leaves it free for the
    // second page.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page_.isNull()) << how;
  }
}

}  // namespace
}  // namespace kelvo::demo::test
