// SPDX-License-Identifier: MIT
#include "demo/pages/cpu_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QListWidget>
#include <QSignalBlocker>

#include <algorithm>
#include <array>
#include <cstring>

#include "kelvo_L.h"
#include "demo/pages/cpu_apdu.h"
#include "demo/shell/choices.h"
#include "demo/shell/controls.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/key_filter.h"
#include "demo/shell/page_host.h"
#include "demo/shell/prompter.h"
#include "demo/shell/settings.h"
#include "ui_cpu_page.h"

namespace kelvo::demo {
namespace {

using Control = CpuPage::Control;

// The position in this array is the card kind: it becomes the button's id in kind_group_ and the
// value held in sam_card_kind, so reordering the entries would change what a stored setting means.
constexpr Control kKindRadios[3] = {Control::sam_card, Control::contact_card, Control::contactless_card};
// Both chains run in typing order: advance_focus walks them forward and placed_text derives
// character offsets from the index. The ninth entry is the long continuation edit.
constexpr Control kKeyEdits[9] = {Control::key_0, Control::key_1, Control::key_2, Control::key_3, Control::key_4,
                                  Control::key_5, Control::key_6, Control::key_7, Control::key_8};
constexpr Control kDataEdits[9] = {Control::data_0, Control::data_1, Control::data_2, Control::data_3, Control::data_4,
                                   Control::data_5, Control::data_6, Control::data_7, Control::data_8};
// Buttons that one card kind enables and the others disable.
constexpr Control kContactButtons[2] = {Control::contact_reset, Control::contact_challenge};
constexpr Control kContactlessButtons[5] = {Control::find_card, Control::contactless_reset, Control::halt,
                                            Control::field_reset, Control::contactless_challenge};
// The last byte asks for eight bytes, so a successful answer is normally eight data bytes followed
// by the two status bytes.
constexpr uint8_t kGetChallenge[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
// Replies and answers to reset are at most 255 bytes; the reset buffer is
// pre-filled so that the answer's end can be found.
constexpr int kReplySize = 256;

QString qs(const std::string& s) { return QString::fromStdString(s); }

const char* log_kind_line(int kind) {
  switch (kind) {
    case 0: return "卡型：SAM卡";
    case 1: return "卡型：双界面卡(接触)";
    default: return "卡型：双界面卡(非接触)";
  }
}

// The texts of eight short edits at character positions 0, 4, ... 28 and
// of the continuation edit at 32, gaps left as zero characters; `length`
// receives the sum of the nine text lengths.
std::array<char, 65> placed_text(const CpuPage& page, const Control (&ids)[9], int* length) {
  // The ninth edit starts at 32 and holds up to 32 characters, so at most 64 are filled and the
  // 65th stays zero as the terminator.
  std::array<char, 65> text{};
  *length = 0;
  for (int i = 0; i < 9; ++i) {
    const QByteArray t = page.edit(ids[i])->text().toLatin1();
    // Longer text is cut to its room, so the copy cannot run into the next edit's place or past
    // the array. The same cut is applied to the length, so the two agree.
    const int room = i < 8 ? 4 : 32;
    std::memcpy(text.data() + 4 * i, t.constData(), std::min<int>(room, t.size()));
    *length += std::min<int>(room, t.size());
  }
  return text;
}

}  // namespace

// The session is created on the first call and outlives any single page, so a page that is closed
// and reopened goes on with the same block sequence and baud choice.
CpuSession& cpu_session() {
  static CpuSession session;
  return session;
}

// Initial values are set before the signals are connected, so restoring the card kind does not run
// choose_card_kind and write the setting back. Afterwards each button leads to one command, and
// the commands that send an APDU meet in exchange, which picks the reader call from the card kind.
CpuPage::CpuPage(PageHost& host, QWidget* parent)
    : QWidget(parent), host_(host), ui_(std::make_unique<Ui::CpuPage>()) {
  ui_->setupUi(this);
  kind_group_ = new QButtonGroup(this);
  for (int k = 0; k < 3; ++k) kind_group_->addButton(find_control<QAbstractButton>(this, kKindRadios[k]), k);

  for (const auto* chain : {&kKeyEdits, &kDataEdits}) {
    const QString part = chain == &kKeyEdits ? QStringLiteral("密钥") : QStringLiteral("数据");
    for (int k = 0; k < 9; ++k) {
      const Control id = (*chain)[k];
      QLineEdit* e = edit(id);
      e->setAccessibleName(QStringLiteral("%1 第%2段").arg(part).arg(k + 1));
      e->setValidator(new HexValidator(false, e));
      // textEdited fires for user input only, so text set by the program does not move the focus.
      connect(e, &QLineEdit::textEdited, this, [this, id] { advance_focus(id); });
    }
  }

  show_status(QString());
  show_card_number(QString());
  name_text_field(find_control<QComboBox>(this, Control::reset_baud));
  name_text_field(sam_slot());

  // The group has ids 0 to 2 only; button() returns null for any other id, which the next line
  // would dereference.
  const int kind = std::clamp(demo_state().sam_card_kind, 0, 2);
  kind_group_->button(kind)->setChecked(true);
  // Codes 1 to 5 map to combo indexes 0 to 4; contact_reset applies the reverse mapping.
  find_control<QComboBox>(this, Control::reset_baud)
      ->setCurrentIndex(std::clamp<int>(cpu_session().baud_code, 1, 5) - 1);
  sam_slot()->setCurrentIndex(0);
  multi_slot()->setChecked(false);
  apply_enabling();

  on_chosen(kind_group_, this, &CpuPage::choose_card_kind);
  connect(multi_slot(), &QCheckBox::toggled, this, &CpuPage::set_multi_slot);
  tab_to_checked_radios(this);
  connect(button(Control::contact_reset), &QPushButton::clicked, this, &CpuPage::contact_reset);
  connect(button(Control::contact_challenge), &QPushButton::clicked, this, &CpuPage::contact_get_challenge);
  connect(button(Control::find_card), &QPushButton::clicked, this, &CpuPage::find_card);
  connect(button(Control::contactless_reset), &QPushButton::clicked, this, &CpuPage::contactless_reset);
  connect(button(Control::halt), &QPushButton::clicked, this, &CpuPage::halt);
  connect(button(Control::field_reset), &QPushButton::clicked, this, &CpuPage::rf_field_reset);
  connect(button(Control::contactless_challenge), &QPushButton::clicked, this, &CpuPage::contactless_get_challenge);
  connect(button(Control::execute), &QPushButton::clicked, this, &CpuPage::execute);
  connect(edit(Control::command), &QLineEdit::returnPressed, this, &CpuPage::execute);
  connect(button(Control::encrypt), &QPushButton::clicked, this, &CpuPage::encrypt);
  connect(button(Control::decrypt), &QPushButton::clicked, this, &CpuPage::decrypt);
  connect(button(Control::clear), &QPushButton::clicked, this, [this] {
    edit(Control::command)->clear();
    list()->clear();
  });
  // Mouse events of an item view arrive at its viewport, not at the list widget itself, so the
  // double click has to be watched here.
  list()->viewport()->installEventFilter(this);
  // Esc anywhere in the page clears the command.
  installEventFilter(this);
  // This covers only the widgets that exist now, so a control created later would need its own
  // filter. Installing the same filter on the viewport a second time does not make it run twice.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

CpuPage::~CpuPage() = default;

QWidget* CpuPage::control(Control id) const { return find_control<QWidget>(this, id); }
QLineEdit* CpuPage::edit(Control id) const { return find_control<QLineEdit>(this, id); }
QPushButton* CpuPage::button(Control id) const { return find_control<QPushButton>(this, id); }
QListWidget* CpuPage::list() const { return find_control<QListWidget>(this, Control::answers); }
QString CpuPage::status_text() const { return edit(Control::status)->text(); }
QCheckBox* CpuPage::multi_slot() const { return find_control<QCheckBox>(this, Control::multi_slot); }
QComboBox* CpuPage::sam_slot() const { return find_control<QComboBox>(this, Control::sam_slot); }
QString CpuPage::card_number_text() const { return edit(Control::card_number)->text(); }

QStringList CpuPage::lines() const {
  QStringList out;
  for (int i = 0; i < list()->count(); ++i) out << list()->item(i)->text();
  return out;
}

bool CpuPage::eventFilter(QObject* watched, QEvent* event) {
  // (A drop-down's open list is a window of its own and keeps its Esc.)
  auto* target = qobject_cast<QWidget*>(watched);
  // The window comparison limits this to widgets in the page's own window. Returning true consumes
  // the key, so Esc does not travel on to a parent that might react to it.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && target &&
      target->window() == window()) {
    clear_command();
    return true;
  }
  if (watched == list()->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    list()->clear();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void CpuPage::clear_command() { edit(Control::command)->clear(); }

// Moves on once an edit holds four characters. An id belongs to one chain only, so typing in the
// last key edit does not jump to the data edits, and the last edit of either chain simply keeps
// the focus.
void CpuPage::advance_focus(Control id) {
  if (edit(id)->text().size() < 4) return;
  for (const auto* chain : {&kKeyEdits, &kDataEdits}) {
    const Control* at = std::find(std::begin(*chain), std::end(*chain), id);
    if (at == std::end(*chain)) continue;
    // The next edit that can take the focus (the key's tail is disabled).
    for (const Control* next = at + 1; next != std::end(*chain); ++next) {
      if (edit(*next)->isEnabled()) {
        edit(*next)->setFocus();
        return;
      }
    }
  }
}

// Derives the enabled states from the card kind and the multi-slot box, so it has to run after
// either changes. Kinds 0 and 1 share the contact buttons; the slot list needs both kind 0 and a
// checked box.
void CpuPage::apply_enabling() {
  const int kind = demo_state().sam_card_kind;
  for (Control id : kContactButtons) control(id)->setEnabled(kind != 2);
  for (Control id : kContactlessButtons) control(id)->setEnabled(kind == 2);
  multi_slot()->setEnabled(kind == 0);
  sam_slot()->setEnabled(kind == 0 && multi_slot()->isChecked());
}

// The shared state is updated first because apply_enabling reads the kind from there and not from
// the argument. Choosing the SAM kind always starts with multi-slot off, even if the box was
// checked before.
void CpuPage::choose_card_kind(int kind) {
  demo_state().sam_card_kind = kind;
  store_setting(QStringLiteral("SAM"), QStringLiteral("cardtype"), kind);
  check_quietly(kind_group_, kind);
  if (kind == 0) set_multi_slot(false);
  apply_enabling();
}

void CpuPage::set_multi_slot(bool on) {
  // Without the blocker, setChecked would emit toggled, which is connected to this same method,
  // and run it a second time.
  const QSignalBlocker quiet(multi_slot());
  multi_slot()->setChecked(on);
  apply_enabling();
}

// Adds first and trims afterwards, so a thirteenth line pushes out the oldest. takeItem hands
// ownership to the caller, hence the delete. Selecting the last row keeps the newest answer in
// view.
void CpuPage::add_line(const QString& line) {
  list()->addItem(line);
  while (list()->count() > kMaxLines) delete list()->takeItem(0);
  list()->setCurrentRow(list()->count() - 1);
}

void CpuPage::show_status(const QString& text) {
  show_value(edit(Control::status), text);
}

void CpuPage::show_card_number(const QString& text) {
  show_value(edit(Control::card_number), text);
}

// Resets the SAM or contact card and lists its answer. The sequence starts again at PCB 0 before
// the reader is called, so it is restarted even when the reset fails.
void CpuPage::contact_reset() {
  CpuSession& session = cpu_session();
  session.pcb = 0;
  // A combo box with no selection reports -1, which the clamp turns into index 0 and so code 1.
  session.baud_code =
      static_cast<uint8_t>(std::clamp(find_control<QComboBox>(this, Control::reset_baud)->currentIndex(), 0, 4) + 1);
  uint8_t buffer[kReplySize];
  // The fill has to precede the call: reset_answer_length finds the end of the answer by the 0xAA
  // bytes the reader left untouched.
  std::memset(buffer, 0xAA, sizeof buffer);
  const int32_t h = demo_state().reader();
  int16_t status;
  if (demo_state().sam_card_kind == 0) {
    status = multi_slot()->isChecked()
                 ? rf_sam_sel_rst(h, static_cast<uint8_t>(std::max(0, sam_slot()->currentIndex())), session.baud_code,
                                  buffer)
                 : rf_sam_rst(h, session.baud_code, buffer);
  } else {
    status = rf_cpu_rst(h, session.baud_code, buffer);
  }
  if (status != 0) {
    add_line(QString::asprintf("复位失败,错误代码:%d", status));
    return;
  }
  add_line(qs(reset_line({buffer, reset_answer_length(buffer)})));
}

// Frames the APDU for the current card kind, sends it and unpacks the reply. `answer` is assigned
// only when the status is 0; on failure it keeps what the caller passed in, so callers hand over
// an empty vector and test the status first.
int16_t CpuPage::exchange(std::span<const uint8_t> apdu, std::vector<uint8_t>& answer) {
  const int32_t h = demo_state().reader();
  uint8_t reply[kReplySize] = {};
  const int kind = demo_state().sam_card_kind;
  if (kind == 2) {
    const std::vector<uint8_t> block = contactless_block(apdu);
    const int16_t status = rf_pro_trn(h, block.data(), reply);
    // The length sits at index 3, after the three header bytes, and the data follows. The cap of
    // 252 keeps the copy inside the 256-byte reply even if the length byte says 255.
    if (status == 0) answer.assign(reply + 4, reply + 4 + std::min(reply[3], uint8_t{kReplySize - 4}));
    return status;
  }
  CpuSession& session = cpu_session();
  const std::vector<uint8_t> block = contact_block(session.pcb, apdu);
  int16_t status;
  // The kind is tested before the multi-slot box, because the box can stay checked, though
  // disabled, while a contact card is selected.
  if (kind == 1) status = rf_cpu_trn(h, block.data(), reply);
  else if (multi_slot()->isChecked())
    status = rf_sam_sel_trn(h, static_cast<uint8_t>(std::max(0, sam_slot()->currentIndex())), block.data(), reply);
  else status = rf_sam_trn(h, block.data(), reply);
  if (status == 0) {
    // The sequence advances only after a successful exchange: a reply PCB of 0x00 makes the next
    // block 0x40, and 0x40 leads back to 0x00. After a failure the next command goes out with the
    // same PCB.
    session.pcb = next_pcb(reply[1]);
    // The contact header has three bytes, so the length is at index 2 and up to 253 bytes fit
    // behind it. The trailing LRC is not part of the length and is left out of the answer.
    answer.assign(reply + 3, reply + 3 + std::min(reply[2], uint8_t{kReplySize - 3}));
  }
  return status;
}

void CpuPage::contact_get_challenge() {
  std::vector<uint8_t> answer;
  const int16_t status = exchange(kGetChallenge, answer);
  add_line(status != 0 ? QString::asprintf("失败,错误代码:%d", status) : qs(answer_line(answer)));
}

void CpuPage::contactless_get_challenge() {
  std::vector<uint8_t> answer;
  const int16_t status = exchange(kGetChallenge, answer);
  add_line(status != 0 ? QString::asprintf("执行失败,错误代码:%d", status) : qs(answer_line(answer)));
}

// Request, anticollision and select must run in this order, since each step needs the card state,
// and select also the serial number, that the step before it produced. The first failure ends the
// sequence with its own status text.
void CpuPage::find_card() {
  const int32_t h = demo_state().reader();
  // Cleared before the search, so a failed attempt does not leave the previous card's number on
  // display.
  show_card_number(QString());
  uint16_t tag_type = 0;
  if (rf_request(h, 1, &tag_type) != 0) return show_status(QStringLiteral("寻卡失败"));
  uint32_t serial = 0;
  if (rf_anticoll(h, 0, &serial) != 0) return show_status(QStringLiteral("防冲突失败"));
  // Shown before the select, so the number stays visible even when selecting fails. It is padded
  // to eight digits: 0x1A2B appears as 0x00001A2B.
  show_card_number(QString::asprintf("0x%08X", serial));
  uint8_t size = 0;
  show_status(rf_select(h, serial, &size) != 0 ? QStringLiteral("选卡失败") : QStringLiteral("寻卡成功"));
}

// Leaves the session's PCB and baud code alone, because contactless blocks carry neither. The
// result goes to both the status field and the list.
void CpuPage::contactless_reset() {
  uint8_t buffer[kReplySize];
  std::memset(buffer, 0xAA, sizeof buffer);
  const int16_t status = rf_pro_rst(demo_state().reader(), buffer);
  if (status != 0) {
    show_status(QStringLiteral("复位失败"));
    add_line(QString::asprintf("复位失败,错误代码:%d", status));
    return;
  }
  show_status(QStringLiteral("复位成功"));
  add_line(qs(reset_line({buffer, reset_answer_length(buffer)})));
}

void CpuPage::halt() {
  show_status(rf_pro_halt(demo_state().reader()) == 0 ? QStringLiteral("成功") : QStringLiteral("失败"));
}

void CpuPage::rf_field_reset() {
  show_status(rf_reset(demo_state().reader(), 5) == 0 ? QStringLiteral("成功") : QStringLiteral("失败"));
}

// Checks the log, then the typed command, and only then talks to the card. Each refusal shows a
// message and returns before the exchange, so neither the list nor the log gets an entry for it.
void CpuPage::execute() {
  // The log file first: one that cannot be opened cancels the command.
  // Append mode only ever adds at the end; earlier entries are never rewritten.
  QFile log;
  const bool logging = find_control<QCheckBox>(this, Control::write_log)->isChecked();
  if (logging) {
    const QDate day = today_();
    log.setFileName(QDir::current().filePath(qs(log_file_name(day.year(), day.month(), day.day()))));
    // Opening creates the day's file if it does not exist, even when the command is refused
    // further down. On those early returns the QFile destructor closes it.
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) {
      prompter().message(this, QStringLiteral("打开日志文件失败!"), application_title());
      return;
    }
  }

  const TypedApdu typed = parse_typed_apdu(edit(Control::command)->text().toStdString());
  switch (typed.error) {
    case TypedApduError::odd_length:
      return prompter().message(this, QStringLiteral("命令长度应为偶数"), application_title());
    case TypedApduError::empty:
      return prompter().message(this, QStringLiteral("请先输入命令"), application_title());
    case TypedApduError::too_long:
      return prompter().message(this, QStringLiteral("命令过长"), application_title());
    case TypedApduError::none: break;
  }

  std::vector<uint8_t> answer;
  const int16_t status = exchange(typed.bytes, answer);
  // The same text goes to the list and to the log, so a failed exchange is logged too, with its
  // error code in place of the answer.
  const QString line = status != 0 ? QString::asprintf("执行失败,错误代码:%d", status) : qs(answer_line(answer));
  add_line(line);

  if (logging) {
    // The request is logged as its digits in the case they were typed, without the separators that
    // the parser dropped.
    const QString entry = QString::fromUtf8(log_kind_line(demo_state().sam_card_kind)) + "\r\n" +
                          QStringLiteral("请求：") + qs(typed.digits) + "\r\n" + QStringLiteral("应答：") + line +
                          "\r\n\r\n";
    log.write(entry.toUtf8());
    log.close();
  }
}

void CpuPage::encrypt() { run_cipher(true); }
void CpuPage::decrypt() { run_cipher(false); }

// Collects key and data from their nine edits each, converts them to bytes and shows the result in
// hex. Up to 64 characters make 32 bytes, so the 40-byte buffers hold the longest input.
void CpuPage::run_cipher(bool encrypting) {
  int key_length = 0;
  const std::array<char, 65> key_text = placed_text(*this, kKeyEdits, &key_length);
  uint8_t key[40] = {};
  a_hex(key_text.data(), key, static_cast<int16_t>(key_length));

  int w = 0;
  const std::array<char, 65> data_text = placed_text(*this, kDataEdits, &w);
  // The cipher works on whole 8-byte blocks: W hex characters are W / 2 bytes.
  if (encrypting && w % 16 != 0) {
    prompter().message(this, QStringLiteral("加密数据的长度必须为8的倍数"), application_title());
    return;
  }
  uint8_t data[40] = {};
  a_hex(data_text.data(), data, static_cast<int16_t>(w));
  // 32 characters of data make n = 16, two cipher blocks. With encryption, 24 characters leave a
  // remainder of 8 and are refused above; empty data passes with n = 0 and shows an empty result.
  const uint16_t n = static_cast<uint16_t>(w / 2);
  uint8_t out[40] = {};
  if (encrypting) rf_encrypt(key, data, n, out);
  else rf_decrypt(key, data, n, out);
  edit(Control::result)->setText(qs(upper_hex({out, n})));
}

}  // namespace kelvo::demo
