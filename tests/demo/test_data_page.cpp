// SPDX-License-Identifier: MIT
// The data page against kelvo-emu through the real library.
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include "demo_fixture.h"
#include "demo/pages/card_access.h"
#include "demo/pages/data_page.h"
#include "protocol/mifare_access.h"
#include "demo/shell/demo_state.h"

namespace kelvo::demo::test {
namespace {

using Id = DataPage::Control;

const QByteArray kFactory(6, '\xff');

// m1pas.pwd whose line s holds, for key set t, key A "a<t>a<t>a<t>a<t>a<t>" +
// two hex digits of the sector.
QByteArray numbered_key_file() {
  QByteArray out;
  for (int s = 0; s < 16; ++s) {
    QList<QByteArray> tokens;
    for (int t = 0; t < 6; ++t) tokens << QByteArray("a") + QByteArray::number(t) + "a" + QByteArray::number(t) + "a" +
                                               QByteArray::number(t) + "a" + QByteArray::number(t) + "a" +
                                               QByteArray::number(t) + QByteArray::number(s + 0x10, 16);
    out += tokens.join(' ') + "\r\n";
  }
  return out;
}

QByteArray numbered_key(int sector, int token) {
  return bytes((QByteArray("a") + QByteArray::number(token)).repeated(5) + QByteArray::number(sector + 0x10, 16));
}

// What a trailer's bits make impossible for good: nothing while a key may
// still write the bits; once none may, each right no usable key holds.
TEST(CardAccess, LastingLossesOfAccessBits) {
  const struct {
    uint8_t conditions[4];  // groups 0..2, trailer
    int blocks;
    const char* losses;
  } cases[] = {
      {{0, 0, 0, 1}, 4, ""},                          // transport
      {{7, 7, 7, 5}, 4, ""},                          // key B may still rewrite the bits
      {{0, 0, 0, 0}, 4, "修改控制位"},                // bits frozen, keys still changeable
      {{2, 4, 0, 0}, 4, "修改控制位 写块0 写块1"},  // key B, readable here, writes block 1
      // A readable key B grants nothing: key B's rights are lost.
      {{3, 0, 0, 2}, 4, "修改控制位 读块0 写块0 修改密码A 修改密码B"},
      {{7, 0, 5, 6}, 16, "修改控制位 读块0-4 写块0-4 写块10-14 修改密码A 修改密码B"},
  };
  for (const auto& c : cases) {
    uint8_t trailer[16] = {};
    mifare::make_access_bits(c.conditions, trailer + 6);
    EXPECT_EQ(lasting_losses(trailer, c.blocks).join(' '), QString::fromUtf8(c.losses)) << c.losses;
  }
  const uint8_t broken[16] = {0, 0, 0, 0, 0, 0, 0xff, 0x17, 0x80};
  EXPECT_TRUE(lasting_losses(broken, 4).isEmpty());  // refused elsewhere
}

class DataPageTest : public DemoTest {
 protected:
  void SetUp() override {
    DemoTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(open_reader());
    page_ = std::make_unique<DataPage>(host_, kCardM1);
  }
  void TearDown() override {
    page_.reset();
    DemoTest::TearDown();
  }
  QLineEdit* edit(Id id) { return page_->edit(id); }
  bool any_flag() {
    for (int i = 0; i < 16; ++i)
      if (page_->block_modified(i)) return true;
    return false;
  }
  std::unique_ptr<DataPage> page_;
};

TEST_F(DataPageTest, ReadingAGroupShowsItsBlocksAndSplitsTheTrailers) {
  ASSERT_TRUE(card_write(1, bytes("000102030405060708090a0b0c0d0e0f")));
  EXPECT_FALSE(edit(Id::slot0_block0)->isEnabled());
  EXPECT_FALSE(page_->button(Id::read_other)->isEnabled());
  page_->select_group(0);
  EXPECT_EQ(host_.status(), "读数据成功!");
  EXPECT_EQ(edit(Id::slot0_block1)->text(), "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(edit(Id::slot0_block0)->text().size(), 32);  // the manufacturer block is shown
  EXPECT_EQ(edit(Id::slot3_key_a)->text(), "000000000000");
  EXPECT_EQ(edit(Id::slot3_access)->text(), "ff078069");
  EXPECT_EQ(edit(Id::slot3_key_b)->text(), "ffffffffffff");
  EXPECT_FALSE(any_flag());
  EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(DataPageTest, ChangingGroupRenamesTheBoxesAndEnablesBlockZero) {
  page_->select_group(3);
  EXPECT_EQ(page_->current_group(), 3);
  EXPECT_EQ(page_->sector_box(0)->title(), "第12扇区");
  EXPECT_EQ(page_->sector_box(3)->title(), "第15扇区");
  EXPECT_TRUE(edit(Id::slot0_block0)->isEnabled());
  page_->select_group(0);
  EXPECT_EQ(page_->sector_box(0)->title(), "第 0扇区");
  EXPECT_FALSE(edit(Id::slot0_block0)->isEnabled());
}

TEST_F(DataPageTest, WritingAnEditedBlockWritesOnlyThatBlock) {
  page_->select_group(1);
  edit(Id::slot1_block0)->setText("00112233445566778899aabbccddeeff");  // sector 5, block 20
  EXPECT_TRUE(page_->block_modified(4));
  page_->write_group();
  EXPECT_TRUE(prompter_.questions.empty());
  EXPECT_EQ(host_.status(), "写数据成功!");
  EXPECT_EQ(card_read(20), bytes("00112233445566778899aabbccddeeff"));
  EXPECT_EQ(card_read(21), QByteArray(16, '\0'));
  EXPECT_FALSE(any_flag());
}

TEST_F(DataPageTest, ShortTextWritesZerosForTheMissingDigits) {
  page_->select_group(0);
  edit(Id::slot0_block2)->setText("abc");
  page_->write_group();
  EXPECT_EQ(card_read(2), bytes("abc0") + QByteArray(14, '\0'));
}

TEST_F(DataPageTest, NoToTheTrailerQuestionWritesNothingAndClearsTheBlockFlags) {
  page_->select_group(0);
  edit(Id::slot0_block1)->setText("11111111111111111111111111111111");
  edit(Id::slot0_key_a)->setText("a1a2a3a4a5a6");
  prompter_.answers = {false};
  page_->write_group();
  ASSERT_EQ(prompter_.questions.size(), 1u);
  EXPECT_EQ(prompter_.questions[0].text, "修改了扇区的第三块,可能会导致卡的损坏!是否继续?");
  EXPECT_EQ(prompter_.questions[0].caption, "DemoQDX");
  EXPECT_EQ(card_read(1), QByteArray(16, '\0'));
  EXPECT_FALSE(any_flag());
  EXPECT_TRUE(page_->key_a_changed(0));  // kept
}

TEST_F(DataPageTest, YesWritesTheTrailerWithTheStoredKeyAOfTheSectorsLineAndKeyType) {
  write_file("m1pas.pwd", numbered_key_file());
  const struct {
    uint8_t key_type;
    int token;
  } cases[] = {{1, 1}, {2, 2}, {0, 0}};
  int sector = 5;
  for (const auto& c : cases) {
    demo_state().key_type = c.key_type;
    page_->select_group(1);
    // Only key B of sector `sector` changes; key A comes from the file.
    edit(nth(Id::slot0_key_b, 6 * (sector % 4)))->setText("b0b1b2b3b4b5");
    prompter_.answers = {true};
    page_->write_group();
    EXPECT_EQ(host_.status(), "写数据成功!") << int(c.key_type);
    EXPECT_FALSE(key_a_opens(4 * sector, kFactory));
    EXPECT_TRUE(key_a_opens(4 * sector, numbered_key(sector, c.token))) << int(c.key_type);
    ++sector;
  }
}

TEST_F(DataPageTest, ATypedKeyAIsWrittenAsTyped) {
  page_->select_group(0);
  edit(Id::slot1_key_a)->setText("a1a2a3a4a5a6");  // sector 1
  prompter_.answers = {true};
  page_->write_group();  // no m1pas.pwd needed
  EXPECT_TRUE(prompter_.messages.empty());
  EXPECT_TRUE(key_a_opens(4, bytes("a1a2a3a4a5a6")));
}

// Key A for a trailer comes from m1pas.pwd unless typed: a missing file, or
// a token that is not twelve hex digits, refuses the whole write before
// any card traffic.
TEST_F(DataPageTest, AStoredKeyAThatIsMissingOrMalformedRefusesTheWriteBeforeAnyCardTraffic) {
  const struct {
    const char* file;  // nullptr: no m1pas.pwd
    const char* message;
  } cases[] = {{nullptr, "请先装载密码!"},
               {"ffffffffffff\nffffffffff\n", "m1pas.pwd中第2行的第1个密码不是12个十六进制字符,请先装载正确的密码!"},
               {"ffffffffffff\nffffffffffff00\n", "m1pas.pwd中第2行的第1个密码不是12个十六进制字符,请先装载正确的密码!"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    QFile::remove(path("m1pas.pwd"));
    if (c.file) write_file("m1pas.pwd", c.file);
    prompter_.messages.clear();
    page_->select_group(0);
    edit(Id::slot0_block1)->setText("22222222222222222222222222222222");  // sector 0
    edit(Id::slot1_access)->setText("7f078869");                          // sector 1 trailer
    prompter_.answers = {true};
    page_->write_group();
    EXPECT_EQ(prompter_.message_texts(), QStringList{c.message});
    EXPECT_TRUE(prompter_.questions.empty());
    EXPECT_EQ(card_read(1), QByteArray(16, '\0'));
    EXPECT_EQ(card_read(7).value_or(QByteArray()).mid(6, 4), bytes("ff078069"));
    EXPECT_TRUE(key_a_opens(4, kFactory));
    EXPECT_TRUE(page_->block_modified(1));  // flags kept for a retry
    EXPECT_TRUE(page_->block_modified(7));
    EXPECT_EQ(host_.status(), "写数据出错!");
  }
}

TEST_F(DataPageTest, ATrailerThatWouldShiftOrBrickIsRefusedBeforeAnyCardTraffic) {
  write_file("m1pas.pwd", numbered_key_file());
  const struct {
    Id field;
    const char* text;
    const char* message;
  } cases[] = {
      {Id::slot2_access, "ff07806", "第6扇区的第三块: 密码A和密码B必须输入12个字符, 控制位必须输入8个字符!"},
      {Id::slot2_key_a, "a0a1a2a3a4", "第6扇区的第三块: 密码A和密码B必须输入12个字符, 控制位必须输入8个字符!"},
      {Id::slot2_key_b, "", "第6扇区的第三块: 密码A和密码B必须输入12个字符, 控制位必须输入8个字符!"},
      {Id::slot2_access, "ff178069", "第6扇区: 控制位取反校验不一致,写入会锁死扇区,不能写入!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    page_->select_group(1);
    prompter_.messages.clear();
    prompter_.questions.clear();
    edit(Id::slot2_block1)->setText(QString(32, '6'));  // a data block of sector 6 as well
    edit(c.field)->setText(c.text);
    prompter_.answers = {true};
    page_->write_group();
    EXPECT_EQ(prompter_.message_texts(), QStringList{c.message});
    EXPECT_TRUE(prompter_.questions.empty());
    EXPECT_EQ(host_.status(), "写数据出错!");
    EXPECT_EQ(card_read(24), QByteArray(16, '\0'));
    EXPECT_TRUE(key_a_opens(24, kFactory));
    const auto trailer = card_read(27);
    ASSERT_TRUE(trailer);
    EXPECT_EQ(trailer->mid(6), bytes("ff078069ffffffffffff"));
    EXPECT_TRUE(page_->block_modified(11));
  }
}

// Under access bits 7F078869 the card shows zeros for key B: written back,
// they would replace key B, the key that writes this trailer.
TEST_F(DataPageTest, AKeyBTheCardDidNotShowMustBeTypedBeforeTheTrailerIsWritten) {
  write_file("m1pas.pwd", numbered_key_file());
  ASSERT_TRUE(card_write(23, bytes("ffffffffffff" "7f078869" "b1b2b3b4b5b6")));
  page_->select_group(1);
  EXPECT_EQ(edit(Id::slot1_key_b)->text(), "000000000000");
  edit(Id::slot1_access)->setText("7f078800");
  prompter_.answers = {true};
  page_->write_group();
  EXPECT_EQ(prompter_.message_texts(), QStringList{"第5扇区的密码B没有被卡读出(显示的是0), 请输入当前的密码B!"});
  EXPECT_TRUE(prompter_.questions.empty());
  // Typed, it goes out (and this card refuses key A's write under these bits).
  prompter_.messages.clear();
  edit(Id::slot1_key_b)->setText("b1b2b3b4b5b6");
  page_->write_group();
  EXPECT_EQ(prompter_.message_texts(), QStringList{"在写第5扇区时出错!"});
}

// Sector 2 under 7F078869: only key B writes the trailer, and the card
// hides it. The key B typed in its place must open the sector first: a
// typo written back would lock the trailer for good.
TEST_F(DataPageTest, ATypedKeyBIsCheckedOnTheCardBeforeTheTrailerIsWritten) {
  ASSERT_TRUE(card_write(11, bytes("ffffffffffff" "7f078869" "b1b2b3b4b5b6")));
  demo_state().auth_mode = 1;
  demo_state().key_type = 4;
  edit(Id::slot2_key_a)->setText("ffffffffffff");
  edit(Id::slot2_access)->setText("7f078869");
  edit(Id::slot2_key_b)->setText("b1b2b3b4b5b7");
  prompter_.answers = {true};
  prompter_.keys = {QStringLiteral("b1b2b3b4b5b6")};
  page_->write_group();
  EXPECT_EQ(prompter_.message_texts(), QStringList{"第2扇区输入的密码B不正确(不能通过验证),没有写入!"});
  EXPECT_EQ(host_.status(), "写数据出错!");
  EXPECT_TRUE(key_b_opens(8, bytes("b1b2b3b4b5b6")));
  EXPECT_TRUE(page_->block_modified(11));
  // The right key B goes out under the page's own authentication.
  prompter_.messages.clear();
  edit(Id::slot2_key_b)->setText("b1b2b3b4b5b6");
  prompter_.answers = {true};
  page_->write_group();
  EXPECT_TRUE(prompter_.messages.empty());
  EXPECT_EQ(host_.status(), "写数据成功!");
  EXPECT_TRUE(key_b_opens(8, bytes("b1b2b3b4b5b6")));
}

// Bits that check but make blocks and keys unusable for good are named in
// the question, and No is its default answer.
TEST_F(DataPageTest, AccessBitsThatLoseRightsForGoodAreNamedBeforeTheWrite) {
  page_->select_group(0);
  edit(Id::slot1_key_a)->setText("ffffffffffff");
  edit(Id::slot1_access)->setText("00f0ff69");  // every condition 111
  edit(Id::slot2_key_a)->setText("ffffffffffff");
  edit(Id::slot2_access)->setText("7f078869");  // key B still writes the bits: nothing lost
  prompter_.answers = {false};
  page_->write_group();
  ASSERT_EQ(prompter_.questions.size(), 1u);
  EXPECT_EQ(prompter_.questions[0].text,
            "修改了扇区的第三块,写入后以下操作将永远不能进行:\n"
            "第1扇区: 修改控制位、读块0、写块0、读块1、写块1、读块2、写块2、修改密码A、修改密码B\n是否继续?");
  EXPECT_EQ(prompter_.questions[0].by_default, DefaultAnswer::no);
  EXPECT_EQ(card_read(7).value_or(QByteArray()).mid(6, 4), bytes("ff078069"));
  EXPECT_EQ(card_read(11).value_or(QByteArray()).mid(6, 4), bytes("ff078069"));
  // Bits that lose nothing for good get the usual question.
  page_->select_group(0);
  prompter_.questions.clear();
  edit(Id::slot1_key_a)->setText("ffffffffffff");
  edit(Id::slot1_access)->setText("7f078869");
  page_->write_group();
  ASSERT_EQ(prompter_.questions.size(), 1u);
  EXPECT_EQ(prompter_.questions[0].text, "修改了扇区的第三块,可能会导致卡的损坏!是否继续?");
  EXPECT_EQ(prompter_.questions[0].by_default, DefaultAnswer::yes);
}

// Each sector is written on a freshly selected card: a sector whose key
// fails does not spoil the next, and only what was not written stays marked.
TEST_F(DataPageTest, AFailedSectorDoesNotSpoilTheNextAndKeepsOnlyItsOwnEdits) {
  ASSERT_TRUE(card_write(23, bytes("c1c2c3c4c5c6ff078069ffffffffffff")));
  page_->select_group(1);
  prompter_.messages.clear();
  edit(Id::slot1_block1)->setText(QString(32, '5'));  // sector 5: the reader's key fails
  edit(Id::slot3_block1)->setText(QString(32, '7'));  // sector 7
  page_->write_group();
  EXPECT_EQ(prompter_.message_texts(), QStringList{"第5扇区密码验证出错!"});
  EXPECT_EQ(card_read(29), bytes(QByteArray(32, '7')));
  EXPECT_EQ(host_.status(), "写数据出错!");
  EXPECT_TRUE(page_->block_modified(5));
  EXPECT_FALSE(page_->block_modified(13));
}

// A reader that stopped answering is named as such, not as a card fault.
TEST_F(DataPageTest, AReaderGoneSaysCommunicationFailed) {
  page_->select_group(0);
  edit(Id::slot0_block1)->setText(QString(32, '1'));
  emu_->stop();
  page_->write_group();
  EXPECT_EQ(prompter_.message_texts(), QStringList{"通信失败!"});
  EXPECT_EQ(host_.status(), "通信失败!");
  EXPECT_TRUE(page_->block_modified(1));
  page_->select_group(0);
  EXPECT_EQ(host_.status(), "通信失败!");
}

TEST_F(DataPageTest, ManufacturerBlockIsNeverWritten) {
  page_->select_group(0);
  const QString block0 = edit(Id::slot0_block0)->text();
  edit(Id::slot0_block0)->setText(QString(32, '5'));
  page_->write_group();
  EXPECT_TRUE(prompter_.messages.empty());
  EXPECT_EQ(card_read(0), bytes(block0.toLatin1()));
}

TEST_F(DataPageTest, FailedAuthenticationSkipsTheSectorAndSaysSo) {
  // Sector 2 gets another key A, so the reader's stored key no longer opens it.
  ASSERT_TRUE(card_write(11, bytes("c1c2c3c4c5c6ff078069ffffffffffff")));
  page_->select_group(0);
  EXPECT_EQ(prompter_.message_texts(), QStringList{"第2扇区密码验证出错!"});
  EXPECT_EQ(host_.status(), "部分扇区不能读取!");
  EXPECT_EQ(edit(Id::slot2_block0)->text(), "");
  EXPECT_EQ(edit(Id::slot3_block1)->text(), QString(32, '0'));  // sector 3 read all the same
}

TEST_F(DataPageTest, DirectKeyModeAsksTheKeyDialogForEverySector) {
  demo_state().auth_mode = 1;
  ASSERT_TRUE(card_write(11, bytes("c1c2c3c4c5c6ff078069ffffffffffff")));
  prompter_.keys = {"ffffffffffff", "FFFFFFFFFFFF", "c1c2c3c4c5c6", "ffffffffffff"};
  page_->select_group(0);
  EXPECT_EQ(prompter_.key_asks, 4);
  EXPECT_EQ(host_.status(), "读数据成功!");
  EXPECT_EQ(edit(Id::slot2_access)->text(), "ff078069");

  // Write with direct keys; a cancelled Key dialog ends the write at once.
  edit(Id::slot1_block1)->setText(QString(32, '7'));  // sector 1
  edit(Id::slot2_block1)->setText(QString(32, '8'));  // sector 2
  prompter_.keys = {"ffffffffffff", std::nullopt};
  page_->write_group();
  EXPECT_EQ(card_read(5), bytes(QByteArray(32, '7')));
  EXPECT_EQ(card_read(9, bytes("c1c2c3c4c5c6")), QByteArray(16, '\0'));
  EXPECT_EQ(prompter_.message_texts(), QStringList{"第2扇区密码验证出错!"});
  EXPECT_EQ(host_.status(), "写数据出错!");
  EXPECT_TRUE(page_->block_modified(9));
}

TEST_F(DataPageTest, CancelledKeyDialogEndsTheReadLeavingEverythingAsItWas) {
  demo_state().auth_mode = 1;
  edit(Id::slot0_block1)->setText("abcd");
  prompter_.keys = {std::nullopt};
  page_->select_group(0);
  EXPECT_EQ(prompter_.message_texts(), QStringList{"第0扇区密码验证出错!"});
  EXPECT_TRUE(host_.statuses.isEmpty());
  EXPECT_EQ(edit(Id::slot0_block1)->text(), "abcd");
}

TEST_F(DataPageTest, KeyboardFilterDropsWhatIsNotHexAndLowersLetters) {
  edit(Id::slot0_block1)->setFocus();
  type_text(edit(Id::slot0_block1), "Ab-Gz9");
  EXPECT_EQ(edit(Id::slot0_block1)->text(), "ab9");
}

class DataPageNoCardTest : public DemoTest {};

TEST_F(DataPageNoCardTest, NoCardEndsReadAndWriteBeforeAnythingHappens) {
  ASSERT_NO_FATAL_FAILURE(open_reader({"--card", "none"}));
  DataPage page(host_, kCardM1);
  page.select_group(0);
  EXPECT_EQ(prompter_.message_texts(), QStringList{"寻卡错误!"});
  EXPECT_TRUE(host_.statuses.isEmpty());
  page.edit(Id::slot0_block1)->setText("12");
  page.write_group();
  EXPECT_EQ(prompter_.message_texts(), (QStringList{"寻卡错误!", "寻卡错误!"}));
  EXPECT_EQ(host_.status(), "写数据出错!");
  EXPECT_TRUE(page.block_modified(1));
}

}  // namespace
}  // namespace kelvo::demo::test
