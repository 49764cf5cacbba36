// SPDX-License-Identifier: MIT
// The CPU and SAM card page against kelvo-emu through the real library, and
// its plain helpers (the typed-APDU parser, blocks and list texts).
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>

#include "demo_fixture.h"
#include "kelvo_L.h"
#include "demo/pages/cpu_apdu.h"
#include "demo/pages/cpu_page.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/ini_file.h"
#include "demo/shell/main_frame.h"
#include "demo/shell/view.h"

namespace kelvo::demo::test {
namespace {

using Id = CpuPage::Control;

// Turns hex text from a test table into the vector type the parser and block builders return, so
// results compare with a plain EXPECT_EQ; empty text gives an empty vector.
std::vector<uint8_t> v(const char* hex) {
  const QByteArray b = bytes(hex);
  return {b.begin(), b.end()};
}

// ---- Plain helpers -------------------------------------------------------

TEST(TypedApdu, KeepsOnlyHexDigitsAndNeedsAnEvenNonZeroCount) {
  // The digits keep the case they were typed in, and on an error they are still reported while the
  // bytes stay empty. "0 0 8 4 0 0 0" shows that the count is taken after filtering: seven digits
  // remain, so it is odd however the spaces fall.
  const struct {
    const char* text;
    TypedApduError error;
    const char* digits;
    const char* bytes;
  } cases[] = {
      {"00 84 00 00 08", TypedApduError::none, "0084000008", "0084000008"},
      {"00a4,04-00:0E\t31", TypedApduError::none, "00a404000E31", "00a404000e31"},
      {"0084000", TypedApduError::odd_length, "0084000", ""},
      {"0 0 8 4 0 0 0", TypedApduError::odd_length, "0084000", ""},
      {"", TypedApduError::empty, "", ""},
      {"  xyz 命令 ", TypedApduError::empty, "", ""},
  };
  for (const auto& c : cases) {
    const TypedApdu t = parse_typed_apdu(c.text);
    EXPECT_EQ(t.error, c.error) << c.text;
    EXPECT_EQ(t.digits, c.digits) << c.text;
    EXPECT_EQ(t.bytes, v(c.bytes)) << c.text;
  }
  // The limit counts bytes, not digits: exactly 2 * kMaxApduLength digits still parse, and one
  // more byte is too long.
  EXPECT_EQ(parse_typed_apdu(std::string(2 * kMaxApduLength, 'a')).bytes.size(), kMaxApduLength);
  EXPECT_EQ(parse_typed_apdu(std::string(2 * kMaxApduLength + 2, 'a')).error, TypedApduError::too_long);
}

TEST(CpuTexts, BlocksLinesAndLogName) {
  // The contact block is 00, the PCB, the length, the command and a check byte, the XOR of all
  // before it: 00^40^05^00^84^00^00^08 = C9. The contactless block below has a four-byte head
  // ending in the length and no check byte.
  EXPECT_EQ(contact_block(0x40, v("0084000008")), v("0040050084000008C9"));
  EXPECT_EQ(contactless_block(v("0084000008")), v("000000050084000008"));
  // The last two bytes, the status word, are moved to the front, and the data follows after two
  // spaces. An answer with no data keeps the two spaces, and one shorter than a status word is
  // shown as it is.
  EXPECT_EQ(answer_line(v("12349000")), "9000  1234");
  EXPECT_EQ(answer_line(v("6a82")), "6A82  ");
  EXPECT_EQ(answer_line(v("90")), "90  ");
  uint8_t reset[64];
  // The reset buffer is filled with 0xAA beforehand, so the length of the answer has to be found
  // from where the filler begins.
  std::memset(reset, 0xAA, sizeof reset);
  std::memcpy(reset, "\x3b\x02\x14\xaa\x50", 5);  // a single 0xAA inside the answer
  EXPECT_EQ(reset_answer_length(reset), 5u);
  EXPECT_EQ(reset_line({reset, 5}), "      3B0214AA50");
  std::memset(reset, 0x11, sizeof reset);
  // With no filler anywhere in the 64 bytes the length stops at 62, not 64.
  EXPECT_EQ(reset_answer_length(reset), 62u);
  // Month and day are padded to two places with a space, not a zero, so the name has blanks in it
  // for 5 March and none for 31 December.
  EXPECT_EQ(log_file_name(2024, 3, 5), "log2024 3 5.txt");
  EXPECT_EQ(log_file_name(2025, 12, 31), "log20251231.txt");
}

// ---- The page ------------------------------------------------------------

const QRegularExpression kChallengeLine("^9000  [0-9A-F]{16}$");

// Runs the page in a temporary working directory with a fresh session. A test calls open_page
// first, since page_ is null until then.
class CpuPageTest : public DemoTest {
 protected:
  void SetUp() override {
    DemoTest::SetUp();
    // The session outlives a page, so without this the PCB and baud code of one test would leak
    // into the next.
    cpu_session() = {};
    old_dir_ = QDir::currentPath();
    // The log file is looked for under its bare name in the current directory; this puts it where
    // write_file, read_file and path of the fixture work.
    QDir::setCurrent(dir_.path());
  }
  void TearDown() override {
    // The page goes first, because it was built on host_ and must not outlive what the base class
    // tears down.
    page_.reset();
    QDir::setCurrent(old_dir_);
    DemoTest::TearDown();
  }
  void open_page(int kind, const std::vector<std::string>& emu = {"--card", "cpu"}) {
    // A fatal failure in here leaves just this helper, so the tests wrap their call in
    // ASSERT_NO_FATAL_FAILURE as well.
    ASSERT_NO_FATAL_FAILURE(open_reader(emu));
    // Must be set before the page is built, which takes its enabled controls from it. In these
    // tests 0 is the SAM side with slots, 1 the contact card and 2 the contactless card.
    demo_state().sam_card_kind = kind;
    page_ = std::make_unique<CpuPage>(host_);
    // A fixed day makes the log name predictable: "log2024 3 5.txt".
    page_->set_clock([] { return QDate(2024, 3, 5); });
  }
  void type_command(const QString& text) { page_->edit(Id::command)->setText(text); }
  QCheckBox* check(Id id) { return find_control<QCheckBox>(page_.get(), id); }
  QComboBox* combo(Id id) { return find_control<QComboBox>(page_.get(), id); }
  bool enabled(Id id) { return page_->control(id)->isEnabled(); }

  std::unique_ptr<CpuPage> page_;
  QString old_dir_;
};

TEST_F(CpuPageTest, ContactCardResetThenBlocksToggleTheirSequenceBit) {
  ASSERT_NO_FATAL_FAILURE(open_page(1));
  cpu_session().pcb = 0x40;  // left over from an earlier card
  page_->contact_reset();
  EXPECT_EQ(cpu_session().pcb, 0);
  ASSERT_EQ(page_->lines().size(), 1);
  EXPECT_TRUE(page_->lines()[0].startsWith("      3B")) << page_->lines()[0].toStdString();
  // The 0xAA filler behind the answer must not reach the list.
  EXPECT_NE(page_->lines()[0].right(2), "AA");

  // The card answers only blocks with the expected send sequence bit.
  const uint8_t expected_pcb[] = {0x40, 0x00, 0x40};
  // The PCB starts at 0 after the reset and flips bit 0x40 with each successful exchange: 0x40,
  // 0x00, 0x40. If the page failed to flip it, the second challenge would already go unanswered.
  for (uint8_t pcb : expected_pcb) {
    page_->contact_get_challenge();
    EXPECT_TRUE(kChallengeLine.match(page_->lines().back()).hasMatch()) << page_->lines().back().toStdString();
    EXPECT_EQ(cpu_session().pcb, pcb);
  }
  // Three exchanges left the PCB at 0x40, so this reset has something to undo. The typed command
  // then has to start from 0 and flip the same bit as the button does.
  page_->contact_reset();
  EXPECT_EQ(cpu_session().pcb, 0);
  type_command("00 84 00 00 08");
  page_->execute();
  EXPECT_TRUE(kChallengeLine.match(page_->lines().back()).hasMatch());
  EXPECT_EQ(cpu_session().pcb, 0x40);
}

TEST_F(CpuPageTest, RefusedCommandsShowTheirMessageAndSendNothing) {
  ASSERT_NO_FATAL_FAILURE(open_page(1));
  page_->contact_reset();
  const struct {
    const char* text;
    const char* message;
  } cases[] = {{"0084000", "命令长度应为偶数"}, {"", "请先输入命令"}, {" ,.;", "请先输入命令"}};
  for (const auto& c : cases) {
    type_command(c.text);
    page_->execute();
  }
  // " ,.;" has no hex digit left after filtering, so it gets the same message as an empty field.
  EXPECT_EQ(prompter_.message_texts(), (QStringList{"命令长度应为偶数", "请先输入命令", "请先输入命令"}));
  EXPECT_EQ(prompter_.messages[0].caption, "DemoQDX");
  EXPECT_EQ(page_->lines().size(), 1);  // the reset line only
  EXPECT_EQ(cpu_session().pcb, 0);      // no block went out
  EXPECT_FALSE(QFile::exists(path("log2024 3 5.txt")));
}

TEST_F(CpuPageTest, FailuresAreListedWithTheirStatus) {
  ASSERT_NO_FATAL_FAILURE(open_page(1));
  page_->contact_get_challenge();  // the card was not reset
  type_command("0084000008");
  page_->execute();
  // The button and the typed command word their failures differently, though the status is the
  // same. A failed exchange leaves the PCB as it was, or the next block would carry the wrong
  // sequence bit.
  EXPECT_EQ(page_->lines(), (QStringList{"失败,错误代码:33", "执行失败,错误代码:33"}));
  EXPECT_EQ(cpu_session().pcb, 0);
}

TEST_F(CpuPageTest, TheListKeepsTheLastTwelveLinesAndSelectsTheNewest) {
  ASSERT_NO_FATAL_FAILURE(open_page(1));
  // Without a reset these twelve calls all fail, giving identical lines. The reset line then
  // pushes out the oldest one, leaving 11 failures and the reset.
  for (int i = 0; i < 12; ++i) page_->contact_get_challenge();
  page_->contact_reset();  // the 13th line
  const QStringList lines = page_->lines();
  ASSERT_EQ(lines.size(), CpuPage::kMaxLines);
  EXPECT_EQ(lines.count("失败,错误代码:33"), 11);
  EXPECT_TRUE(lines.back().startsWith("      "));
  // Rows count from 0, so 11 is the twelfth and newest line.
  EXPECT_EQ(page_->list()->currentRow(), 11);
  page_->edit(Id::command)->setText("12");
  // The clear button empties the command field along with the list.
  page_->button(Id::clear)->click();
  EXPECT_EQ(page_->list()->count(), 0);
  EXPECT_EQ(page_->edit(Id::command)->text(), "");
}

TEST_F(CpuPageTest, LoggingAppendsFourLinesToTheDaysFile) {
  ASSERT_NO_FATAL_FAILURE(open_page(1));
  // Existing text shows whether the page appends to the file or overwrites it.
  write_file("log2024 3 5.txt", "earlier entry\r\n");
  check(Id::write_log)->setChecked(true);
  page_->contact_reset();
  type_command("00 84 00 00 08");
  page_->execute();
  type_command("0084000");  // refused: no entry
  page_->execute();
  type_command("00B0");
  page_->execute();
  const QStringList log = QString::fromUtf8(read_file("log2024 3 5.txt")).split("\r\n");
  // One earlier line, two entries of four lines (card kind, request, answer, blank) and the empty
  // piece after the final CR LF make 1 + 8 + 1 = 10. Neither the reset nor the refused command
  // adds an entry.
  ASSERT_EQ(log.size(), 10) << log.join('|').toStdString();
  EXPECT_EQ(log[0], "earlier entry");
  EXPECT_EQ(log[1], "卡型：双界面卡(接触)");
  EXPECT_EQ(log[2], "请求：0084000008");
  // mid(3) skips the three characters of the "应答：" label, leaving the text in the form the list
  // shows.
  EXPECT_TRUE(kChallengeLine.match(log[3].mid(3)).hasMatch()) << log[3].toStdString();
  EXPECT_TRUE(log[3].startsWith("应答：9000  "));
  EXPECT_EQ(log[4], "");
  EXPECT_EQ(log[6], "请求：00B0");
  // The answer is compared with the list line rather than a fixed text, so the test does not
  // depend on what the card says to the incomplete command 00B0.
  EXPECT_EQ(log[7], "应答：" + page_->lines().back());
  EXPECT_EQ(log[8], "");
  EXPECT_EQ(log[9], "");  // after the last CR LF
}

TEST_F(CpuPageTest, ALogFileThatCannotBeOpenedCancelsTheCommand) {
  ASSERT_NO_FATAL_FAILURE(open_page(1));
  // A directory of the same name makes opening fail on any platform, without touching permissions.
  ASSERT_TRUE(QDir(dir_.path()).mkdir("log2024 3 5.txt"));  // not openable as a file
  page_->contact_reset();
  check(Id::write_log)->setChecked(true);
  type_command("0084000008");
  page_->execute();
  EXPECT_EQ(prompter_.message_texts(), QStringList{"打开日志文件失败!"});
  EXPECT_EQ(page_->lines().size(), 1);
  // The log is opened before the block is sent: the PCB has not moved and the list holds just the
  // reset line, so no command runs unlogged.
  EXPECT_EQ(cpu_session().pcb, 0);
}

TEST_F(CpuPageTest, SamSlotsAreChosenWithTheMultiSlotBox) {
  ASSERT_NO_FATAL_FAILURE(open_page(0));
  EXPECT_TRUE(enabled(Id::multi_slot));
  EXPECT_FALSE(enabled(Id::sam_slot));
  page_->set_multi_slot(true);
  EXPECT_TRUE(enabled(Id::sam_slot));
  combo(Id::sam_slot)->setCurrentIndex(2);
  combo(Id::reset_baud)->setCurrentIndex(4);
  page_->contact_reset();
  // The stored baud code is the list index plus one: index 4 becomes 5.
  EXPECT_EQ(cpu_session().baud_code, 5);
  page_->contact_get_challenge();
  EXPECT_TRUE(kChallengeLine.match(page_->lines().back()).hasMatch());
  // Each slot needs its own reset; the one given to index 2 does not help index 3.
  combo(Id::sam_slot)->setCurrentIndex(3);  // a slot that was not reset
  page_->contact_get_challenge();
  EXPECT_EQ(page_->lines().back(), "失败,错误代码:33");
  // Without the box the single-slot commands reach slot 0, not yet reset.
  page_->set_multi_slot(false);
  EXPECT_FALSE(enabled(Id::sam_slot));
  page_->contact_get_challenge();
  EXPECT_EQ(page_->lines().back(), "失败,错误代码:33");
  page_->contact_reset();
  page_->contact_get_challenge();
  EXPECT_TRUE(kChallengeLine.match(page_->lines().back()).hasMatch());

  // The baud code survives the page.
  page_ = std::make_unique<CpuPage>(host_);
  // The new page turns the stored code 5 back into index 4, while the multi-slot box starts
  // unchecked again.
  EXPECT_EQ(combo(Id::reset_baud)->currentIndex(), 4);
  EXPECT_FALSE(check(Id::multi_slot)->isChecked());
}

TEST_F(CpuPageTest, ContactlessSideFindsResetsAndExchanges) {
  ASSERT_NO_FATAL_FAILURE(open_page(2, {"--card", "cpu", "--uid", "0a0b0c0d"}));
  page_->find_card();
  EXPECT_EQ(page_->status_text(), "寻卡成功");
  EXPECT_EQ(page_->card_number_text(), "0x0A0B0C0D");
  page_->contactless_reset();
  EXPECT_EQ(page_->status_text(), "复位成功");
  // Finding the card reports in the status and number fields and adds no list line, so the reset
  // line is the first.
  ASSERT_EQ(page_->lines().size(), 1);
  EXPECT_TRUE(page_->lines()[0].startsWith("      ")) << page_->lines()[0].toStdString();
  page_->contactless_get_challenge();
  EXPECT_TRUE(kChallengeLine.match(page_->lines().back()).hasMatch()) << page_->lines().back().toStdString();
  // Selects file 3F00; unlike the challenge, its answer has no fixed data length, so the status
  // word alone is checked.
  type_command("00 a4 00 00 02 3f 00");
  page_->execute();
  EXPECT_TRUE(page_->lines().back().startsWith("9000  ")) << page_->lines().back().toStdString();
  page_->halt();
  EXPECT_EQ(page_->status_text(), "成功");
  // A halted card no longer answers, so the same challenge that worked above must now fail.
  page_->contactless_get_challenge();
  EXPECT_TRUE(page_->lines().back().startsWith("执行失败,错误代码:"));
  page_->rf_field_reset();
  EXPECT_EQ(page_->status_text(), "成功");
}

TEST_F(CpuPageTest, NoCardInTheFieldIsReportedInTheStatusField) {
  ASSERT_NO_FATAL_FAILURE(open_page(2, {"--card", "none"}));
  page_->find_card();
  EXPECT_EQ(page_->status_text(), "寻卡失败");
  EXPECT_EQ(page_->card_number_text(), "");
  page_->contactless_reset();
  EXPECT_EQ(page_->status_text(), "复位失败");
  // The status field names the failed step, and the list adds the error code.
  EXPECT_TRUE(page_->lines().back().startsWith("复位失败,错误代码:"));
}

// The card falls out during the anticollision or the selection (kelvo-emu
// --fail): the status field names the step.
TEST_F(CpuPageTest, AFailedAnticollisionOrSelectionIsNamed) {
  for (const auto& [fail, status] : {std::pair{"anticoll", "防冲突失败"}, std::pair{"select", "选卡失败"}}) {
    // The failing step is an option given when the emulator starts, so each case opens the reader
    // and page anew.
    ASSERT_NO_FATAL_FAILURE(open_page(2, {"--card", "cpu", "--fail", fail}));
    page_->find_card();
    EXPECT_EQ(page_->status_text(), status) << fail;
  }
}

TEST_F(CpuPageTest, CardKindIsStoredAndDecidesWhatIsEnabled) {
  ASSERT_NO_FATAL_FAILURE(open_page(0));
  // Checked beforehand so that the return to kind 0 at the end can show that changing the kind
  // unchecks it.
  page_->set_multi_slot(true);
  page_->choose_card_kind(2);
  // The default of -1 tells a missing entry from a stored kind.
  EXPECT_EQ(IniFile(path("re30.ini")).read_int("SAM", "cardtype", -1), 2);
  EXPECT_EQ(demo_state().sam_card_kind, 2);
  for (Id id : {Id::contact_reset, Id::contact_challenge, Id::sam_slot, Id::multi_slot})
    EXPECT_FALSE(enabled(id)) << id;
  for (Id id : {Id::find_card, Id::contactless_reset, Id::halt, Id::field_reset, Id::contactless_challenge})
    EXPECT_TRUE(enabled(id)) << id;
  page_->choose_card_kind(1);
  EXPECT_EQ(IniFile(path("re30.ini")).read_int("SAM", "cardtype", -1), 1);
  // A contact card uses the contact buttons but has no slots to choose, so both slot controls stay
  // disabled.
  for (Id id : {Id::contact_reset, Id::contact_challenge}) EXPECT_TRUE(enabled(id)) << id;
  for (Id id : {Id::find_card, Id::contactless_challenge, Id::sam_slot, Id::multi_slot})
    EXPECT_FALSE(enabled(id)) << id;
  page_->choose_card_kind(0);
  EXPECT_FALSE(check(Id::multi_slot)->isChecked());
  EXPECT_TRUE(enabled(Id::multi_slot));
  EXPECT_FALSE(enabled(Id::sam_slot));
}

TEST_F(CpuPageTest, EscapeClearsTheCommand) {
  ASSERT_NO_FATAL_FAILURE(open_page(1));
  // Escape clears the command even when the focus is in another edit, here the first data field.
  for (Id id : {Id::command, Id::data_0}) {
    type_command("0084000008");
    press_key(page_->edit(id), Qt::Key_Escape);
    EXPECT_EQ(page_->edit(Id::command)->text(), "") << id;
  }
}

// DES through rf_encrypt and rf_decrypt, with the key and data spread over
// the short edits.
class CpuCipherTest : public CpuPageTest {
 protected:
  void SetUp() override {
    CpuPageTest::SetUp();
    // No reader is opened: the cipher functions work without one.
    page_ = std::make_unique<CpuPage>(host_);
    put(Id::key_0, "133457799BBCDFF1");
  }
  // Text into consecutive short edits, four characters each.
  void put(Id first, const QString& text) {
    // Past the end of the text mid() gives an empty string, so a shorter text also clears the
    // edits a longer one filled before. Sixteen digits fill four edits and empty the other four.
    for (int i = 0; i < 8; ++i) page_->edit(nth(first, i))->setText(text.mid(4 * i, 4));
  }
  QString result() { return page_->edit(Id::result)->text(); }
};

TEST_F(CpuCipherTest, EncryptsAndDecryptsWholeBlocks) {
  put(Id::data_0, "0123456789ABCDEF0123456789abcdef");
  page_->encrypt();
  // Equal plain blocks give equal cipher blocks, so the blocks are not chained. The lower-case
  // half encrypts alike, and the result is in capitals.
  EXPECT_EQ(result(), "85E813540F0AB40585E813540F0AB405");
  put(Id::data_0, "85E813540F0AB405");
  page_->decrypt();
  EXPECT_EQ(result(), "0123456789ABCDEF");
  EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(CpuCipherTest, EncryptionNeedsWholeBlocksDecryptionTakesWhatIsThere) {
  // Six and twelve bytes: one less than a block, one between two blocks. Both are refused and
  // leave the old result standing.
  for (const char* data : {"85E813540F0A", "85E813540F0AB40585E81354"}) {
    put(Id::data_0, data);
    page_->edit(Id::result)->setText("old");
    page_->encrypt();
    EXPECT_EQ(prompter_.message_texts().back(), "加密数据的长度必须为8的倍数");
    EXPECT_EQ(result(), "old");
  }
  put(Id::data_0, "85E813540F0A");
  page_->decrypt();  // six bytes, padded with zeros to one block
  uint8_t key[8], in[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A}, out[8];
  std::memcpy(key, bytes("133457799BBCDFF1").constData(), 8);
  // The expected text comes from calling the library directly on the padded block. The page shows
  // as many bytes as were typed, so the last two of the eight are dropped.
  rf_decrypt(key, in, 8, out);
  EXPECT_EQ(result(), QString::fromLatin1(QByteArray(reinterpret_cast<char*>(out), 6).toHex().toUpper()));
}

TEST_F(CpuCipherTest, AShortEditEndsTheTextAtItsGap) {
  // "0123456789ABCDEF" with the second edit one character short: the
  // conversion stops there and the bytes after it stay zero.
  put(Id::data_0, "0123456789ABCDEF");
  // The edits now hold 0123, 456, 89AB and CDEF, 15 digits; the extra 0 below brings them to 16,
  // so the length check passes and the gap itself is what gets tested.
  page_->edit(Id::data_1)->setText("456");
  page_->edit(Id::data_7)->setText("0");  // makes the length a whole block again
  page_->encrypt();
  // 0123 and 45 convert to 01 23 45; the lone 6 before the gap ends the conversion, and the
  // initialiser leaves the other five bytes zero.
  uint8_t key[8], in[8] = {0x01, 0x23, 0x45}, out[8];
  std::memcpy(key, bytes("133457799BBCDFF1").constData(), 8);
  rf_encrypt(key, in, 8, out);
  EXPECT_EQ(result(), QString::fromLatin1(QByteArray(reinterpret_cast<char*>(out), 8).toHex().toUpper()));
}

}  // namespace
}  // namespace kelvo::demo::test

namespace kelvo::demo::test {
namespace {

// The page in the main window: every numbered control inside the page,
// big enough for its text and clear of the others. With CPU_PAGE_SHOTS set
// to a folder, a picture of the window is saved there.
class CpuPageLayoutTest : public DemoTest, public ::testing::WithParamInterface<QSize> {};

TEST_P(CpuPageLayoutTest, MenuCommandOpensACleanPage) {
  CMainFrame frame;
  frame.resize(GetParam());
  frame.show();
  frame.view()->run_command(kCmdCpuPage);
  // Lets pending layout events run, since the sizes are measured next.
  QCoreApplication::processEvents();
  auto* page = qobject_cast<CpuPage*>(frame.view()->page(Slot::cpu));
  ASSERT_TRUE(page);
  std::vector<std::pair<QWidget*, QRect>> controls;
  for (QWidget* w : page->findChildren<QWidget*>()) {
    // Group boxes enclose other controls and would count as overlapping them, so they are left
    // out, as are controls hidden within the page.
    if (!w->objectName().startsWith("id_") || qobject_cast<QGroupBox*>(w) || !w->isVisibleTo(page)) continue;
    // Controls inside group boxes have positions relative to their parent; mapping them to the
    // page makes all the rectangles comparable.
    const QRect r(w->mapTo(page, QPoint(0, 0)), w->size());
    const std::string name = w->objectName().toStdString();
    EXPECT_TRUE(page->rect().contains(r)) << name;
    EXPECT_GE(r.width(), w->minimumSizeHint().width()) << name;
    EXPECT_GE(r.height(), w->minimumSizeHint().height()) << name;
    // Comparing with the controls gathered so far checks each pair once.
    for (const auto& [other, rect] : controls)
      EXPECT_FALSE(rect.intersects(r)) << name << " overlaps " << other->objectName().toStdString();
    controls.emplace_back(w, r);
  }
  // Keeps the test from passing on an empty loop, for example if the object names lost their "id_"
  // prefix.
  EXPECT_GT(controls.size(), 50u);
  if (const QString dir = qEnvironmentVariable("CPU_PAGE_SHOTS"); !dir.isEmpty())
    frame.grab().save(QDir(dir).filePath(QStringLiteral("cpu-%1x%2.png").arg(GetParam().width()).arg(GetParam().height())));
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, CpuPageLayoutTest, ::testing::Values(QSize(1280, 800), QSize(1920, 1080)),
                         [](const auto& info) {
                           // Test names may hold letters, digits and underscores, so the size is
                           // joined with an x, as in 1280x800.
                           return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

}  // namespace
}  // namespace kelvo::demo::test
