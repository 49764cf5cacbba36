// SPDX-License-Identifier: MIT
#include "demo_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>

#include <chrono>
#include <thread>

#include "kelvo_L.h"
#include "demo/pages/command_param_dialog.h"
#include "demo/pages/key_number_dialog.h"
#include "demo/pages/other_sectors_dialog.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/key_dialog.h"
#include "demo/shell/main_frame.h"
#include "demo/shell/messages.h"
#include "demo/shell/page_table.h"
#include "demo/shell/view.h"

namespace kelvo::demo::test {

using namespace std::chrono_literals;

// Drives the demo's windows without a user, against an emulated reader. SetUp gives each test a
// fresh shared state and a temporary directory; open_reader then starts the emulator and stores
// the reader handle in that state. The card helpers take the handle from there, so they need
// open_reader first. Scripted key texts pass through a real KeyDialog, and the page walk hands
// every screen it shows to a callback.
bool ScriptedPrompter::ask_key(QWidget* parent, const QString& label) {
  ++key_asks;
  key_labels << label;
  if (keys.empty()) return false;
  const std::optional<QString> text = keys.front();
  keys.pop_front();
  if (!text) return false;
  KeyDialog dialog(parent);
  dialog.key_edit()->setText(*text);
  // The dialog is never shown or run modally, so nothing blocks; a text it does not accept returns
  // false, just as Cancel does.
  dialog.on_ok();
  return dialog.result() == QDialog::Accepted;
}

QStringList ScriptedPrompter::message_texts() const {
  QStringList out;
  for (const Shown& m : messages) out << m.text;
  return out;
}

void DemoTest::SetUp() {
  ASSERT_TRUE(dir_.isValid());
  reset_demo_state();
  register_messages();
  demo_state().start_dir = dir_.path();
  // Set after the reset, so that settings go to the test's own directory.
  demo_state().settings_path = path("re30.ini");
  // No reader unless a test starts one.
  setenv("KELVO_COM1", QDir(dir_.path()).filePath("no-reader").toLocal8Bit().constData(), 1);
}

void DemoTest::TearDown() {
  const int32_t h = demo_state().reader();
  // Closed while the emulator still runs and before the reset, since the handle is read from the
  // state.
  if (h > 0) CloseUSB(h);
  reset_demo_state();
  emu_.reset();
}

void DemoTest::start_emulator(const std::vector<std::string>& options) {
  emu_.reset();  // the one before goes first: it takes its link away as it ends
  emu_ = std::make_unique<EmulatorProcess>(options, dir_.path().toStdString());
  ASSERT_TRUE(emu_->ready()) << "kelvo-emu did not make its link";
}

void DemoTest::open_reader(const std::vector<std::string>& options) {
  if (const int32_t h = demo_state().reader(); h > 0) CloseUSB(h);  // a test that starts afresh
  // A fatal assertion leaves only the function it stands in, so without this wrapper a failed
  // start would go on to OpenUSB.
  ASSERT_NO_FATAL_FAILURE(start_emulator(options));
  const int32_t h = OpenUSB();
  ASSERT_GT(h, 0);
  demo_state().handle.store(h);
  demo_state().connected = 1;
}

QString DemoTest::path(const QString& name) const { return QDir(dir_.path()).filePath(name); }

void DemoTest::write_file(const QString& name, const QByteArray& content) const {
  // Opening for writing empties an existing file, and the destructor closes it, so the content can
  // be read back on return.
  QFile f(path(name));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
}

QByteArray DemoTest::read_file(const QString& name) const {
  QFile f(path(name));
  // A missing file and an empty one both give an empty array.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

namespace {

bool select_and_authenticate(int32_t h, int block, const QByteArray& key, uint8_t mode) {
  // Ends whatever exchange a page left open with the card. The result is ignored, as the request
  // below decides whether a card is there.
  rf_halt(h);
  uint16_t type = 0;
  uint32_t snr = 0;
  uint8_t size = 0;
  // The first failure stops the chain; select needs the serial number that anticollision has just
  // filled in.
  if (rf_request(h, 1, &type) != 0 || rf_anticoll(h, 0, &snr) != 0 || rf_select(h, snr, &size) != 0) return false;
  return rf_authentication_key(h, mode, static_cast<uint8_t>(block),
                               reinterpret_cast<const uint8_t*>(key.constData())) == 0;
}

}  // namespace

std::optional<QByteArray> DemoTest::card_read(int block, const QByteArray& key) {
  const int32_t h = demo_state().reader();
  if (!select_and_authenticate(h, block, key, 0)) return std::nullopt;
  uint8_t data[16] = {};
  if (rf_read(h, static_cast<uint8_t>(block), data) != 0) return std::nullopt;
  return QByteArray(reinterpret_cast<const char*>(data), 16);
}

// Only the pointer of data is passed on, so it must hold a whole block of 16 bytes.
bool DemoTest::card_write(int block, const QByteArray& data, const QByteArray& key) {
  const int32_t h = demo_state().reader();
  return select_and_authenticate(h, block, key, 0) &&
         rf_write(h, static_cast<uint8_t>(block), reinterpret_cast<const uint8_t*>(data.constData())) == 0;
}

// False also when no card answers, so a test for a refused key needs a card known to be present.
bool DemoTest::key_a_opens(int block, const QByteArray& key) {
  return select_and_authenticate(demo_state().reader(), block, key, 0);
}

bool DemoTest::key_b_opens(int block, const QByteArray& key) {
  // Mode 4 authenticates with key B, mode 0 with key A.
  return select_and_authenticate(demo_state().reader(), block, key, 4);
}

void for_each_page_and_dialog(const std::function<void(QWidget*, const std::string&)>& visit, QSize window) {
  for (int card : {kCardM1, kCard4K, kCardML}) {
    CMainFrame frame;  // loads the settings, then the card type to show
    demo_state().card_type = card;
    if (window.isValid()) frame.resize(window);
    frame.show();
    if (!window.isValid()) frame.fit_into_screen();  // as the program does once it shows
    for (const PageRow& row : page_rows()) {
      // A row without an enabled function counts for every card type.
      if (row.command == 0 || (row.enabled && !row.enabled(card))) continue;
      frame.view()->run_command(row.command);
      QCoreApplication::processEvents();
      QWidget* page = frame.view()->page(row.slot_for ? row.slot_for(card) : row.slot);
      const std::string where = "card " + std::to_string(card) + " " + QString::fromUtf16(row.caption).toStdString();
      // A missing page ends the whole walk here, dialogs included.
      ASSERT_TRUE(page) << where;
      visit(page, where);
    }
  }
  KeyDialog key;
  KeyNumberDialog key_number;
  OtherSectorsDialog other_sectors;
  CommandParamDialog parameters;
  // These do not depend on the card type, so they come once, after the last main window is gone.
  for (QDialog* d : std::initializer_list<QDialog*>{&key, &key_number, &other_sectors, &parameters}) {
    d->show();
    QCoreApplication::processEvents();
    visit(d, d->metaObject()->className());
  }
}

void type_text(QWidget* w, const QString& text) {
  for (QChar c : text) {
    // Qt numbers letter keys by their capitals: "a" is sent as key 0x41 with the text "a".
    QKeyEvent press(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
  }
}

void press_key(QWidget* w, int key) {
  // These keys carry a control character as their text, as on a keyboard; other keys get none.
  const QString text = key == Qt::Key_Backspace ? QStringLiteral("\b")
                       : key == Qt::Key_Return  ? QStringLiteral("\r")
                       : key == Qt::Key_Escape  ? QStringLiteral("\x1b")
                                                : QString();
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &press);
}

// fromHex skips characters that are not hex digits, so "FF 00" gives two bytes.
QByteArray bytes(const char* hex) { return QByteArray::fromHex(hex); }

}  // namespace kelvo::demo::test
