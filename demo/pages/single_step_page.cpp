// SPDX-License-Identifier: MIT
#include "demo/pages/single_step_page.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QPainter>
#include <QTreeWidget>

#include <algorithm>

#include "kelvo_L.h"
#include "demo/pages/card_access.h"
#include "demo/pages/value_rules.h"
#include "demo/pages/command_param_dialog.h"
#include "demo/pages/key_number_dialog.h"
#include "demo/pages/single_step_settings.h"
#include "demo/shell/choices.h"
#include "demo/shell/controls.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/hex_text.h"
#include "demo/shell/key_files.h"
#include "demo/shell/key_filter.h"
#include "demo/shell/messages.h"
#include "demo/shell/prompter.h"
#include "demo/shell/up_down.h"
#include "ui_single_step_page.h"

namespace kelvo::demo {
namespace {

// Runs single reader commands from buttons and logs their outcome. A typical handler copies the
// edits into members with read_fields, works out the block address, calls the reader and passes
// status and text to log_call, which puts a row on top of the log. The user keeps the order of the
// card protocol: request, anticoll, select, authenticate, then read, write or a value command.
// anticoll leaves the serial number in the shared single_step_settings(), where select picks it
// up. Results meant for the edits go through the members and show_fields.
constexpr int kImageSuccess = 2;
// This and kImageSuccess are positions in the vector from make_images, so they must match the
// order in which it draws. log_image returns the same numbers.
constexpr int kImageFailure = 3;
// Size of the buffer in read_block and the limit for scanning it. The 32 hex digits of a block and
// a terminator take 33 bytes, which fits.
constexpr int kLastDataByte = 40;

// The log's four 16 × 16 images: two plain marks, the check mark and the cross.
std::vector<QIcon> make_images() {
  std::vector<QIcon> images;
  for (int i = 0; i < 4; ++i) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(i < 2 ? QColor(Qt::darkGray) : QColor(Qt::red), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (i == 0) p.drawEllipse(QRectF(4, 4, 8, 8));
    if (i == 1) p.drawRect(QRectF(4, 4, 8, 8));
    if (i == kImageSuccess) p.drawPolyline(QPolygonF({QPointF(2.5, 8.5), QPointF(6.5, 12.5), QPointF(13.5, 3.5)}));
    if (i == kImageFailure) {
      p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
      p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
    }
    // The painter has to let go of the pixmap before the icon takes a copy of it.
    p.end();
    images.emplace_back(pm);
  }
  return images;
}

// Stops at the first zero byte or at the limit, so a buffer without a terminator is not overrun.
// The bytes 41 42 00 give "AB".
QString c_text(const char* data, int limit) {
  const int n = static_cast<int>(std::find(data, data + limit, '\0') - data);
  return QString::fromLatin1(data, n);
}

// Reports only whether the dialog was accepted; authenticate takes the number itself from
// user_key_sector in the settings.
bool default_key_sector_asker(QWidget* parent) {
  KeyNumberDialog dialog(parent);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace

SingleStepPage::SingleStepPage(PageHost& host, QWidget* parent)
    : QWidget(parent),
      host_(host),
      ui_(std::make_unique<Ui::SingleStepPage>()),
      card_type_(demo_state().card_type),
      ask_key_sector_(default_key_sector_asker) {
  ui_->setupUi(this);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  edit(Control::hex_data)->setFont(fixed);
  edit(Control::ascii_data)->setFont(fixed);
  edit(Control::hex_data)->setValidator(new HexValidator(false, edit(Control::hex_data)));
  edit(Control::ascii_data)->setValidator(new HexValidator(false, edit(Control::ascii_data)));
  for (QLineEdit* e : {edit(Control::block), edit(Control::sector), edit(Control::value)})
    e->setValidator(new DigitsValidator(e));
  edit(Control::block)->setMaximumWidth(80);
  edit(Control::sector)->setMaximumWidth(80);
  edit(Control::value)->setMaximumWidth(200);

  updown(Control::block_arrows)->set_buddy(edit(Control::block));
  updown(Control::sector_arrows)->set_buddy(edit(Control::sector));
  updown(Control::block_arrows)->set_wrapping(true);
  updown(Control::sector_arrows)->set_wrapping(true);
  // M1 sectors have four blocks. The other types share 0 to 15, which on a 4K card covers its
  // 16-block sectors.
  updown(Control::block_arrows)->set_range(0, card_type_ == kCardM1 ? 3 : 15);
  updown(Control::block_arrows)->set_position(0);
  if (card_type_ == kCardM1 || card_type_ == kCard4K) {
    updown(Control::sector_arrows)->set_range(0, card_type_ == kCardM1 ? 15 : 39);
    updown(Control::sector_arrows)->set_position(1);
  } else {
    edit(Control::sector)->setEnabled(false);
    updown(Control::sector_arrows)->setEnabled(false);
  }
  // Comes after the ranges and positions are set, so the members start from the fields as prepared
  // above.
  read_fields();

  radio(Control::hex)->setChecked(true);
  // The toggled signal is not connected yet, so the enabled state of the two edits is set by hand.
  choose_hex(true);
  // One of the two is always checked: HEX's state is the choice.
  connect(radio(Control::hex), &QRadioButton::toggled, this, &SingleStepPage::choose_hex);
  tab_to_checked_radios(this);

  QTreeWidget* list = find_control<QTreeWidget>(this, Control::log);
  list->setHeaderLabels({QStringLiteral("执行状态"), QStringLiteral("当前执行的过程"), QStringLiteral("返回值")});
  // Without this the last column would stretch to fill the view and ignore its width of 200.
  list->header()->setStretchLastSection(false);
  list->setColumnWidth(0, 100);
  list->setColumnWidth(1, 350);
  list->setColumnWidth(2, 200);
  list->setIconSize(QSize(16, 16));
  images_ = make_images();
  // Mouse events of an item view arrive at its viewport, so a filter on the tree widget itself
  // would not see the double click.
  list->viewport()->installEventFilter(this);

  // Ties each button to its method; a new command needs a row here and a slot of the same
  // signature.
  const struct {
    QPushButton* button;
    void (SingleStepPage::*command)();
  } commands[] = {
      {button(Control::reset), &SingleStepPage::reset_reader},
      {button(Control::request), &SingleStepPage::request},
      {button(Control::anticoll), &SingleStepPage::anticoll},
      {button(Control::select), &SingleStepPage::select},
      {button(Control::authenticate), &SingleStepPage::authenticate},
      {button(Control::load_key), &SingleStepPage::load_key},
      {button(Control::read), &SingleStepPage::read_block},
      {button(Control::write), &SingleStepPage::write_block},
      {button(Control::halt), &SingleStepPage::halt},
      {button(Control::init_value), &SingleStepPage::init_value},
      {button(Control::increment), &SingleStepPage::increment},
      {button(Control::decrement), &SingleStepPage::decrement},
      {button(Control::restore), &SingleStepPage::restore},
      {button(Control::transfer), &SingleStepPage::transfer},
      {button(Control::show_value), &SingleStepPage::show_value},
      {button(Control::parameters), &SingleStepPage::open_parameters},
  };
  for (const auto& c : commands) connect(c.button, &QPushButton::clicked, this, c.command);
  new KeyFilter(this);

  DemoState& s = demo_state();
  // demo_state() is shared with the rest of the program, so opening this page changes port and
  // baud for whatever reads them later.
  s.port = 0;
  s.baud = 115200;
}

SingleStepPage::~SingleStepPage() = default;

QPushButton* SingleStepPage::button(Control id) const { return find_control<QPushButton>(this, id); }
QLineEdit* SingleStepPage::edit(Control id) const { return find_control<QLineEdit>(this, id); }
QRadioButton* SingleStepPage::radio(Control id) const { return find_control<QRadioButton>(this, id); }
UpDownControl* SingleStepPage::updown(Control id) const { return find_control<UpDownControl>(this, id); }
QTreeWidget* SingleStepPage::log() const { return find_control<QTreeWidget>(this, Control::log); }

// topLevelItem() returns null for a row outside the log, which gives an empty text here and -1 in
// log_image.
QString SingleStepPage::log_text(int row, int column) const {
  const QTreeWidgetItem* item = log()->topLevelItem(row);
  return item ? item->text(column) : QString();
}
int SingleStepPage::log_rows() const { return log()->topLevelItemCount(); }
int SingleStepPage::log_image(int row) const {
  const QTreeWidgetItem* item = log()->topLevelItem(row);
  return item ? item->data(0, Qt::UserRole).toInt() : -1;
}

bool SingleStepPage::classic() const { return card_type_ == kCardM1 || card_type_ == kCard4K; }
// Tells which cards have the typed amount checked against the value rules; ML holds a value though
// it has no sectors.
bool SingleStepPage::holds_values() const { return classic() || card_type_ == kCardML; }

void SingleStepPage::warn(const QString& text) {
  prompter().message(this, text, notice_caption(), MessageIcon::warning);
}

// Keeps exactly one of the two data edits enabled. It also runs when show_fields sets the radio
// buttons, through the toggled signal.
void SingleStepPage::choose_hex(bool hex) {
  edit(Control::hex_data)->setEnabled(hex);
  edit(Control::ascii_data)->setEnabled(!hex);
}

// Copies the edits into the members that the commands work with. A number that does not parse, an
// empty field included, brings a message but does not stop the command: with sector_ at 5 and the
// sector field empty, the command goes on with sector 5.
void SingleStepPage::read_fields() {
  hex_text_ = edit(Control::hex_data)->text();
  ascii_text_ = edit(Control::ascii_data)->text();
  hex_ascii_ = radio(Control::ascii)->isChecked() ? 1 : 0;
  for (auto [e, field] : {std::pair{edit(Control::block), &block_}, std::pair{edit(Control::sector), &sector_}}) {
    bool ok = false;
    const uint32_t n = e->text().trimmed().toUInt(&ok, 10);
    if (!ok) {
      // The number read last time stays.
      prompter().message(this, QStringLiteral("请输入一个正整数。"), application_title(), MessageIcon::warning);
      continue;
    }
    *field = n;
  }
  value_text_ = edit(Control::value)->text();
}

// The reverse of read_fields. It overwrites all the fields from the members, so a handler must
// have called read_fields first, or text typed since then would be lost.
void SingleStepPage::show_fields() {
  edit(Control::hex_data)->setText(hex_text_);
  edit(Control::ascii_data)->setText(ascii_text_);
  (hex_ascii_ == 0 ? radio(Control::hex) : radio(Control::ascii))->setChecked(true);
  edit(Control::block)->setText(QString::number(block_));
  edit(Control::sector)->setText(QString::number(sector_));
  edit(Control::value)->setText(value_text_);
}

// Classic cards count blocks through the whole card, so sector 2, block 1 is block 9; other cards
// use the block number as it is. Callers narrow the result to a byte, which holds the highest 4K
// block, 255.
uint32_t SingleStepPage::block_address() const {
  if (classic()) return static_cast<uint32_t>(absolute_block(sector_, block_));
  return block_;
}

// Hands the row to event() through the pending_ members. Status 0 is success.
void SingleStepPage::log_call(int16_t status, const QString& text) {
  pending_image_ = status == 0 ? kImageSuccess : kImageFailure;
  pending_text_ = text;
  pending_result_ = status == 0 ? QStringLiteral("成功") : QStringLiteral("失败");
  MessageEvent e(show_message_message());
  // sendEvent() delivers before it returns, so the row is built while the pending_ members still
  // belong to this call and the event on the stack is alive. Posting it instead would let the next
  // call overwrite them.
  QCoreApplication::sendEvent(this, &e);
}

bool SingleStepPage::event(QEvent* e) {
  if (e->type() == show_message_message()) {
    auto* item = new QTreeWidgetItem;
    item->setIcon(0, images_[pending_image_]);
    // The image number is kept beside the icon so that log_image can tell success (2) from failure
    // (3).
    item->setData(0, Qt::UserRole, pending_image_);
    item->setText(1, pending_text_);
    item->setText(2, pending_result_);
    // The newest call is row 0, and older ones move down. The tree takes ownership of the item.
    log()->insertTopLevelItem(0, item);
    return true;
  }
  return QWidget::event(e);
}

// A double click in the log empties it. Returning true keeps the click from the tree.
bool SingleStepPage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == log()->viewport() && e->type() == QEvent::MouseButtonDblClick) {
    clear_log();
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

void SingleStepPage::clear_log() { log()->clear(); }

void SingleStepPage::reset_reader() {
  const int32_t h = demo_state().reader();
  log_call(rf_reset(h, 10), QString::asprintf("rf_reset(0x%08X,10)", static_cast<uint32_t>(h)));
}

void SingleStepPage::request() {
  read_fields();
  const SingleStepSettings& s = single_step_settings();
  const int32_t h = demo_state().reader();
  const auto mode = static_cast<uint8_t>(s.request_mode);
  uint16_t tag_type = 0;
  // One flag picks both the function and the format string below, so the logged name matches the
  // call made.
  const bool standard = s.request_command == 1;
  const int16_t status = standard ? rf_request_std(h, mode, &tag_type) : rf_request(h, mode, &tag_type);
  log_call(status, QString::asprintf(standard ? "rf_request_std(0x%08X,0x%02X,0x%04X)" : "rf_request(0x%08X,0x%02X,0x%04X)",
                                     static_cast<uint32_t>(h), mode, tag_type));
}

void SingleStepPage::anticoll() {
  const int32_t h = demo_state().reader();
  uint32_t serial = 0;
  // The call stands in its own statement because C++ does not fix the order in which arguments are
  // evaluated: inside log_call the text could be built before serial was written.
  const int16_t status = rf_anticoll(h, 0, &serial);
  // Stored whatever the status, so select works with what the latest call left here, 0 if it wrote
  // nothing.
  single_step_settings().last_serial = serial;
  log_call(status, QString::asprintf("rf_anticoll(0x%08X,0x00,0x%08X)", static_cast<uint32_t>(h), serial));
}

// Needs an earlier anticoll, since the serial number comes from the settings and not from a field.
void SingleStepPage::select() {
  const int32_t h = demo_state().reader();
  const uint32_t serial = single_step_settings().last_serial;
  uint8_t size = 0;
  const int16_t status = rf_select(h, serial, &size);
  log_call(status, QString::asprintf("rf_select(0x%08X,0x%08X,0x%02X)", static_cast<uint32_t>(h), serial, size));
}

// Authenticates in one of three ways by auth_variant: 0 uses the stored key of the sector itself,
// 1 a stored key chosen separately from the block address, and other values a key typed in a
// dialog. Cancelling either dialog ends the command with no reader call and no log row.
void SingleStepPage::authenticate() {
  read_fields();
  SingleStepSettings& s = single_step_settings();
  const DemoState& st = demo_state();
  const int32_t h = st.reader();
  const auto hu = static_cast<uint32_t>(h);
  // Written into the shared settings, not a local copy, so the choice remains after this call.
  if (card_type_ == kCard4K) s.auth_variant = 1;
  // Cards without sectors pass their block number in place of the sector, and their block address
  // below is 0.
  const uint32_t first = classic() ? sector_ : block_;
  const auto address = static_cast<uint8_t>(classic() ? block_address() : 0);
  const uint8_t key_type = st.key_type;
  if (s.auth_variant == 0) {
    const auto sector = static_cast<uint8_t>(first);
    log_call(rf_authentication(h, key_type, sector),
             QString::asprintf("rf_authentication(0x%08X,0x%02X,0x%02X)", hu, key_type, sector));
    return;
  }
  if (s.auth_variant == 1) {
    if (s.key_sector_source == 1 && !ask_key_sector_(this)) return;
    // Without a number from the user, the stored keys of sectors 0 to 15 serve the higher sectors
    // again: sector 35 uses 35 % 16 = 3.
    const auto key_sector = static_cast<uint8_t>(s.key_sector_source == 1 ? s.user_key_sector : first % 16);
    log_call(rf_authentication_2(h, key_type, key_sector, address),
             QString::asprintf("rf_authentication_2(0x%08X,0x%02X,0x%02X,0x%02X)", hu, key_type, key_sector, address));
    return;
  }
  if (!prompter().ask_key(this)) return;
  // Read after the dialog has closed, as the key typed there is expected in entered_key.
  const std::array<uint8_t, 6> key = demo_state().entered_key;
  // Six bytes make 12 digits; the 13th character is the terminator.
  char text[13] = {};
  hex_a(key.data(), text, 6);
  log_call(rf_authentication_key(h, key_type, address, key.data()),
           QString::asprintf("rf_authentication_key(0x%08X,0x%02X,0x%02X,%s)", hu, key_type, address, text));
}

// Loads keys into the reader, from m1pas.pwd for Classic cards (16 lines) or mlpas.pwd for ML and
// Token (one line). Ultralight looks for no file.
void SingleStepPage::load_key() {
  read_fields();
  const DemoState& st = demo_state();
  const int32_t h = st.reader();
  const auto hu = static_cast<uint32_t>(h);
  const uint8_t key_type = st.key_type;
  const bool ml = card_type_ == kCardML || card_type_ == kCardToken;
  std::optional<std::vector<KeyLine>> lines;
  if (classic() || ml) lines = read_key_file(start_dir_file(ml ? "mlpas.pwd" : "m1pas.pwd"), ml ? 1 : 16);

  // With no file or no lines the factory key goes to all 16 sectors. Returning here also means
  // that size() - 1 below cannot wrap around.
  if (!lines || lines->empty()) {
    const QByteArray factory = hex_text_to_bytes(factory_key_text(), 6);
    const QByteArray text = factory_key_text().toLatin1();
    for (int s = 0; s < 16; ++s) {
      const int16_t status = rf_load_key(h, key_type, static_cast<uint8_t>(s),
                                         reinterpret_cast<const uint8_t*>(factory.constData()));
      log_call(status, QString::asprintf("rf_load_key(0x%08X,0x%02X,%d,%s)", hu, key_type, s, text.constData()));
    }
    return;
  }
  // The position of the key for this key type within a line. If there is none, the check below is
  // skipped and the factory key is loaded.
  const std::optional<int> token = load_key_token(key_type);
  const int count = ml ? 1 : 16;
  // Every key is checked before the first goes to the reader.
  for (int s = 0; token && s < count; ++s) {
    // A short file repeats its last line: with 5 lines, sector 9 uses index min(9, 4) = 4. The
    // loading loop picks lines by the same rule, so what is checked is what gets loaded.
    if (!parse_stored_key((*lines)[std::min<size_t>(s, lines->size() - 1)][*token])) {
      warn(QStringLiteral("%1中第%2行的第%3个密码不是12个十六进制字符,没有装载密码!")
               .arg(ml ? QStringLiteral("mlpas.pwd") : QStringLiteral("m1pas.pwd"))
               .arg(s + 1)
               .arg(*token + 1));
      return;
    }
  }
  for (int s = 0; s < count; ++s) {
    const KeyLine& line = (*lines)[std::min<size_t>(s, lines->size() - 1)];
    const QByteArray key = token ? line[*token].left(12) : factory_key_text().toLatin1();
    const int16_t status = rf_load_key_hex(h, key_type, static_cast<uint8_t>(s), key.constData());
    log_call(status, QString::asprintf("rf_load_key_hex(0x%08X,0x%02X,%d,%s)", hu, key_type, s, key.constData()));
  }
}

// Reads a block as 32 hex digits or as 16 raw bytes, depending on the chosen radio button. The
// data field changes only on success, but the call is logged either way.
void SingleStepPage::read_block() {
  read_fields();
  const int32_t h = demo_state().reader();
  const auto address = static_cast<uint8_t>(block_address());
  // Zero-filled, so the text ends properly even when a failed call writes nothing.
  char area[kLastDataByte] = {};
  if (hex_ascii_ == 0) {
    const int16_t status = rf_read_hex(h, address, area);
    const QString text = c_text(area, kLastDataByte);
    if (status == 0) {
      hex_text_ = text.left(32);
      show_fields();
    }
    log_call(status, QString::asprintf("rf_read_hex(0x%08X,0x%02X,", static_cast<uint32_t>(h), address) + text + ")");
    return;
  }
  const int16_t status = rf_read(h, address, reinterpret_cast<uint8_t*>(area));
  // The block has 16 bytes and no terminator, hence the limit. The text also ends at a zero byte
  // within the block, so text padded by write_block reads back without its padding.
  const QString text = c_text(area, 16);
  if (status == 0) {
    ascii_text_ = text;
    show_fields();
  }
  log_call(status, QString::asprintf("rf_read(0x%08X,0x%02X,", static_cast<uint32_t>(h), address) + text + ")");
}

// Writes the chosen data field to the block. Both branches reject an empty field and then ask
// refuse_unsafe_trailer, which has to come before the reader call because a bad trailer cannot be
// taken back.
void SingleStepPage::write_block() {
  read_fields();
  const int32_t h = demo_state().reader();
  const auto hu = static_cast<uint32_t>(h);
  const auto address = static_cast<uint8_t>(block_address());
  if (hex_ascii_ == 0) {
    if (hex_text_.isEmpty()) {
      warn(QStringLiteral("请输入32位16进制数"));
      return;
    }
    if (refuse_unsafe_trailer(hex_text_to_bytes(hex_text_, 16))) return;
    const QByteArray text = hex_text_.toLatin1();
    log_call(rf_write_hex(h, address, text.constData()),
             QString::asprintf("rf_write_hex(0x%08X,0x%02X,", hu, address) + hex_text_ + ")");
    return;
  }
  if (ascii_text_.isEmpty()) {
    warn(QStringLiteral("请输入数据"));
    return;
  }
  QByteArray data = ascii_text_.toLatin1().left(16);
  // rf_write is given a full block, so short text is filled with zero bytes: HELLO becomes 5
  // characters and 11 zeros. Longer text was cut to 16 in the line above.
  data.append(QByteArray(16 - data.size(), '\0'));
  if (refuse_unsafe_trailer(data)) return;
  log_call(rf_write(h, address, reinterpret_cast<const uint8_t*>(data.constData())),
           QString::asprintf("rf_write(0x%08X,0x%02X,", hu, address) + ascii_text_ + ")");
}

// Applies to the last block of a Classic sector, for example block 3 of sector 2, which is block
// 11 of the card. That block holds the keys and access bits, and wrong access bits can lock the
// sector for good. Data for other blocks and cards passes unchecked.
bool SingleStepPage::refuse_unsafe_trailer(const QByteArray& data) {
  if (!classic() || !is_trailer_block(static_cast<int>(block_address()))) return false;
  auto refusal = unsafe_access_bits(reinterpret_cast<const uint8_t*>(data.constData()));
  if (refusal) warn(*refusal);
  return refusal.has_value();
}

void SingleStepPage::halt() {
  const int32_t h = demo_state().reader();
  log_call(rf_halt(h), QString::asprintf("rf_halt(0x%08X)", static_cast<uint32_t>(h)));
}

// On a Classic card a restore loads a value block into the card's internal register and stores
// nothing yet; the transfer command then writes the register to a block. As both read the fields
// anew, restoring block 1, changing the field to 2 and transferring copies the value.
void SingleStepPage::restore() {
  read_fields();
  const int32_t h = demo_state().reader();
  const auto address = static_cast<uint8_t>(block_address());
  log_call(rf_restore(h, address), QString::asprintf("rf_restore(0x%08X,0x%02X)", static_cast<uint32_t>(h), address));
}

void SingleStepPage::transfer() {
  read_fields();
  const int32_t h = demo_state().reader();
  const auto address = static_cast<uint8_t>(block_address());
  log_call(rf_transfer(h, address), QString::asprintf("rf_transfer(0x%08X,0x%02X)", static_cast<uint32_t>(h), address));
}

// Checks the typed amount for the three value commands. The command only selects the message for
// an empty field. *number is written only when the result is true.
bool SingleStepPage::check_value(ValueCommand command, uint32_t* number) {
  const QString& t = value_text_;
  if (t.isEmpty()) {
    warn(command == ValueCommand::init        ? QStringLiteral("请输入初始值!")
         : command == ValueCommand::increment ? QStringLiteral("请输入加值!")
                                              : QStringLiteral("请输入减值!"));
    return false;
  }
  // On the text, before any conversion (Ultralight and Token hold no value).
  if (holds_values() && !value_text_ok(card_type_, t)) {
    prompter().message(this, QStringLiteral("输入值无效!"), operation_caption());
    return false;
  }
  *number = typed_value(t);
  return true;
}

// Classic cards take a 32-bit value at a block address. ML takes a 16-bit value without an
// address. For the other types the method ends without a call or a log row.
void SingleStepPage::init_value() {
  read_fields();
  uint32_t number = 0;
  if (!check_value(ValueCommand::init, &number)) return;
  const int32_t h = demo_state().reader();
  const auto hu = static_cast<uint32_t>(h);
  if (classic()) {
    const auto address = static_cast<uint8_t>(block_address());
    log_call(rf_initval(h, address, number), QString::asprintf("rf_initval(0x%08X,0x%02X,0x%08X)", hu, address, number));
  } else if (card_type_ == kCardML) {
    // Keeps the low 16 bits, so 70000 would turn into 4464; check_value has applied the ML rule to
    // the text before this point.
    const auto value = static_cast<uint16_t>(number);
    log_call(rf_initval_ml(h, value), QString::asprintf("rf_initval_ml(0x%08X,0x%04X)", hu, value));
  }
  // Ultralight and Token hold no value blocks: no call.
}

// Reads the present value before adding, so that a sum too large for the card is refused before
// any increment is sent.
void SingleStepPage::increment() {
  read_fields();
  uint32_t number = 0;
  if (!check_value(ValueCommand::increment, &number)) return;
  const int32_t h = demo_state().reader();
  const auto address = static_cast<uint8_t>(block_address());
  // A failed read leaves the current value at 0, so only the amount counts.
  uint64_t current = 0;
  if (classic()) {
    uint32_t v = 0;
    // This read is only for the check below and leaves no row in the log.
    if (rf_readval(h, address, &v) == 0) current = v;
  } else if (card_type_ == kCardML) {
    uint16_t v = 0;
    if (rf_readval_ml(h, &v) == 0) current = v;
  }
  if (holds_values() && !increment_fits(current, number, card_type_)) {
    prompter().message(this, QStringLiteral("输入值无效!"), operation_caption());
    return;
  }
  log_call(rf_increment(h, address, number),
           QString::asprintf("rf_increment(0x%08X,0x%02X,0x%08X)", static_cast<uint32_t>(h), address, number));
}

// Sends a 32-bit amount and a block address for Classic cards, but a 16-bit amount alone for ML.
void SingleStepPage::decrement() {
  read_fields();
  uint32_t number = 0;
  if (!check_value(ValueCommand::decrement, &number)) return;
  const int32_t h = demo_state().reader();
  const auto hu = static_cast<uint32_t>(h);
  const auto address = static_cast<uint8_t>(block_address());
  if (classic()) {
    uint32_t current = 0;
    rf_readval(h, address, &current);
    log_call(rf_decrement(h, address, number),
             QString::asprintf("rf_decrement(0x%08X,0x%02X,0x%08X)", hu, address, number));
  } else if (card_type_ == kCardML) {
    uint16_t current = 0;
    rf_readval_ml(h, &current);
    const auto value = static_cast<uint16_t>(number);
    log_call(rf_decrement_ml(h, value), QString::asprintf("rf_decrement_ml(0x%08X,0x%04X)", hu, value));
  }
  // Ultralight and Token hold no value blocks: no call.
}

// The value goes to the value field and not to the log; an error brings a warning and leaves the
// field as it was. Since increment and decrement take their amount from the same field, the value
// shown becomes their next amount unless it is changed.
void SingleStepPage::show_value() {
  read_fields();
  const int32_t h = demo_state().reader();
  uint32_t value = 0;
  int16_t status = 0;
  if (classic()) {
    status = rf_readval(h, static_cast<uint8_t>(block_address()), &value);
  } else if (card_type_ == kCardML) {
    uint16_t v = 0;
    status = rf_readval_ml(h, &v);
    value = v;
  } else {
    return;  // Ultralight and Token hold no value blocks
  }
  if (status != 0) {
    warn(QStringLiteral("读值操作错误!"));
    return;
  }
  value_text_ = QString::number(value);
  show_fields();
}

// Commands fetch their settings when they run, so a changed setting counts from the next button
// press.
void SingleStepPage::open_parameters() {
  CommandParamDialog dialog(window());
  dialog.exec();
}

}  // namespace kelvo::demo
