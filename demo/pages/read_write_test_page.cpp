// SPDX-License-Identifier: MIT
#include "demo/pages/read_write_test_page.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>

#include "kelvo_L.h"
#include "demo/pages/card_access.h"
#include "demo/shell/choices.h"
#include "demo/shell/controls.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/hex_text.h"
#include "demo/shell/key_filter.h"
#include "demo/shell/prompter.h"
#include "demo/shell/up_down.h"
#include "ui_read_write_test_page.h"

namespace kelvo::demo {
namespace {

// Runs the repeated read or write test of one block. start_test checks the key, the block and the
// data, then starts the period timer; on_period has begin_cycle turn the fields into a list of
// closures, and on_step runs these one at a time through run_step. The two timers hand over to
// each other, so at most one of them is active. next_step_ holds the progress of the cycle, and
// setting it to the size of the list ends the cycle. Classic cards go on after a failed call and
// count it, while other cards stop at the first failure.
constexpr int kPeriodMs = 50;
// A list is trimmed when it already holds more than this before a row is added, so it settles at
// 51 rows: at 50 nothing is removed and the new row becomes the 51st.
constexpr int kMaxLines = 50;

bool classic_card(int card_type) { return card_type == kCardM1 || card_type == kCard4K; }

}  // namespace

ReadWriteTestPage::ReadWriteTestPage(int card_type, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::ReadWriteTestPage>()), card_type_(card_type) {
  ui_->setupUi(this);
  const DemoState& s = demo_state();

  mode_group_ = new QButtonGroup(this);
  // The ids 0 and 1 are the mode numbers that mode() and choose_mode() work with.
  mode_group_->addButton(find_control<QRadioButton>(this, Control::read_mode), 0);
  mode_group_->addButton(find_control<QRadioButton>(this, Control::write_mode), 1);
  find_control<QRadioButton>(this, Control::read_mode)->setChecked(true);

  // Every static text of the page: dark blue on a transparent background.
  setStyleSheet(QStringLiteral("QLabel { color: rgb(0, 0, 128); background: transparent; }"));
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  for (Control id : {Control::calls, Control::results, Control::data_list}) list(id)->setFont(fixed);

  QLineEdit* key = edit(Control::key);
  key->setMaxLength(12);
  key->setValidator(new HexValidator(false, key));
  key->setText(factory_key_text());
  // The typed key is used in auth_mode 1 alone, and page_card_steps adds no authentication for
  // Ultralight, so the field is disabled in the other cases.
  key->setEnabled(s.auth_mode == 1 && card_type_ != kCardUltralight);

  QLineEdit* data = edit(Control::data);
  // Two hex digits make a byte: 32 digits for the 16-byte block of a Classic card, 8 for the 4
  // bytes taken for the other cards.
  data->setMaxLength(classic_card(card_type_) ? 32 : 8);
  data->setValidator(new HexValidator(true, data));
  data->setEnabled(false);

  // Highest positions by card: M1 has sector 15 and block 3, 4K sector 39 and block 15, ML block
  // 11; other types keep sector 0 and block 15. On a 4K card blocks 4 to 15 exist from sector 32
  // on, which begin_cycle takes care of.
  int sector_high = 0, block_high = 15;
  if (card_type_ == kCardM1) sector_high = 15, block_high = 3;
  if (card_type_ == kCard4K) sector_high = 39;
  if (card_type_ == kCardML) block_high = 11;
  UpDownControl* sector = sector_control();
  UpDownControl* block = block_control();
  sector->set_buddy(edit(Control::sector));
  block->set_buddy(edit(Control::block));
  for (UpDownControl* u : {sector, block}) u->set_wrapping(true);
  sector->set_range(0, sector_high);
  block->set_range(0, block_high);
  sector->set_position(0);
  block->set_position(0);
  // The sector and block edits show the up-down positions; nothing is typed.
  edit(Control::sector)->setReadOnly(true);
  edit(Control::block)->setReadOnly(true);
  const bool sectors = classic_card(card_type_);
  edit(Control::sector)->setEnabled(sectors);
  sector->setEnabled(sectors);

  auto* filter = new KeyFilter(this);
  filter->set_extra_drop(
      [this](QObject* target) { return target == edit(Control::sector) || target == edit(Control::block); });

  timer_.setInterval(kPeriodMs);
  connect(&timer_, &QTimer::timeout, this, &ReadWriteTestPage::on_period);
  // A timer of interval 0 fires each time the event loop has worked through its pending events, so
  // clicks are handled between two steps.
  step_timer_.setInterval(0);
  connect(&step_timer_, &QTimer::timeout, this, &ReadWriteTestPage::on_step);
  // Connected after read mode was checked above, so setting up the page does not run choose_mode.
  on_chosen(mode_group_, this, &ReadWriteTestPage::choose_mode);
  tab_to_checked_radios(this);
  connect(find_control<QPushButton>(this, Control::start), &QPushButton::clicked, this, &ReadWriteTestPage::start_test);
  connect(find_control<QPushButton>(this, Control::stop), &QPushButton::clicked, this, &ReadWriteTestPage::stop_test);
}

// Members are destroyed in reverse order, steps_ ahead of the timers, so both timers are stopped
// first.
ReadWriteTestPage::~ReadWriteTestPage() {
  timer_.stop();
  step_timer_.stop();
}

QWidget* ReadWriteTestPage::control(Control id) const { return find_control<QWidget>(this, id); }
QLineEdit* ReadWriteTestPage::edit(Control id) const { return find_control<QLineEdit>(this, id); }
QListWidget* ReadWriteTestPage::list(Control id) const { return find_control<QListWidget>(this, id); }
UpDownControl* ReadWriteTestPage::sector_control() const {
  return find_control<UpDownControl>(this, Control::sector_arrows);
}
UpDownControl* ReadWriteTestPage::block_control() const {
  return find_control<UpDownControl>(this, Control::block_arrows);
}

// checkedId() is -1 when no button is checked; whatever is not 1 counts as read mode, the one that
// leaves the card unchanged.
int ReadWriteTestPage::mode() const { return mode_group_->checkedId() == 1 ? 1 : 0; }

// last_mode_ is the mode of the latest start or cycle, so choosing the same mode again leaves a
// running test alone.
void ReadWriteTestPage::choose_mode(int m) {
  check_quietly(mode_group_, m);
  edit(Control::data)->setEnabled(m == 1);
  // Switching away from the mode of the running test stops it.
  if (m != last_mode_) {
    // The test may be waiting in timer_ or be inside a cycle; end_cycle covers the second case, so
    // both calls are needed.
    timer_.stop();
    end_cycle();
  }
}

// Reading is allowed everywhere. For writing, the refused blocks are block 3 on M1, the last block
// of the sector on 4K (15 where the sector has 16 blocks) and blocks 6 to 9 on ML; other types
// have none. start_test asks before the timer starts, and begin_cycle asks again because the
// positions can change while the test runs.
bool ReadWriteTestPage::refuse_control_block(int sector, int block) {
  if (mode() != 1) return false;
  bool control_block = false;
  if (card_type_ == kCardM1) control_block = block == 3;
  if (card_type_ == kCard4K) control_block = block == block_count(sector) - 1;
  if (card_type_ == kCardML) control_block = block >= 6 && block <= 9;
  if (control_block)
    prompter().message(this, QStringLiteral("往控制块中写入数据,可能会造成卡的损坏!"), application_title());
  return control_block;
}

void ReadWriteTestPage::start_test() {
  end_cycle();
  // Cleared ahead of the checks, so the old counts are gone even when the start is refused below.
  counters_.fill(0);
  last_mode_ = mode();
  // The field takes at most 12 characters, so this catches a key that is too short.
  if (demo_state().auth_mode == 1 && edit(Control::key)->text().size() != 12) {
    prompter().message(this, QStringLiteral("使用认证时指定密码认证方式，请输入12位十六进制密码!"),
                       application_title());
    return;
  }
  if (refuse_control_block(sector_control()->position(), block_control()->position())) return;
  if (mode() == 1) {
    const int length = classic_card(card_type_) ? 32 : 8;
    if (edit(Control::data)->text().size() != length) {
      prompter().message(this, QStringLiteral("必须输入%1个字符!").arg(length), operation_caption());
      return;
    }
  }
  // The first cycle begins one period from now, not inside the click.
  timer_.start(kPeriodMs);
}

// Both timers are stopped before the message opens: a dialog that runs its own event loop would
// otherwise let them fire behind it.
void ReadWriteTestPage::stop_test() {
  timer_.stop();
  end_cycle();
  prompter().message(this, counter_message(), application_title());
}

// Each arg() fills the lowest numbered marker still left, so the calls must stay in the order of
// the markers. Failed writes are not in this text; counter(kWrite) returns them.
QString ReadWriteTestPage::counter_message() const {
  // Three lines; a line break of this platform between them.
  return QStringLiteral("err_m1_halt=%1      err_m1_request=%2\nerr_m1_anticoll=%3  err_m1_select=%4\n"
                        "err_m1_authen=%5    err_m1_read=%6")
      .arg(counters_[kHalt])
      .arg(counters_[kRequest])
      .arg(counters_[kAnticoll])
      .arg(counters_[kSelect])
      .arg(counters_[kAuthen])
      .arg(counters_[kRead]);
}

// Mode, positions, key and data are taken afresh for each cycle, so a change made during the test
// takes effect with the next cycle.
bool ReadWriteTestPage::begin_cycle() {
  last_mode_ = mode();
  const int sector = sector_control()->position();
  int block = block_control()->position();
  // Sectors 0 to 31 of a 4K card have four blocks, though the up-down goes to 15. Sector 5 with
  // block 9 becomes block 0, and the control shows it. This comes before the control block check
  // so that the check sees the block really used.
  if (card_type_ == kCard4K && sector < 32 && block > 3) {
    block = 0;
    block_control()->set_position(0);
  }
  if (refuse_control_block(sector, block)) return false;
  // The old closures are freed here and not in end_cycle, which may be called while one of them is
  // running.
  steps_.clear();
  next_step_ = 0;
  if (classic_card(card_type_))
    classic_steps(sector, block);
  else
    page_card_steps(block);
  return true;
}

// The index moves on before the closure runs, so an end_cycle() inside the call is not undone
// afterwards. A false result jumps to the end: with six steps, a failed rf_select at index 3 sets
// next_step_ to 6, and authentication and read are skipped. On an empty or finished list nothing
// is called.
bool ReadWriteTestPage::run_step() {
  if (next_step_ < steps_.size() && !steps_[next_step_++]()) next_step_ = steps_.size();
  return next_step_ < steps_.size();
}

void ReadWriteTestPage::end_cycle() {
  step_timer_.stop();
  // Not cleared: this may run from inside a step.
  next_step_ = steps_.size();
}

// Runs the steps in a plain loop without going back to the event loop. If begin_cycle refuses, the
// timer stays stopped and the test is over.
void ReadWriteTestPage::run_cycle() {
  timer_.stop();  // cycles never overlap
  end_cycle();
  if (!begin_cycle()) return;
  while (run_step()) {
  }
  timer_.start(kPeriodMs);
}

// The period timer rests while a cycle runs, so the 50 ms lie between the end of one cycle and the
// start of the next, however slow the reader is. A refused cycle starts neither timer, which ends
// the test.
void ReadWriteTestPage::on_period() {
  timer_.stop();
  if (begin_cycle()) step_timer_.start();
}

void ReadWriteTestPage::on_step() {
  // A stop pressed during the call has stopped the step timer: the test
  // stays stopped.
  if (!run_step() && step_timer_.isActive()) {
    step_timer_.stop();
    timer_.start(kPeriodMs);
  }
}

// Adds a row to both lists and removes from both together, so a call and its result keep the same
// row index. The return value, true for status 0, is what the steps pass on as success.
bool ReadWriteTestPage::log_call(const char* name, int16_t result) {
  QListWidget* calls = list(Control::calls);
  QListWidget* results = list(Control::results);
  // line_ is shared with log_data, so the numbers give the order across the lists: a first Classic
  // read logs its calls as 0 to 5 and its data as 6, and the next cycle begins at 7. A new start
  // does not reset it.
  const QString number = QString::asprintf("%4d        ", line_++);
  if (calls->count() > kMaxLines) {
    // takeItem() hands the item over to the caller, so it has to be deleted here.
    delete calls->takeItem(0);
    delete results->takeItem(0);
  }
  calls->addItem(number + QLatin1String(name));
  results->addItem(result == 0 ? QStringLiteral("OK!") : QStringLiteral("Error!"));
  calls->setCurrentRow(calls->count() - 1);
  results->setCurrentRow(results->count() - 1);
  return result == 0;
}

void ReadWriteTestPage::log_data(const QString& hex) {
  QListWidget* data = list(Control::data_list);
  const QString number = QString::asprintf("%4d        ", line_++);
  if (data->count() > kMaxLines) delete data->takeItem(0);
  data->addItem(number + hex);
  data->setCurrentRow(data->count() - 1);
}

namespace {

// What one call of a cycle hands to the next.
struct CycleCard {
  uint16_t tag_type = 0;
  // Written by the rf_anticoll step and read by the rf_select step after it.
  uint32_t serial = 0;
  uint8_t size = 0;
};

int32_t reader() { return demo_state().reader(); }

}  // namespace

// Queues the calls for a Classic card. Sector, block, key and data are captured by value here, so
// edits made while the cycle runs cannot mix into it.
void ReadWriteTestPage::classic_steps(int sector, int block) {
  const DemoState& s = demo_state();
  const int absolute = absolute_block(sector, block);
  // The steps run after this method has returned, so what they exchange lives on the heap; it is
  // freed with the last closure that holds it.
  auto card = std::make_shared<CycleCard>();
  // Every call runs and its failure is counted, whatever came before.
  auto add = [this](Counter c, std::function<bool()> call) {
    // The wrapper returns true even for a failed call, so run_step goes on to the next one and a
    // cycle can raise several counters.
    steps_.push_back([this, c, call] {
      if (!call()) ++counters_[c];
      return true;
    });
  };
  add(kHalt, [this] { return log_call("rf_halt", rf_halt(reader())); });
  add(kRequest, [this, card] { return log_call("rf_request", rf_request(reader(), 1, &card->tag_type)); });
  add(kAnticoll, [this, card] { return log_call("rf_anticoll", rf_anticoll(reader(), 0, &card->serial)); });
  add(kSelect, [this, card] { return log_call("rf_select", rf_select(reader(), card->serial, &card->size)); });
  const uint8_t key_type = s.key_type;
  if (s.auth_mode == 0) {
    // The stored key is chosen by sector % 16, so sector 35 uses the key of sector 3, while the
    // block itself is addressed by its absolute number.
    if (card_type_ == kCard4K)
      add(kAuthen, [this, key_type, sector, absolute] {
        return log_call("rf_authentication_2", rf_authentication_2(reader(), key_type, static_cast<uint8_t>(sector % 16),
                                                                   static_cast<uint8_t>(absolute)));
      });
    else
      add(kAuthen, [this, key_type, sector] {
        return log_call("rf_authentication", rf_authentication(reader(), key_type, static_cast<uint8_t>(sector)));
      });
  } else {
    // The 12 digits make 6 bytes. The array is copied into the closure, so the key outlives this
    // method.
    std::array<uint8_t, 7> key{};
    a_hex(edit(Control::key)->text().toLatin1().constData(), key.data(), 12);
    // On M1 the first block stands for its sector, so sector 2 authenticates with block 8.
    const int auth_block = card_type_ == kCard4K ? absolute : 4 * sector;
    add(kAuthen, [this, key_type, auth_block, key] {
      return log_call("rf_authentication_key",
                      rf_authentication_key(reader(), key_type, static_cast<uint8_t>(auth_block), key.data()));
    });
  }
  if (mode() == 0) {
    add(kRead, [this, absolute] {
      uint8_t data[16] = {};
      const bool ok = log_call("rf_read", rf_read(reader(), static_cast<uint8_t>(absolute), data));
      if (ok) log_data(bytes_to_hex_text(QByteArray(reinterpret_cast<const char*>(data), 16)));
      return ok;
    });
  } else {
    const QString text = edit(Control::data)->text();
    add(kWrite, [this, absolute, text] {
      const QByteArray data = hex_text_to_bytes(text, 16);
      const bool ok = log_call("rf_write", rf_write(reader(), static_cast<uint8_t>(absolute),
                                                     reinterpret_cast<const uint8_t*>(data.constData())));
      // Listed whether the write succeeded or not; the result row just before it tells which.
      log_data(text);
      return ok;
    });
  }
}

// Queues the calls for the cards without sectors. The closures return the result of log_call
// directly, with no counting wrapper, so counters_ stays at zero for these cards.
void ReadWriteTestPage::page_card_steps(int block) {
  const DemoState& s = demo_state();
  auto card = std::make_shared<CycleCard>();
  // The first failure ends the cycle.
  steps_.push_back([this] { return log_call("rf_halt", rf_halt(reader())); });
  steps_.push_back([this, card] { return log_call("rf_request", rf_request(reader(), 1, &card->tag_type)); });
  steps_.push_back([this, card] { return log_call("rf_anticoll", rf_anticoll(reader(), 0, &card->serial)); });
  steps_.push_back([this, card] { return log_call("rf_select", rf_select(reader(), card->serial, &card->size)); });
  const uint8_t key_type = s.key_type;
  if (card_type_ != kCardUltralight) {
    if (s.auth_mode == 0) {
      steps_.push_back(
          [this, key_type] { return log_call("rf_authentication", rf_authentication(reader(), key_type, 0)); });
    } else {
      std::array<uint8_t, 7> key{};
      a_hex(edit(Control::key)->text().toLatin1().constData(), key.data(), 12);
      steps_.push_back([this, key_type, key] {
        return log_call("rf_authentication_key", rf_authentication_key(reader(), key_type, 0, key.data()));
      });
    }
  }
  if (mode() == 0) {
    steps_.push_back([this, block] {
      uint8_t data[16] = {};
      const bool ok = log_call("rf_read", rf_read(reader(), static_cast<uint8_t>(block), data));
      if (ok) log_data(bytes_to_hex_text(QByteArray(reinterpret_cast<const char*>(data), 16)));
      return ok;
    });
    return;
  }
  // Ultralight writes are preceded by a read of page 0; if that read fails, the cycle ends before
  // the write.
  if (card_type_ == kCardUltralight)
    steps_.push_back([this] {
      uint8_t data[16] = {};
      return log_call("rf_read", rf_read(reader(), 0, data));
    });
  const QString text = edit(Control::data)->text();
  steps_.push_back([this, block, text] {
    const QByteArray first = hex_text_to_bytes(text, 4);
    uint8_t out[16] = {};
    // The four bytes are placed twice and the rest stays zero: A1B2C3D4 gives A1 B2 C3 D4 A1 B2 C3
    // D4, then eight zero bytes.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(first[i % 4]);
    const bool ok = log_call("rf_write", rf_write(reader(), static_cast<uint8_t>(block), out));
    if (ok) log_data(text);
    return ok;
  });
}

void ReadWriteTestPage::paintEvent(QPaintEvent* e) {
  QWidget::paintEvent(e);
  // The divider between the controls and the lists.
  const QColor colours[6] = {QColor(192, 192, 192), Qt::white, Qt::white, QColor(192, 192, 192),
                             QColor(121, 121, 121), Qt::black};
  QPainter p(this);
  // The divider widget of the form only gives the position; the six lines, one pixel wide each,
  // cover x to x + 5.
  const int x = ui_->divider->geometry().x();
  for (int i = 0; i < 6; ++i) {
    p.setPen(colours[i]);
    p.drawLine(x + i, 0, x + i, height() - 1);
  }
}

}  // namespace kelvo::demo
