// SPDX-License-Identifier: MIT
// The key page against kelvo-emu through the real library.
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "demo_fixture.h"
#include "kelvo_L.h"
#include "demo/pages/key_page.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/ini_file.h"
#include "demo/shell/up_down.h"

namespace kelvo::demo::test {
namespace {

using Id = KeyPage::Control;

using Mark = KeyPage::Mark;

class KeyPageTest : public DemoTest {
 protected:
  void TearDown() override {
    page_.reset();
    DemoTest::TearDown();
  }
  void make_page(int card_type) { page_ = std::make_unique<KeyPage>(card_type); }
  // Opens the reader with the card and builds the page for its type.
  void open(int card_type, const char* card) {
    ASSERT_NO_FATAL_FAILURE(open_reader({"--card", card}));
    make_page(card_type);
  }
  void fill_change(int sector, int key_b, const QString& key_a, const QString& new_key) {
    page_->edit(Id::sector)->setText(QString::number(sector));
    page_->choose_change_type(key_b);
    page_->edit(Id::key_a)->setText(key_a);
    page_->edit(Id::new_key)->setText(new_key);
  }
  // Load-key authentication of a sector with reader unit `unit`.
  bool reader_key_opens(int sector, uint8_t mode = 0) {
    const int32_t h = demo_state().reader();
    uint16_t type = 0;
    uint32_t snr = 0;
    uint8_t size = 0;
    rf_halt(h);
    return rf_request(h, 1, &type) == 0 && rf_anticoll(h, 0, &snr) == 0 && rf_select(h, snr, &size) == 0 &&
           rf_authentication(h, mode, static_cast<uint8_t>(sector)) == 0;
  }
  std::unique_ptr<KeyPage> page_;
};

TEST_F(KeyPageTest, StartsWithFactoryKeysBlankIconsAndKeyAEditDisabled) {
  make_page(kCardM1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(page_->edit(nth(Id::unit_0, i))->text(), "ffffffffffff") << i;
  EXPECT_EQ(page_->edit(Id::sector)->text(), "0");
  EXPECT_FALSE(page_->edit(Id::key_a)->isEnabled());
  EXPECT_EQ(page_->change_mark(), Mark::blank);
  EXPECT_EQ(page_->load_mark(), Mark::blank);
  EXPECT_EQ(page_->edit(Id::new_key)->maxLength(), 12);
  EXPECT_EQ(page_->sector_control()->high(), 15);

  page_->choose_change_type(1);
  EXPECT_TRUE(page_->edit(Id::key_a)->isEnabled());
  page_->choose_change_type(0);
  EXPECT_FALSE(page_->edit(Id::key_a)->isEnabled());
}

TEST_F(KeyPageTest, CardTypeDecidesWhatCanBeChanged) {
  struct Case {
    int card_type;
    int high;
    bool sector, change_types, change_button;
  };
  for (const Case& c : {Case{kCardM1, 15, true, true, true}, Case{kCard4K, 39, true, true, true},
                        Case{kCardML, 15, false, false, false}, Case{kCardToken, 15, false, false, true}}) {
    make_page(c.card_type);
    SCOPED_TRACE(c.card_type);
    EXPECT_EQ(page_->sector_control()->high(), c.high);
    EXPECT_EQ(page_->edit(Id::sector)->isEnabled(), c.sector);
    EXPECT_EQ(page_->control(Id::change_a)->isEnabled(), c.change_types);
    EXPECT_EQ(page_->control(Id::change_b)->isEnabled(), c.change_types);
    EXPECT_EQ(page_->button(Id::change_key)->isEnabled(), c.change_button);
  }
}

TEST_F(KeyPageTest, RadiosSetTheSharedModeAndKeyTypeAndStoreTheModeAtOnce) {
  make_page(kCardM1);
  page_->choose_auth_mode(1);
  EXPECT_EQ(demo_state().auth_mode, 1);
  EXPECT_EQ(IniFile(path("re30.ini")).read_number("PARA", "authmode"), 1);
  page_->choose_auth_mode(0);
  EXPECT_EQ(demo_state().auth_mode, 0);
  EXPECT_EQ(IniFile(path("re30.ini")).read_number("PARA", "authmode"), 0);

  page_->choose_key_type(1);
  EXPECT_EQ(demo_state().key_type, 4);
  // A new visit shows the key type in use.
  make_page(kCardM1);
  EXPECT_TRUE(static_cast<QRadioButton*>(page_->control(Id::key_type_b))->isChecked());
  page_->choose_key_type(0);
  EXPECT_EQ(demo_state().key_type, 0);
}

// No reader at all: a refused input shows only its own message, so a check
// that came after any card call would show a failure of that call instead.
TEST_F(KeyPageTest, RefusedInputsSendNothing) {
  struct Case {
    int card_type;
    QString sector;
    int key_b;
    QString key_a, new_key, message;
  };
  const QString k12 = "a1a2a3a4a5a6";
  for (const Case& c : {
           Case{kCard4K, "20", 0, "", k12, "扇区号必须大于0小于16！"},
           Case{kCardM1, "16", 0, "", k12, "扇区号必须大于0小于16！"},
           Case{kCardM1, "", 0, "", k12, "扇区号必须大于0小于16！"},
           Case{kCardM1, "3", 1, "", k12, "修改密码B必须输入12个十六进制字符的密码A！"},
           Case{kCardM1, "3", 1, "ffffffffff", k12, "修改密码B必须输入12个十六进制字符的密码A！"},
           Case{kCardM1, "3", 0, "", "a1a2a3a4a5", "请输入12位十六进制字符的新密码！"},
       }) {
    SCOPED_TRACE(c.message.toStdString() + " sector " + c.sector.toStdString());
    make_page(c.card_type);
    prompter_.messages.clear();
    page_->edit(Id::sector)->setText(c.sector);
    page_->choose_change_type(c.key_b);
    page_->edit(Id::key_a)->setText(c.key_a);
    page_->edit(Id::new_key)->setText(c.new_key);
    page_->change_key();
    EXPECT_EQ(prompter_.message_texts(), QStringList{c.message});
    EXPECT_EQ(page_->change_mark(), Mark::blank);
  }
  // The first card call does go out for valid input: with no reader it
  // says so as the other pages do.
  make_page(kCardM1);
  prompter_.messages.clear();
  fill_change(3, 0, "", k12);
  page_->change_key();
  EXPECT_EQ(prompter_.message_texts(), QStringList{"通信失败!"});
}

TEST_F(KeyPageTest, LoadKeysRefusesAShortKeyAndNamesTheUnitTheReaderRefused) {
  make_page(kCardM1);
  page_->edit(Id::unit_7)
      ->setText(
          "ffffffffff"
          "f");  // unit 7: eleven characters
  page_->load_keys();
  EXPECT_EQ(prompter_.message_texts(), QStringList{"密码必须为12个十六进制字符！"});
  EXPECT_EQ(page_->load_mark(), Mark::blank);

  // No reader: unit 0 is the first the reader refuses.
  prompter_.messages.clear();
  page_->edit(Id::unit_7)->setText("ffffffffffff");
  page_->load_keys();
  EXPECT_EQ(prompter_.message_texts(), QStringList{"装载密码到单元0失败！"});
  EXPECT_EQ(page_->load_mark(), Mark::blank);
}

TEST_F(KeyPageTest, LoadedKeysAreWhatLoadKeyAuthenticationUses) {
  ASSERT_NO_FATAL_FAILURE(open(kCardM1, "mf1k"));
  page_->load_keys();
  EXPECT_EQ(page_->load_mark(), Mark::tick);
  EXPECT_TRUE(reader_key_opens(9));

  // A short key anywhere loads nothing: unit 0 keeps the factory key.
  page_->edit(Id::unit_0)->setText("a0a1a2a3a4a5");
  page_->edit(Id::unit_7)->setText("ffffffffff");
  page_->load_keys();
  EXPECT_EQ(page_->load_mark(), Mark::blank);
  EXPECT_TRUE(reader_key_opens(0));

  // Loaded as key B, unit 0's new key leaves the key A unit as it was.
  page_->edit(Id::unit_7)->setText("ffffffffffff");
  static_cast<QRadioButton*>(page_->control(Id::load_b))->setChecked(true);
  page_->load_keys();
  EXPECT_EQ(page_->load_mark(), Mark::tick);
  EXPECT_TRUE(reader_key_opens(0, 0));
}

// The card falls out at each step of its selection (kelvo-emu --fail): the
// page names the step and writes nothing.
TEST_F(KeyPageTest, EachSelectionStepThatFailsIsNamed) {
  const struct {
    const char* fail;
    const char* message;
  } cases[] = {{"request", "寻卡失败！"}, {"anticoll", "防冲突失败！"}, {"select:1:8", "选卡失败！"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    prompter_.messages.clear();
    ASSERT_NO_FATAL_FAILURE(open_reader({"--card", "mf1k", "--fail", c.fail}));
    make_page(kCardM1);
    fill_change(5, 0, "", "a0a1a2a3a4a5");
    page_->change_key();
    EXPECT_EQ(prompter_.message_texts(), QStringList{c.message});
    EXPECT_TRUE(key_a_opens(20, QByteArray(6, '\xff'))) << "the key did not change";
  }
}

TEST_F(KeyPageTest, ChangingKeyAKeepsAccessBitsAndKeyB) {
  ASSERT_NO_FATAL_FAILURE(open(kCardM1, "mf1k"));
  page_->load_keys();
  const QByteArray old_trailer = *card_read(23);
  fill_change(5, 0, "", "a0a1a2a3a4a5");
  page_->change_key();
  EXPECT_TRUE(prompter_.messages.empty()) << prompter_.message_texts().join(',').toStdString();
  EXPECT_EQ(page_->change_mark(), Mark::tick);
  EXPECT_FALSE(key_a_opens(20, QByteArray(6, '\xff')));
  const auto trailer = card_read(23, bytes("a0a1a2a3a4a5"));
  ASSERT_TRUE(trailer);
  EXPECT_EQ(trailer->mid(6), old_trailer.mid(6));
  EXPECT_TRUE(key_a_opens(16, QByteArray(6, '\xff')));  // sector 4 untouched
}

TEST_F(KeyPageTest, ChangingKeyBWritesTheTypedKeyAAndTheNewKeyB) {
  ASSERT_NO_FATAL_FAILURE(open(kCardM1, "mf1k"));
  page_->load_keys();
  fill_change(2, 1, "ffffffffffff", "c0c1c2c3c4c5");
  page_->change_key();
  EXPECT_EQ(page_->change_mark(), Mark::tick);
  const auto trailer = card_read(11);
  ASSERT_TRUE(trailer);
  EXPECT_EQ(trailer->mid(6, 4), bytes("ff078069"));
  EXPECT_EQ(trailer->mid(10), bytes("c0c1c2c3c4c5"));
}

// The card never shows key A: a key A typed for a change of key B that is
// not the sector's key would replace it unseen.
TEST_F(KeyPageTest, AWrongKeyATypedForAKeyBChangeWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(open(kCardM1, "mf1k"));
  page_->load_keys();
  fill_change(2, 1, "b0b1b2b3b4b5", "c0c1c2c3c4c5");
  page_->change_key();
  EXPECT_EQ(prompter_.message_texts(), QStringList{"输入的密码A不正确,未修改密码！"});
  EXPECT_EQ(page_->change_mark(), Mark::blank);
  const auto trailer = card_read(11);
  ASSERT_TRUE(trailer);
  EXPECT_EQ(trailer->mid(10), bytes("ffffffffffff"));
}

TEST_F(KeyPageTest, FourKCardAuthenticatesWithKeyUnitSectorMod16) {
  ASSERT_NO_FATAL_FAILURE(open(kCard4K, "mf4k"));
  page_->load_keys();
  fill_change(15, 0, "", "d0d1d2d3d4d5");
  page_->change_key();
  EXPECT_EQ(page_->change_mark(), Mark::tick);
  EXPECT_TRUE(key_a_opens(60, bytes("d0d1d2d3d4d5")));
}

TEST_F(KeyPageTest, FailedAuthenticationEndsTheChangeWithoutWriting) {
  ASSERT_NO_FATAL_FAILURE(open(kCardM1, "mf1k"));
  page_->edit(Id::unit_5)->setText("000000000000");  // unit 5 no longer opens sector 5
  page_->load_keys();
  fill_change(5, 0, "", "a0a1a2a3a4a5");
  page_->change_key();
  EXPECT_EQ(prompter_.message_texts(), QStringList{"认证失败！"});
  EXPECT_EQ(page_->change_mark(), Mark::blank);
  EXPECT_TRUE(key_a_opens(20, QByteArray(6, '\xff')));
}

TEST_F(KeyPageTest, DirectKeyModeAsksTheKeyAndACancelShowsTheCross) {
  ASSERT_NO_FATAL_FAILURE(open(kCardM1, "mf1k"));
  page_->choose_auth_mode(1);
  prompter_.keys = {std::nullopt, QStringLiteral("ffffffffffff")};
  fill_change(6, 0, "", "e0e1e2e3e4e5");
  page_->change_key();
  EXPECT_EQ(prompter_.key_asks, 1);
  EXPECT_TRUE(prompter_.messages.empty());
  EXPECT_EQ(page_->change_mark(), Mark::cross);
  EXPECT_TRUE(key_a_opens(24, QByteArray(6, '\xff')));

  page_->change_key();
  EXPECT_EQ(prompter_.key_asks, 2);
  EXPECT_EQ(page_->change_mark(), Mark::tick);
  EXPECT_TRUE(key_a_opens(24, bytes("e0e1e2e3e4e5")));
}

TEST_F(KeyPageTest, TokenChangeWritesTheFirstFourKeyBytesToBlock8) {
  ASSERT_NO_FATAL_FAILURE(open(kCardToken, "token"));
  page_->load_keys();
  fill_change(0, 0, "", "0a0b0c0d0e0f");
  page_->change_key();
  EXPECT_TRUE(prompter_.messages.empty()) << prompter_.message_texts().join(',').toStdString();
  EXPECT_EQ(page_->change_mark(), Mark::tick);
  const auto pages = card_read(8);
  ASSERT_TRUE(pages);
  EXPECT_EQ(pages->left(4), bytes("0a0b0c0d"));
}

// Access bits 7F078869 (trailer condition 011): key B is never shown and it
// is the key that writes the trailer. Key B lives in reader unit 9.
class MaskedKeyBTest : public KeyPageTest {
 protected:
  void SetUp() override {
    KeyPageTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(open(kCardM1, "mf1k"));
    ASSERT_TRUE(card_write(39, bytes("ffffffffffff" "7f078869" "b1b2b3b4b5b6")));
    page_->edit(Id::unit_9)->setText("b1b2b3b4b5b6");
    static_cast<QRadioButton*>(page_->control(Id::load_b))->setChecked(true);
    page_->load_keys();
    page_->choose_key_type(1);
    fill_change(9, 0, "", "a0a1a2a3a4a5");
  }
};

TEST_F(MaskedKeyBTest, ChangingKeyAAsksForKeyBAndKeepsIt) {
  prompter_.keys = {QStringLiteral("b1b2b3b4b5b6")};
  page_->change_key();
  EXPECT_EQ(prompter_.key_labels, QStringList{"当前密码B"});
  EXPECT_TRUE(prompter_.messages.empty()) << prompter_.message_texts().join(',').toStdString();
  EXPECT_EQ(page_->change_mark(), Mark::tick);
  EXPECT_TRUE(key_a_opens(36, bytes("a0a1a2a3a4a5")));
  EXPECT_TRUE(key_b_opens(36, bytes("b1b2b3b4b5b6")));
}

TEST_F(MaskedKeyBTest, AWrongOrWithheldKeyBWritesNothing) {
  prompter_.keys = {QStringLiteral("000000000000"), std::nullopt};
  page_->change_key();
  EXPECT_EQ(prompter_.message_texts(), QStringList{"输入的密码B不正确,未修改密码！"});
  page_->change_key();
  EXPECT_EQ(page_->change_mark(), Mark::cross);
  EXPECT_TRUE(key_a_opens(36, bytes("ffffffffffff")));
  EXPECT_TRUE(key_b_opens(36, bytes("b1b2b3b4b5b6")));
}

// In direct-key mode with key B the key just typed for the authentication
// is key B: nothing more is asked.
TEST_F(MaskedKeyBTest, DirectKeyBAuthenticationSuppliesKeyB) {
  page_->choose_auth_mode(1);
  prompter_.keys = {QStringLiteral("b1b2b3b4b5b6")};
  page_->change_key();
  EXPECT_EQ(prompter_.key_asks, 1);
  EXPECT_EQ(page_->change_mark(), Mark::tick);
  EXPECT_TRUE(key_a_opens(36, bytes("a0a1a2a3a4a5")));
  EXPECT_TRUE(key_b_opens(36, bytes("b1b2b3b4b5b6")));
}

// Access bits F7878069 (trailer condition 101): key B may write the bits
// but no key; the card takes the write and keeps its keys.
TEST_F(KeyPageTest, AChangeTheCardDidNotTakeShowsTheCross) {
  ASSERT_NO_FATAL_FAILURE(open(kCardM1, "mf1k"));
  ASSERT_TRUE(card_write(39, bytes("ffffffffffff" "f7878069" "b1b2b3b4b5b6")));
  page_->choose_auth_mode(1);
  page_->choose_key_type(1);
  prompter_.keys = {QStringLiteral("b1b2b3b4b5b6")};
  fill_change(9, 0, "", "a0a1a2a3a4a5");
  page_->change_key();
  EXPECT_EQ(page_->change_mark(), Mark::cross);
  EXPECT_EQ(prompter_.message_texts(), QStringList{"写入后验证失败,卡上的密码没有改变！"});
  EXPECT_TRUE(key_a_opens(36, bytes("ffffffffffff")));
}

// The check after the write gets no answer (the card left the field for a
// moment): the card is asked again, and the page says what it holds.
TEST_F(KeyPageTest, AKeyChangeWhoseCheckGetsNoAnswerIsAskedAgain) {
  const struct {
    std::vector<std::string> failures;  // authentications that get no answer
    Mark mark;
    const char* message;
  } cases[] = {
      {{"auth:2"}, Mark::tick, nullptr},
      {std::vector<std::string>(6, "auth:2"), Mark::cross,  // the second to the seventh
       "无法确认卡上的密码是否已经改变,请同时保留新密码和旧密码！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures.size());
    std::vector<std::string> options{"--card", "mf1k"};
    for (const auto& f : c.failures) options.insert(options.end(), {"--fail", f});
    ASSERT_NO_FATAL_FAILURE(open_reader(options));
    make_page(kCardM1);
    page_->load_keys();
    prompter_.messages.clear();
    fill_change(5, 0, "", "a0a1a2a3a4a5");
    page_->change_key();
    EXPECT_EQ(page_->change_mark(), c.mark);
    EXPECT_EQ(prompter_.message_texts(), c.message ? QStringList{c.message} : QStringList());
    EXPECT_TRUE(key_a_opens(20, bytes("a0a1a2a3a4a5")));  // the card does hold the new key
  }
}

}  // namespace
}  // namespace kelvo::demo::test
