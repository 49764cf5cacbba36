// SPDX-License-Identifier: MIT
// The demo hex text, the stored-keys files, the Key dialog and the keyboard
// filter.
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include "demo_fixture.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/help.h"
#include "demo/shell/hex_text.h"
#include "demo/shell/key_dialog.h"
#include "demo/shell/key_files.h"

namespace kelvo::demo::test {
namespace {

TEST(HexText, ShowsLowerCaseAndConvertsLeniently) {
  EXPECT_EQ(bytes_to_hex_text(bytes("000102030405060708090a0b0c0d0e0f")), "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(bytes_to_hex_text(bytes("ABCDEF")), "abcdef");
  EXPECT_EQ(hex_text_to_bytes("0a1B", 4), bytes("0a1b0000"));
  EXPECT_EQ(hex_text_to_bytes("a", 2), bytes("a000"));       // missing characters count as 0
  EXPECT_EQ(hex_text_to_bytes("zz1g", 2), bytes("0010"));    // so do characters that are not hex
  EXPECT_EQ(hex_text_to_bytes("", 16), QByteArray(16, '\0'));
}

// Sixteen lines; line i (0-based) holds the tokens i0..i5 in the form
// "<i hex><t>aaaaaaaaaa".
QByteArray key_file(const char* eol, const char* gap) {
  QByteArray out;
  for (int i = 0; i < 16; ++i) {
    QList<QByteArray> tokens;
    for (int t = 0; t < 6; ++t) tokens << QByteArray::number(i, 16) + QByteArray::number(t) + "aaaaaaaaaa";
    out += tokens.join(gap) + eol;
  }
  return out;
}

class KeyFileTest : public DemoTest {};

// The stored key A as lower-case hex, or the refusal in its place.
QString stored_hex(int sector, uint8_t key_type) {
  const StoredKey k = stored_key_a(sector, key_type);
  return k.key ? QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(k.key->data()), 6).toHex()) : k.refusal;
}

TEST_F(KeyFileTest, LineEndsAndWhiteSpaceDoNotMatter) {
  write_file("lf.pwd", key_file("\n", " "));
  write_file("crlf.pwd", key_file("\r\n", " \t  "));
  const auto lf = read_key_file(path("lf.pwd"), 16);
  const auto crlf = read_key_file(path("crlf.pwd"), 16);
  ASSERT_TRUE(lf && crlf);
  EXPECT_EQ(*lf, *crlf);
  EXPECT_EQ((*lf)[15][5], "f5aaaaaaaaaa");
}

TEST_F(KeyFileTest, StoredKeyATakesTheSectorsLineAndTheKeyTypesToken) {
  write_file("m1pas.pwd", key_file("\n", " ") + "ffffffffffff extra line\n");
  const struct {
    int sector;
    uint8_t key_type;
    const char* key;
  } cases[] = {{0, 0, "00aaaaaaaaaa"}, {3, 1, "31aaaaaaaaaa"}, {9, 2, "92aaaaaaaaaa"},
               {15, 5, "f0aaaaaaaaaa"}, {4, 4, "40aaaaaaaaaa"}};
  for (const auto& c : cases) EXPECT_EQ(stored_hex(c.sector, c.key_type), QByteArray(c.key)) << c.sector;
  // The single-step page's key loading takes token 5 for key type 5.
  EXPECT_EQ(load_key_token(5), 4);
  EXPECT_EQ(load_key_token(2), 2);
  EXPECT_EQ(load_key_token(3), std::nullopt);
}

TEST_F(KeyFileTest, ShortLinesAndShortFilesNeverReadPastWhatIsThere) {
  write_file("m1pas.pwd", "a0a0a0a0a0a0 a1a1a1a1a1a1\n\nb0b0b0b0b0b0\nc0c0\tzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\n");
  const auto lines = read_key_file(path("m1pas.pwd"), 16);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 16u);
  EXPECT_EQ((*lines)[0][1], "a1a1a1a1a1a1");
  EXPECT_EQ((*lines)[0][2], "ffffffffffff");  // the first line's missing tokens: the factory key
  EXPECT_EQ((*lines)[1][0], "a0a0a0a0a0a0");  // an empty line keeps the previous one
  EXPECT_EQ((*lines)[2][1], "a1a1a1a1a1a1");
  EXPECT_EQ((*lines)[3][0], "c0c0");
  EXPECT_EQ((*lines)[15][0], "c0c0");          // missing lines repeat the last
  // Nothing that is not a key becomes one: the write is refused, naming the sector and token.
  EXPECT_EQ(stored_hex(3, 1), "m1pas.pwd中第4行的第2个密码不是12个十六进制字符,请先装载正确的密码!");
  EXPECT_EQ(stored_hex(3, 0), "m1pas.pwd中第4行的第1个密码不是12个十六进制字符,请先装载正确的密码!");
}

TEST_F(KeyFileTest, AStoredKeyIsExactlyTwelveHexDigits) {
  const struct {
    const char* token;
    const char* key;  // nullptr: no key
  } cases[] = {{"a0A1b2C3d4E5", "a0a1b2c3d4e5"}, {"ffffffffff", nullptr},  {"ffffffffffff00", nullptr},
               {"fffffffffffg", nullptr},         {"ffffff ffffff", nullptr}, {"", nullptr}};
  for (const auto& c : cases) {
    const auto key = parse_stored_key(c.token);
    EXPECT_EQ(key ? QByteArray(reinterpret_cast<const char*>(key->data()), 6).toHex() : QByteArray(), QByteArray(c.key))
        << c.token;
  }
}

TEST_F(KeyFileTest, MissingFileGivesNothing) {
  EXPECT_EQ(read_key_file(path("m1pas.pwd"), 16), std::nullopt);
  EXPECT_EQ(stored_hex(0, 0), "请先装载密码!");
}

class KeyDialogTest : public DemoTest {};

TEST_F(KeyDialogTest, OkTakesTwelveDigitsOnly) {
  KeyDialog dialog;
  EXPECT_EQ(dialog.key_edit()->text(), "ffffffffffff");
  dialog.key_edit()->setText("0123456789a");
  dialog.on_ok();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  ASSERT_EQ(prompter_.messages.size(), 1u);
  EXPECT_EQ(prompter_.messages[0].text, "请输入12位十六进制密码!");
  EXPECT_EQ(prompter_.messages[0].caption, "提示");
  EXPECT_EQ(demo_state().entered_key, (std::array<uint8_t, 6>{}));

  dialog.key_edit()->setText("0123456789aB");
  dialog.on_ok();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(demo_state().entered_key, (std::array<uint8_t, 6>{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}));
}

TEST_F(KeyDialogTest, CancelKeepsThePreviousKey) {
  demo_state().entered_key = {1, 2, 3, 4, 5, 6};
  KeyDialog dialog;
  dialog.key_edit()->setText("abcdefabcdef");
  find_control<QPushButton>(&dialog, KeyDialog::Control::cancel)->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(demo_state().entered_key, (std::array<uint8_t, 6>{1, 2, 3, 4, 5, 6}));
}

TEST_F(KeyDialogTest, KeyboardFilterLetsOnlyHexDigitsAndBackspaceThrough) {
  KeyDialog dialog;
  dialog.show();
  QLineEdit* edit = dialog.key_edit();
  edit->clear();
  edit->setFocus();
  type_text(edit, "1g2Z 3a-F");
  EXPECT_EQ(edit->text(), "123aF");
  press_key(edit, Qt::Key_Backspace);
  EXPECT_EQ(edit->text(), "123a");
  // Neither Enter nor Escape ends the dialog.
  edit->setText("0123456789ab");
  press_key(edit, Qt::Key_Return);
  press_key(edit, Qt::Key_Escape);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), 0);
  // Pasted text that is not hex does not get in either.
  edit->clear();
  edit->insert("12xy");
  EXPECT_EQ(edit->text(), "");
}

TEST_F(KeyDialogTest, F1OpensTheHelpFileOfTheCurrentFolder) {
  QStringList opened;
  set_help_viewer({[&](const QString& file) {
                     opened << file;
                     return std::unique_ptr<QProcess>();
                   },
                   {}});
  const QString old = QDir::currentPath();
  QDir::setCurrent(dir_.path());
  KeyDialog dialog;
  press_key(dialog.key_edit(), Qt::Key_F1);  // no help file: nothing
  write_file("zarnhelp.chm", "x");
  press_key(dialog.key_edit(), Qt::Key_F1);
  QDir::setCurrent(old);
  set_help_viewer({});
  EXPECT_EQ(opened, QStringList{path("zarnhelp.chm")});
  EXPECT_TRUE(dialog.key_edit()->text() == "ffffffffffff");
}

}  // namespace
}  // namespace kelvo::demo::test
