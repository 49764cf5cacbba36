// SPDX-License-Identifier: MIT
#include "demo/pages/device_page.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QRadioButton>

#include <algorithm>

#include "kelvo_L.h"
#include "demo/shell/choices.h"
#include "demo/shell/controls.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/hex_text.h"
#include "demo/shell/key_filter.h"
#include "demo/shell/messages.h"
#include "demo/shell/page_host.h"
#include "demo/shell/prompter.h"
#include "demo/shell/settings.h"
#include "demo/shell/up_down.h"
#include "ui_device_page.h"

namespace kelvo::demo {
namespace {

using Control = DevicePage::Control;

// Drives the reader from the page's controls and keeps three copies of its settings in step: the
// widgets, fields_ and the shared DemoState. A command first takes the typed text with
// read_fields, then checks it, then calls the reader and hands the status to host_. Replies shown
// as text go through status_text_ and serial_, which a message sent to the page itself puts on
// screen. Meanwhile a worker thread has the main thread write the computer's time into the clock
// edits, until typing there sets paused_.
constexpr Control kClockEdits[6] = {Control::year, Control::month,  Control::day,
                                    Control::hour, Control::minute, Control::second};
constexpr Control kCardRadios[5] = {Control::card_m1, Control::card_ultralight, Control::card_4k,  // card type 0..4
                                    Control::card_ml, Control::card_token};
// The order must match the rows of the baud list, because the row number is used directly as the
// index here.
const int kBauds[7] = {9600, 14400, 19200, 28800, 38400, 57600, 115200};

// Packs a two-digit number into one byte, a decimal digit in each half: 59 gives 5 * 16 + 9 =
// 0x59. It holds for 0 to 99, which refresh_display checks before calling.
uint8_t to_bcd(int n) { return static_cast<uint8_t>((n / 10) * 16 + n % 10); }

// Sets an edit's text only when it differs: the caret and a selection stay
// where the user left them.
void show_text(QLineEdit* edit, const QString& text) {
  if (edit->text() != text) edit->setText(text);
}

// The serial number as text when it is printable, else as hex.
QString serial_text(const uint8_t* serial) {
  // This stops at the first zero byte. serial_ has 17 bytes and the reader is asked for 16, so the
  // last one stays zero and ends the text.
  const QByteArray raw(reinterpret_cast<const char*>(serial));
  // One byte outside 0x20 to 0x7e turns the whole number into hex, and then all 16 bytes are
  // shown, zeros included.
  for (char c : raw)
    if (c < 0x20 || c > 0x7e) return bytes_to_hex_text(QByteArray(reinterpret_cast<const char*>(serial), 16));
  return QString::fromLatin1(raw);
}

}  // namespace

// Puts the stored state into the controls first and connects most signals afterwards, so that
// filling in the page does not run the commands. LED control and time choice start at 1 each time
// the page is built.
DevicePage::DevicePage(PageHost& host, QWidget* parent)
    : QWidget(parent), host_(host), ui_(std::make_unique<Ui::DevicePage>()) {
  ui_->setupUi(this);
  DemoState& s = demo_state();
  s.led_control = 1;
  s.time_choice = 1;

  // The ids given to the buttons are the values that checkedId returns and that DemoState and the
  // reader calls use, so they cannot be renumbered freely.
  control_group_ = new QButtonGroup(this);
  control_group_->addButton(find_control<QRadioButton>(this, Control::pc_control), 0);
  control_group_->addButton(find_control<QRadioButton>(this, Control::reader_control), 1);
  time_group_ = new QButtonGroup(this);
  time_group_->addButton(find_control<QRadioButton>(this, Control::show_date), 0);
  time_group_->addButton(find_control<QRadioButton>(this, Control::show_time), 1);
  card_group_ = new QButtonGroup(this);
  for (int t = 0; t < 5; ++t) card_group_->addButton(find_control<QRadioButton>(this, kCardRadios[t]), t);

  for (Control id : kClockEdits) {
    edit(id)->setMaxLength(2);
    edit(id)->setValidator(new DigitsValidator(edit(id)));
    // textEdited fires for the user's typing but not for setText, so the ticker's own updates
    // never pause the ticker.
    connect(edit(id), &QLineEdit::textEdited, this, [this, id] { clock_edited(id); });
  }
  // Five digits at most keep the number well inside an int, so beep can reject 99999 by its range
  // check.
  edit(Control::beep_time)->setMaxLength(5);
  edit(Control::beep_time)->setValidator(new DigitsValidator(edit(Control::beep_time)));
  // Hex only, in lower case: text that is not hex never reaches the reader.
  edit(Control::io_data)->setValidator(new HexValidator(true, edit(Control::io_data)));
  edit(Control::content)->setValidator(new HexValidator(true, edit(Control::content)));
  edit(Control::content)->setMaxLength(16);
  edit(Control::brightness)->setReadOnly(true);

  // These must be set before show_fields, which would otherwise check the radios by the defaults
  // in Fields.
  fields_.led_control = s.led_control;
  fields_.time_choice = s.time_choice;
  fields_.card_type = s.card_type;
  UpDownControl* bright = brightness_control();
  bright->set_buddy(edit(Control::brightness));
  bright->set_range(0, 15);
  // The position is moved by step_brightness instead, after it has limited the value to the range.
  bright->set_automatic(false);
  bright->set_position(s.brightness);
  show_fields();

  // A stored rate that is not in the table falls back to row 6, 115200.
  int baud_index = 6;
  for (int i = 0; i < 7; ++i)
    if (kBauds[i] == s.baud) baud_index = i;
  combo(Control::baud)->setCurrentIndex(baud_index);
  // Only rows 0 to 20 are accepted; for any other stored port, -1 leaves the list with no
  // selection.
  combo(Control::port)->setCurrentIndex(s.port >= 0 && s.port <= 20 ? s.port : -1);
  // The list's signal is not connected yet, so the baud list is set by hand here. Row 0 is the
  // port that takes no baud choice.
  combo(Control::baud)->setEnabled(s.port != 0);
  enable_by_led_control();

  char version[64] = {};
  lib_ver(version);
  show_value(edit(Control::software_version), QString::fromLatin1(version));
  show_reader_texts();
  // With a reader already connected, connect_from_page does not run for this page, so the status
  // text and serial number are fetched here.
  if (s.connected == 1) {
    rf_get_status(s.reader(), reinterpret_cast<uint8_t*>(status_text_));
    rf_srd_snr(s.reader(), 16, serial_);
    MessageEvent message(show_message_message());
    QCoreApplication::sendEvent(this, &message);
  }

  connect(find_control<QPushButton>(this, Control::connect), &QPushButton::clicked, this,
          &DevicePage::connect_from_page);
  connect(find_control<QPushButton>(this, Control::disconnect), &QPushButton::clicked, this,
          &DevicePage::disconnect_from_page);
  connect(combo(Control::port), &QComboBox::currentIndexChanged, this,
          [this](int index) { combo(Control::baud)->setEnabled(index != 0); });
  connect(find_control<QPushButton>(this, Control::beep), &QPushButton::clicked, this, &DevicePage::beep);
  connect(find_control<QPushButton>(this, Control::port_input), &QPushButton::clicked, this, &DevicePage::port_input);
  connect(find_control<QPushButton>(this, Control::port_output), &QPushButton::clicked, this, &DevicePage::port_output);
  on_chosen(control_group_, this, &DevicePage::choose_led_control);
  on_chosen(time_group_, this, &DevicePage::choose_time_display);
  connect(find_control<QPushButton>(this, Control::refresh_display), &QPushButton::clicked, this,
          &DevicePage::refresh_display);
  connect(bright, &UpDownControl::stepped, this, &DevicePage::step_brightness);
  on_chosen(card_group_, this, &DevicePage::choose_card_type);
  tab_to_checked_radios(this);
  // Comes last, when the controls that a tick writes to are set up.
  start_ticker();
}

// The ticker's function uses this page, so it is stopped before the members and child widgets go
// away.
DevicePage::~DevicePage() { ticker_.stop(); }

QWidget* DevicePage::control(Control id) const { return find_control<QWidget>(this, id); }
QLineEdit* DevicePage::edit(Control id) const { return find_control<QLineEdit>(this, id); }
QComboBox* DevicePage::combo(Control id) const { return find_control<QComboBox>(this, id); }
UpDownControl* DevicePage::brightness_control() const {
  return find_control<UpDownControl>(this, Control::brightness_arrows);
}

// Copies everything the user can enter into fields_. Commands call it before they use or redraw
// the fields, since show_fields overwrites text that was not taken over.
void DevicePage::read_fields() {
  fields_.beep_time = edit(Control::beep_time)->text();
  fields_.port_data = edit(Control::io_data)->text();
  fields_.content = edit(Control::content)->text();
  for (int i = 0; i < 6; ++i) fields_.clock[i] = edit(kClockEdits[i])->text();
  fields_.led_control = control_group_->checkedId();
  fields_.time_choice = time_group_->checkedId();
  fields_.card_type = card_group_->checkedId();
}

void DevicePage::show_fields() {
  show_text(edit(Control::beep_time), fields_.beep_time);
  show_text(edit(Control::io_data), fields_.port_data);
  show_text(edit(Control::content), fields_.content);
  for (int i = 0; i < 6; ++i) show_text(edit(kClockEdits[i]), fields_.clock[i]);
  check_quietly(control_group_, fields_.led_control);
  check_quietly(time_group_, fields_.time_choice);
  check_quietly(card_group_, fields_.card_type);
}

// Handles the page's two own messages: one shows the reader's texts, the other is the ticker's
// tick. Everything else goes on to QWidget.
bool DevicePage::event(QEvent* e) {
  if (e->type() == show_message_message()) {
    show_reader_texts();
    return true;
  }
  if (e->type() == refresh_window_message()) {
    refresh_clock();
    return true;
  }
  return QWidget::event(e);
}

void DevicePage::show_reader_texts() {
  show_value(edit(Control::hardware_version), QString::fromLatin1(status_text_));
  show_value(edit(Control::serial_number), serial_text(serial_));
}

void DevicePage::connect_from_page() {
  DemoState& s = demo_state();
  const int baud_index = combo(Control::baud)->currentIndex();
  // No selected row gives index -1, which must not reach the table; 9600 is used then.
  s.baud = baud_index >= 0 ? kBauds[baud_index] : 9600;
  show_fields();
  s.port = static_cast<int16_t>(combo(Control::port)->currentIndex());
  // connect_reader gets the buffer for the status text. After a failure the serial number is not
  // asked for and the texts on the page are not redrawn.
  if (!host_.connection().connect_reader(this, status_text_)) return;
  rf_srd_snr(s.reader(), 16, serial_);
  MessageEvent message(show_message_message());
  QCoreApplication::sendEvent(this, &message);
}

void DevicePage::disconnect_from_page() { host_.connection().disconnect_reader(); }

void DevicePage::beep() {
  read_fields();
  // The unit is 10 ms, so the default of 30 sounds for 300 ms.
  const int time = fields_.beep_time.toInt();  // digits only; empty gives 0
  if (time < 0 || time > 255) {
    prompter().message(this, QStringLiteral("鸣响时间必须在0到255之间!"), operation_caption());
    return;
  }
  host_.report_link(rf_beep(demo_state().reader(), static_cast<uint16_t>(time)));
}

// Shows the port's value in hex, so 171 appears as ab. The fields are read first so that
// show_fields puts back what was typed; when the call fails, the old port data stays.
void DevicePage::port_input() {
  read_fields();
  uint8_t value = 0;
  const int16_t status = rf_getport(demo_state().reader(), &value);
  if (status == 0) fields_.port_data = QString::number(value, 16);
  show_fields();
  host_.report(status, status == 0 ? QStringLiteral("读取端口成功!") : QStringLiteral("读取端口失败!"));
}

void DevicePage::port_output() {
  read_fields();
  // Two hex digits make exactly the one byte that is sent: 1f becomes 31.
  if (fields_.port_data.size() != 2) {
    prompter().message(this, QStringLiteral("数据输入无效,请输入两个字符的数据!"), operation_caption());
    return;
  }
  const uint8_t value = static_cast<uint8_t>(hex_text_to_bytes(fields_.port_data, 1)[0]);
  const int16_t status = rf_setport(demo_state().reader(), value);
  host_.report(status, status == 0 ? QStringLiteral("设置端口成功!") : QStringLiteral("设置端口失败!"));
}

// Sets the reader's clock to the time it already holds. If reading fails, nothing is written, so
// the zeroed buffer never reaches the clock.
void DevicePage::write_back_clock() {
  uint8_t clock[8] = {};
  int16_t status = rf_gettime(demo_state().reader(), clock);
  if (status == 0) status = rf_settime(demo_state().reader(), clock);
  host_.report_link(status);
}

// The choice is stored and the edits are switched before the reader is called, so the page keeps
// the new mode even when the link fails. Other error statuses do not stop the sequence.
void DevicePage::choose_led_control(int mode) {
  DemoState& s = demo_state();
  fields_.led_control = mode;
  s.led_control = mode;
  enable_by_led_control();
  const int16_t status = rf_ctl_mode(s.reader(), static_cast<uint8_t>(mode));
  if (is_link_failure(status)) return host_.report_link(status);
  if (mode == 1) {
    rf_disp_mode(s.reader(), s.time_choice != 0 ? 1 : 0);
    write_back_clock();
  }
}

void DevicePage::choose_time_display(int time) {
  DemoState& s = demo_state();
  fields_.time_choice = time;
  s.time_choice = time;
  enable_by_led_control();
  // Reader control is switched on before the display mode is chosen, the same order as in
  // choose_led_control and refresh_display.
  const int16_t status = rf_ctl_mode(s.reader(), 1);
  if (is_link_failure(status)) return host_.report_link(status);
  rf_disp_mode(s.reader(), static_cast<uint8_t>(time));
  write_back_clock();
}

// Computer control leaves only the content edit usable, reader control only the clock edits and
// the date and time radios. It ends by showing the stored fields again.
void DevicePage::enable_by_led_control() {
  const bool reader = demo_state().led_control != 0;
  edit(Control::content)->setEnabled(!reader);
  find_control<QRadioButton>(this, Control::show_date)->setEnabled(reader);
  find_control<QRadioButton>(this, Control::show_time)->setEnabled(reader);
  for (Control id : kClockEdits) edit(id)->setEnabled(reader);
  show_fields();
}

// Sends either eight bytes of content or a new clock time, depending on who controls the display.
// The mode is sent and stored before the input is checked, so a refused input still leaves the
// mode set.
void DevicePage::refresh_display() {
  DemoState& s = demo_state();
  const int32_t handle = s.reader();
  int16_t status;
  if (s.led_control == 0) {
    rf_ctl_mode(handle, 0);
    store_setting("LED", "control", 0);
    read_fields();
    QString content = fields_.content;
    // Empty content is sent as sixteen zeros, while the edit itself stays empty.
    if (content.isEmpty()) content = QString(16, '0');
    if (content.size() != 16) {
      prompter().message(this, QStringLiteral("必须输入16个16进制字符!"), operation_caption());
      return;
    }
    const QByteArray bytes = hex_text_to_bytes(content, 8);
    status = rf_disp8(handle, 8, reinterpret_cast<const uint8_t*>(bytes.constData()));
  } else {
    rf_ctl_mode(handle, 1);
    rf_disp_mode(handle, static_cast<uint8_t>(s.time_choice));
    store_setting("LED", "control", 1);
    store_setting("LED", "timectl", s.time_choice);
    read_fields();
    // year, month, day, hour, minute, second, each tested in this order
    static const int low[6] = {0, 1, 1, 0, 0, 0}, high[6] = {99, 12, 31, 23, 59, 59};
    int v[6];
    for (int i = 0; i < 6; ++i) {
      v[i] = fields_.clock[i].toInt();
      // An empty edit counts as 0, which passes for the year or hour but fails for month and day.
      // Returning here leaves paused_ alone, so the typed time stays for correction.
      if (v[i] < low[i] || v[i] > high[i]) {
        host_.set_status_text(QStringLiteral("设置失败!"));
        return;
      }
    }
    // Byte 1 is the reader's own: keep what its clock holds.
    uint8_t clock[8] = {};
    rf_gettime(handle, clock);
    clock[0] = to_bcd(v[0]);
    // The index is shifted by one to step over byte 1: the month goes to byte 2 and the second to
    // byte 6.
    for (int i = 1; i < 6; ++i) clock[i + 1] = to_bcd(v[i]);
    status = rf_settime(handle, clock);
  }
  if (status == 0) host_.set_status_text(QStringLiteral("设置成功!"));
  host_.report_link(status);
  // The typed time has been used, so the ticker may show the computer's time again.
  paused_ = false;
}

void DevicePage::step_brightness(int position, int delta) {
  DemoState& s = demo_state();
  // At the ends a step changes nothing: 15 + 1 stays 15 and 0 - 1 stays 0.
  const int value = std::clamp(position + delta, 0, 15);
  host_.report_link(rf_setbright(s.reader(), static_cast<uint8_t>(value)));
  s.brightness = value;
  store_setting("LED", "bright", value);
  brightness_control()->set_position(value);
}

void DevicePage::choose_card_type(int card_type) {
  DemoState& s = demo_state();
  fields_.card_type = card_type;
  // The state is updated before the host is told, so code that the host runs already finds the new
  // type.
  s.card_type = card_type;
  store_setting("PARA", "cardtype", card_type);
  host_.apply_card_type(card_type);
}

// Pauses the ticker at the first keystroke, and after two digits moves on to the control with the
// next number, as from year (10053) to month (10054).
void DevicePage::clock_edited(Control id) {
  paused_ = true;
  if (edit(id)->text().size() == 2) {
    if (QWidget* next = control(nth(id, 1))) next->setFocus();
  }
}

void DevicePage::refresh_clock() {
  const QDateTime now = QDateTime::currentDateTime();
  const QDate d = now.date();
  const QTime t = now.time();
  auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
  // Only the last two digits of the year are kept and each part is padded, so 2031 gives 31 and 7
  // gives 07.
  fields_.clock = {two(d.year() % 100), two(d.month()), two(d.day()), two(t.hour()), two(t.minute()), two(t.second())};
  // Only the clock fields, and never the one the user is in (the focus of
  // the window, also while another window is in front).
  QWidget* focus = window()->focusWidget();
  for (int i = 0; i < 6; ++i) {
    QLineEdit* e = edit(kClockEdits[i]);
    // The typed text goes into fields_ as well, so that a later show_fields does not replace it
    // with the computer's time.
    if (e == focus) fields_.clock[i] = e->text();
    else show_text(e, fields_.clock[i]);
  }
}

// Waits 300 ms, then ticks about once a second until sleep_or_stop reports a stop. A paused tick
// is skipped but the loop goes on, so clearing paused_ is enough to resume.
void DevicePage::start_ticker() {
  ticker_.start([this](Worker& w) {
    if (w.sleep_or_stop(300)) return;
    while (!w.sleep_or_stop(1000)) {
      if (paused_) continue;
      // Widgets may be touched only on the main thread, and sendEvent runs the handler at once in
      // the calling thread.
      w.call_on_main([this] {
        MessageEvent refresh(refresh_window_message());
        QCoreApplication::sendEvent(this, &refresh);
      });
    }
  });
}

}  // namespace kelvo::demo
