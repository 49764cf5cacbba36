// SPDX-License-Identifier: MIT
// The other-sectors dialog on a Mifare Classic 4K card in kelvo-emu.
#include <QLineEdit>

#include "demo_fixture.h"
#include "kelvo_L.h"
#include "demo/pages/other_sectors_dialog.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/up_down.h"

namespace kelvo::demo::test {
namespace {

using Id = OtherSectorsDialog::Control;

// Sectors 16 to 31 have four blocks, starting at sector * 4; sectors 32 to 39 have sixteen,
// starting at 128 + (sector - 32) * 16. So sector 20 is blocks 80 to 83 and sector 39 is blocks
// 240 to 255, the last block being the trailer. The dialog's modified flag 15 stands for the
// trailer in both kinds.
class OtherSectorsTest : public DemoTest {
 protected:
  // The reader must be up before the dialog is made. If opening it fails fatally, dialog_ stays
  // null and the test body does not run.
  void SetUp() override {
    DemoTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(open_reader({"--card", "mf4k"}));
    dialog_ = std::make_unique<OtherSectorsDialog>();
  }
  void TearDown() override {
    dialog_.reset();
    DemoTest::TearDown();
  }
  // Steps upwards only and relies on the wrap from 39 to 16. A number outside that range would
  // never be reached and the loop would not end.
  void go_to(int sector) {
    while (dialog_->sector() != sector) dialog_->sector_control()->step(+1);
  }
  QLineEdit* edit(Id id) { return dialog_->edit(id); }
  std::unique_ptr<OtherSectorsDialog> dialog_;
};

TEST_F(OtherSectorsTest, SectorNumberStartsAt16AndWrapsBothWays) {
  EXPECT_EQ(dialog_->sector(), 16);
  EXPECT_EQ(edit(Id::sector)->text(), "16");
  dialog_->sector_control()->step(-1);
  EXPECT_EQ(dialog_->sector(), 39);
  EXPECT_EQ(edit(Id::sector)->text(), "39");
  dialog_->sector_control()->step(+1);
  EXPECT_EQ(dialog_->sector(), 16);
}

TEST_F(OtherSectorsTest, ReadsFourAndSixteenBlockSectors) {
  const struct {
    int sector, first, blocks;
  } cases[] = {{31, 124, 4}, {32, 128, 16}, {39, 240, 16}};
  for (const auto& c : cases) {
    ASSERT_TRUE(card_write(c.first, bytes("0123456789abcdef0123456789abcdef")));
    // The last data block is the one before the trailer: 124 + 4 - 2 = 126, or 240 + 16 - 2 = 254.
    ASSERT_TRUE(card_write(c.first + c.blocks - 2, bytes("fedcba9876543210fedcba9876543210")));
    go_to(c.sector);
    dialog_->read_sector();
    EXPECT_TRUE(prompter_.messages.empty()) << c.sector;
    EXPECT_EQ(edit(Id::block_0)->text(), "0123456789ABCDEF0123456789ABCDEF") << c.sector;
    EXPECT_EQ(edit(nth(Id::block_0, c.blocks - 2))->text(), "FEDCBA9876543210FEDCBA9876543210") << c.sector;
    // In a four-block sector fields 3 to 14 have no block and must be blank; in a sixteen-block
    // one the loop starts at 15 and checks nothing.
    for (int b = c.blocks - 1; b < 15; ++b) EXPECT_EQ(edit(nth(Id::block_0, b))->text(), "") << b;
    EXPECT_EQ(edit(Id::key_a)->text(), "000000000000");
    EXPECT_EQ(edit(Id::access)->text(), "FF078069");
    EXPECT_EQ(edit(Id::key_b)->text(), "FFFFFFFFFFFF");
    for (int i = 0; i < 16; ++i) EXPECT_FALSE(dialog_->block_modified(i));
  }
}

TEST_F(OtherSectorsTest, WritesTheEditedBlocksOfALargeSector) {
  go_to(32);
  dialog_->read_sector();
  edit(Id::block_0)->setText(QString(32, 'a'));
  edit(Id::block_14)->setText(QString(32, 'b'));
  dialog_->write_sector();
  EXPECT_TRUE(prompter_.messages.empty());
  EXPECT_TRUE(prompter_.questions.empty());
  EXPECT_EQ(card_read(128), bytes(QByteArray(32, 'a')));
  EXPECT_EQ(card_read(142), bytes(QByteArray(32, 'b')));
  // Block 129 was read but not edited, so it must keep its zeros.
  EXPECT_EQ(card_read(129), QByteArray(16, '\0'));
}

TEST_F(OtherSectorsTest, EveryFieldMustBeFullLengthBeforeAnythingIsSent) {
  go_to(20);
  dialog_->read_sector();
  const struct {
    Id id;
    const char* text;
    const char* message;
  } cases[] = {{Id::block_1, "1234", "必须输入32个字符!"},
               {Id::key_a, "12", "必须输入12个字符!"},
               {Id::access, "ff07", "必须输入8个字符!"},
               {Id::key_b, "", "必须输入12个字符!"}};
  for (const auto& c : cases) {
    dialog_->read_sector();
    // A valid edit goes along with each bad field, so the zeros still in block 80 show that all
    // lengths are checked before the first block is sent.
    edit(Id::block_0)->setText(QString(32, 'c'));
    edit(c.id)->setText(c.text);
    prompter_.messages.clear();
    prompter_.answers = {true};
    dialog_->write_sector();
    EXPECT_EQ(prompter_.message_texts(), QStringList{c.message}) << c.id;
    EXPECT_EQ(card_read(80), QByteArray(16, '\0')) << c.id;
  }
}

// Access bits that do not check would block the sector for good; zeros the
// card showed in place of key B would replace the key that writes it.
TEST_F(OtherSectorsTest, ATrailerThatWouldBrickOrLockTheSectorIsNotWritten) {
  write_file("m1pas.pwd", QByteArray("ffffffffffff\n").repeated(16));
  // Access bytes 7f 07 88 give the trailer C1 C2 C3 = 0 1 1: key B cannot be read, so it shows as
  // zeros, and only key B may write the trailer.
  ASSERT_TRUE(card_write(83, bytes("ffffffffffff" "7f078869" "b1b2b3b4b5b6")));
  go_to(20);
  const struct {
    Id id;
    const char* text;
    const char* message;
  } cases[] = {{Id::access, "FF178069", "控制位取反校验不一致,写入会锁死扇区,不能写入!"},
               {Id::access, "FF078069", "密码B没有被卡读出(显示的是0), 请输入当前的密码B!"}};
  // FF178069 sets C1 of block 0 while its inverted copy in FF still says 0. FF078069 does check,
  // so there it is the unread key B that stops the write.
  for (const auto& c : cases) {
    dialog_->read_sector();
    EXPECT_EQ(edit(Id::key_b)->text(), "000000000000");
    edit(c.id)->setText(c.text);
    prompter_.messages.clear();
    prompter_.answers = {true};
    dialog_->write_sector();
    EXPECT_EQ(prompter_.message_texts(), QStringList{c.message}) << c.text;
    EXPECT_TRUE(dialog_->block_modified(15));
  }
  // With key B typed the trailer goes out (and key A may not write it here).
  edit(Id::key_b)->setText("B1B2B3B4B5B6");
  prompter_.messages.clear();
  prompter_.answers = {true};
  dialog_->write_sector();
  // This message comes from the write itself and not from the checks above, so the trailer did get
  // past them.
  EXPECT_EQ(prompter_.message_texts(), QStringList{"写数据出错!"});
}

TEST_F(OtherSectorsTest, TrailerTakesKeyAFromLineSectorMod16) {
  QByteArray file;
  // Line n, counted from 0, gets a key A ending in 10 + n in hex, so the key on the card tells
  // which line was used: 39 mod 16 = 7 gives 17.
  for (int line = 0; line < 16; ++line)
    file += QByteArray("d0d0d0d0d0") + QByteArray::number(line + 0x10, 16) + " e1e1e1e1e1e1\n";
  write_file("m1pas.pwd", file);
  go_to(39);
  dialog_->read_sector();
  edit(Id::key_b)->setText("b1b2b3b4b5b6");
  prompter_.answers = {false};
  dialog_->write_sector();  // No: nothing written, flags cleared
  EXPECT_TRUE(key_a_opens(240, QByteArray(6, '\xff')));
  // No drops the edit, whereas a refusal by one of the checks keeps the flag.
  EXPECT_FALSE(dialog_->block_modified(15));

  edit(Id::key_b)->setText("b1b2b3b4b5b7");
  prompter_.answers = {true};
  dialog_->write_sector();
  EXPECT_TRUE(prompter_.messages.empty());
  EXPECT_TRUE(key_a_opens(240, bytes("d0d0d0d0d017")));  // line 8 for sector 39
}

TEST_F(OtherSectorsTest, KeyFileProblemsStopTheTrailerWrite) {
  go_to(17);
  dialog_->read_sector();
  edit(Id::access)->setText("ff078069");
  edit(Id::key_b)->setText("b1b2b3b4b5b6");
  prompter_.answers = {true};
  dialog_->write_sector();
  EXPECT_EQ(prompter_.message_texts(), QStringList{"请先装载密码!"});
  // 17 mod 16 = 1 picks the second line. The zz on the first belongs to another sector and is not
  // reported.
  write_file("m1pas.pwd", "zz\n1234\n");  // line 2 (sector 17): a short token
  prompter_.answers = {true};
  dialog_->write_sector();
  EXPECT_EQ(prompter_.message_texts(),
            (QStringList{"请先装载密码!", "m1pas.pwd中第2行的第1个密码不是12个十六进制字符,请先装载正确的密码!"}));
  EXPECT_TRUE(prompter_.questions.empty());  // refused before the question and any card traffic
  EXPECT_TRUE(key_a_opens(68, QByteArray(6, '\xff')));
}

// 00F0FF69 on a 16-block sector: every block and key is lost for good. The
// question says so, with No as its default; No writes nothing.
TEST_F(OtherSectorsTest, AccessBitsThatLoseRightsForGoodAreNamedBeforeTheWrite) {
  go_to(35);
  dialog_->read_sector();
  // With key A typed the trailer needs no m1pas.pwd, and this test writes none.
  edit(Id::key_a)->setText("ffffffffffff");
  // These bytes pass the inversion check: every C1, C2 and C3 is 1, the setting that forbids all
  // access. In a sixteen-block sector one set of bits covers five data blocks, hence the groups
  // 0-4, 5-9 and 10-14 in the question.
  edit(Id::access)->setText("00f0ff69");
  prompter_.answers = {false};
  dialog_->write_sector();
  ASSERT_EQ(prompter_.questions.size(), 1u);
  EXPECT_EQ(prompter_.questions[0].text,
            "修改了扇区的第三块,写入后以下操作将永远不能进行:\n"
            "第35扇区: 修改控制位、读块0-4、写块0-4、读块5-9、写块5-9、读块10-14、写块10-14、修改密码A、修改密码B\n"
            "是否继续?");
  EXPECT_EQ(prompter_.questions[0].by_default, DefaultAnswer::no);
  EXPECT_EQ(card_read(207).value_or(QByteArray()).mid(6, 4), bytes("ff078069"));
}

// A key B the card hid is typed, and must open the sector before the
// trailer goes out.
TEST_F(OtherSectorsTest, ATypedKeyBIsCheckedOnTheCardBeforeTheTrailerIsWritten) {
  ASSERT_TRUE(card_write(71, bytes("ffffffffffff" "7f078869" "b1b2b3b4b5b6")));  // sector 17
  demo_state().auth_mode = 1;
  demo_state().key_type = 4;
  go_to(17);
  prompter_.keys = {QStringLiteral("b1b2b3b4b5b6")};
  dialog_->read_sector();
  EXPECT_EQ(edit(Id::key_b)->text(), "000000000000");
  edit(Id::key_a)->setText("ffffffffffff");
  // One digit off the card's key B, while the key given at the prompt is right, so only this field
  // can cause the refusal.
  edit(Id::key_b)->setText("b1b2b3b4b5b7");
  prompter_.answers = {true};
  prompter_.keys = {QStringLiteral("b1b2b3b4b5b6")};
  dialog_->write_sector();
  EXPECT_EQ(prompter_.message_texts(), QStringList{"第17扇区输入的密码B不正确(不能通过验证),没有写入!"});
  EXPECT_TRUE(key_b_opens(68, bytes("b1b2b3b4b5b6")));
  EXPECT_TRUE(dialog_->block_modified(15));
}

TEST_F(OtherSectorsTest, LoadKeyModeUsesReaderKeyNumberSectorMod16) {
  // The reader's key for sector 4 is set to the key A that sector 20 gets.
  const QByteArray key = bytes("4a4b4c4d4e4f");
  // 20 mod 16 = 4, so sector 20 must be opened with this key; the card gets the same one next, and
  // another key number would fail the read.
  ASSERT_EQ(rf_load_key(demo_state().reader(), 0, 4, reinterpret_cast<const uint8_t*>(key.constData())), 0);
  ASSERT_TRUE(card_write(83, key + bytes("ff078069ffffffffffff")));
  go_to(20);
  dialog_->read_sector();
  EXPECT_TRUE(prompter_.messages.empty());
  EXPECT_EQ(edit(Id::access)->text(), "FF078069");
  go_to(21);  // its key is still the reader's transport key for sector 5
  dialog_->read_sector();
  EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(OtherSectorsTest, DirectKeyModeAndItsFailures) {
  demo_state().auth_mode = 1;
  go_to(33);
  prompter_.keys = {std::nullopt};
  dialog_->read_sector();  // cancelled: silent
  EXPECT_TRUE(prompter_.messages.empty());
  prompter_.keys = {"010203040506"};
  dialog_->read_sector();
  EXPECT_EQ(prompter_.message_texts(), QStringList{"第33扇区密码验证出错!"});
  prompter_.keys = {"ffffffffffff"};
  dialog_->read_sector();
  EXPECT_EQ(edit(Id::block_14)->text(), QString(32, '0'));
}

TEST_F(OtherSectorsTest, SectorNumberCannotBeTypedAndEnterOrEscapeDoNothing) {
  dialog_->show();
  type_text(edit(Id::sector), "3");
  EXPECT_EQ(edit(Id::sector)->text(), "16");
  // A plain QDialog closes on Escape and lets Enter press its default button, so the dialog has to
  // hold both keys back.
  press_key(edit(Id::block_0), Qt::Key_Return);
  press_key(edit(Id::block_0), Qt::Key_Escape);
  EXPECT_TRUE(dialog_->isVisible());
}

}  // namespace
}  // namespace kelvo::demo::test
