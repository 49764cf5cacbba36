// SPDX-License-Identifier: MIT
#include "demo/pages/data_page.h"

#include <QFontDatabase>

#include "kelvo_L.h"
#include "demo/pages/card_access.h"
#include "demo/pages/other_sectors_dialog.h"
#include "demo/shell/controls.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/hex_text.h"
#include "demo/shell/key_files.h"
#include "demo/shell/key_filter.h"
#include "demo/shell/page_host.h"
#include "demo/shell/prompter.h"
#include "ui_data_page.h"

namespace kelvo::demo {
namespace {

using Control = DataPage::Control;

// Four sector slots of six fields each. An edit's index k splits into slot k / 6 and field k % 6,
// so 13 is slot 2, field 1.
constexpr int kEditCount = 24;

}  // namespace

// The page shows one group of four sectors at a time. Choosing a group reads it from the card,
// edits set flags through mark_edit, and write_group sends only the flagged blocks. Flags are kept
// per block, because one trailer block is spread over three of the fields.
DataPage::DataPage(PageHost& host, int card_type, QWidget* parent)
    : QWidget(parent), host_(host), ui_(std::make_unique<Ui::DataPage>()), card_type_(card_type) {
  ui_->setupUi(this);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  for (int k = 0; k < kEditCount; ++k) {
    QLineEdit* e = slot_edit(k / 6, k % 6);
    e->setFont(fixed);
    e->setValidator(new HexValidator(true, e));
    // textChanged also fires when the program fills or clears an edit, so code that does so has to
    // call clear_flags afterwards.
    connect(e, &QLineEdit::textChanged, this, [this, k] { mark_edit(k); });
  }
  for (int g = 0; g < 4; ++g)
    connect(button(nth(Control::read_0_3, g)), &QPushButton::clicked, this, [this, g] { select_group(g); });
  connect(button(Control::read_other), &QPushButton::clicked, this, &DataPage::open_other_sectors);
  connect(button(Control::write), &QPushButton::clicked, this, &DataPage::write_group);
  new KeyFilter(this);

  // The page starts on group 0, whose first field is block 0 of sector 0; write_group never writes
  // that block.
  edit(Control::slot0_block0)->setEnabled(false);
  name_edits();
  button(Control::read_other)->setEnabled(card_type_ == kCard4K);
}

DataPage::~DataPage() = default;

QLineEdit* DataPage::edit(Control id) const { return find_control<QLineEdit>(this, id); }

QGroupBox* DataPage::sector_box(int slot) const {
  return find_control<QGroupBox>(this, nth(Control::slot_box_0, slot));
}

QPushButton* DataPage::button(Control id) const { return find_control<QPushButton>(this, id); }

// Counts on from slot0_block0, so the slot edits' Control values must stay consecutive, slot by
// slot and in field order.
QLineEdit* DataPage::slot_edit(int slot, int field) const { return edit(nth(Control::slot0_block0, 6 * slot + field)); }

void DataPage::tell(const QString& text) { prompter().message(this, text, operation_caption()); }

void DataPage::clear_flags() {
  modified_.fill(false);
  key_a_changed_.fill(false);
  key_b_changed_.fill(false);
}

// The names contain the real sector number, so they have to be set again whenever group_ changes.
void DataPage::name_edits() {
  static const char16_t* const kFields[6] = {u"块0", u"块1", u"块2", u"密码A", u"控制位", u"密码B"};
  for (int k = 0; k < kEditCount; ++k) {
    const int sector = 4 * group_ + k / 6;
    slot_edit(k / 6, k % 6)->setAccessibleName(QStringLiteral("第%1扇区 %2").arg(sector).arg(QString::fromUtf16(kFields[k % 6])));
  }
}

// Fields 0 to 2 are data blocks with a flag each; fields 3 to 5 all mark the trailer. For k = 17,
// slot 2 and field 5, this sets key_b_changed_[2] and modified_[11]. The key flags tell
// write_group whether the user typed the key or it came from the card.
void DataPage::mark_edit(int k) {
  const int q = k / 6, f = k % 6;
  if (f < 3) {
    modified_[4 * q + f] = true;
    return;
  }
  if (f == 3) key_a_changed_[q] = true;
  if (f == 5) key_b_changed_[q] = true;
  modified_[4 * q + 3] = true;
}

// Choosing the current group again reads it afresh and discards unsaved edits; a new group also
// changes titles, names and the block 0 lock.
void DataPage::select_group(int g) {
  if (g != group_) {
    group_ = g;
    for (int slot = 0; slot < 4; ++slot) sector_box(slot)->setTitle(QString::asprintf("第%2d扇区", 4 * g + slot));
    name_edits();
    edit(Control::slot0_block0)->setEnabled(g != 0);
    // Blanks the old group's data first, so a read that stops early cannot leave it under the new
    // sector titles.
    for (int k = 0; k < kEditCount; ++k) slot_edit(k / 6, k % 6)->clear();
  }
  // The clears above have just marked the blocks as modified, and read_group may return before its
  // own clear_flags.
  clear_flags();
  read_group();
}

// Opens one sector with the configured key type. A cancelled prompt returns 0, the same as
// success, so callers must test `cancelled` along with the status.
int16_t DataPage::authenticate(int sector, bool* cancelled) {
  DemoState& s = demo_state();
  *cancelled = false;
  if (s.auth_mode == 0) return rf_authentication(s.reader(), s.key_type, static_cast<uint8_t>(sector));
  if (!prompter().ask_key(this)) {
    *cancelled = true;
    return 0;
  }
  // This call takes a block number where the one above takes a sector number: sector 5 is passed
  // as 20, its first block.
  return rf_authentication_key(s.reader(), s.key_type, static_cast<uint8_t>(4 * sector), s.entered_key.data());
}

void DataPage::link_failed() {
  tell(link_failure_text());
  host_.set_status_text(link_failure_text());
}

// Gathers all four sectors before touching the edits. A cancelled prompt, failed selection or lost
// link returns early and leaves fields and flags as they were; a sector that merely fails is
// skipped and the others are still read.
void DataPage::read_group() {
  const DemoState& st = demo_state();
  const int32_t handle = st.reader();
  std::array<QString, 16> texts;
  std::array<bool, 4> shown{};  // key B, per slot
  bool error = false;
  for (int s = 4 * group_; s < 4 * group_ + 4; ++s) {
    // Selecting again for each sector lets the loop go on after a failed authentication or read.
    if (auto failure = select_card(handle)) {
      tell(failure->message);
      if (is_link_failure(failure->status)) host_.set_status_text(link_failure_text());
      return;
    }
    bool cancelled = false;
    const int16_t auth = authenticate(s, &cancelled);
    if (is_link_failure(auth)) return link_failed();
    if (cancelled || auth != 0) {
      rf_beep(handle, 10);
      tell(QString::asprintf("第%d扇区密码验证出错!", s));
      if (cancelled) return;
      error = true;
      continue;
    }
    for (int b = 0; b < 4; ++b) {
      uint8_t data[16] = {};
      const int16_t st_read = rf_read(handle, static_cast<uint8_t>(4 * s + b), data);
      if (is_link_failure(st_read)) return link_failed();
      if (st_read != 0) {
        rf_beep(handle, 10);
        error = true;
        // The remaining blocks of this sector stay empty in `texts`, so their fields come out
        // blank, while blocks already read are shown.
        break;
      }
      // Card blocks count over the whole card, texts within the group: block 2 of sector 6 is card
      // block 26 and goes to texts[10].
      texts[4 * (s % 4) + b] = bytes_to_hex_text(QByteArray(reinterpret_cast<const char*>(data), 16));
      if (b == 3) shown[s % 4] = key_b_shown(data, st.key_type);
    }
  }
  host_.set_status_text(error ? QStringLiteral("部分扇区不能读取!") : QStringLiteral("读数据成功!"));
  for (int q = 0; q < 4; ++q) {
    for (int b = 0; b < 3; ++b) slot_edit(q, b)->setText(texts[4 * q + b]);
    const QString& trailer = texts[4 * q + 3];
    // The trailer's 32 hex digits split into key A (6 bytes), access bits (4 bytes) and key B (6
    // bytes). For a sector that was not read, mid() of an empty string gives empty fields.
    slot_edit(q, 3)->setText(trailer.mid(0, 12));
    slot_edit(q, 4)->setText(trailer.mid(12, 8));
    slot_edit(q, 5)->setText(trailer.mid(20, 12));
  }
  key_b_shown_ = shown;
  // Must follow the setText calls, which mark the blocks as modified.
  clear_flags();
}

// Returns the reason why slot q's trailer must not be written, or nullopt. Lengths are checked
// first, because the conversion and the access bit check need all 16 bytes.
std::optional<QString> DataPage::trailer_refusal(int q) const {
  const int sector = 4 * group_ + q;
  const struct {
    int field, chars;
  } fields[] = {{3, 12}, {4, 8}, {5, 12}};
  for (const auto& f : fields)
    if (slot_edit(q, f.field)->text().size() != f.chars)
      return QString::asprintf("第%d扇区的第三块: 密码A和密码B必须输入12个字符, 控制位必须输入8个字符!", sector);
  const QByteArray trailer = hex_text_to_bytes(trailer_text(q), 16);
  if (auto refusal = unsafe_access_bits(reinterpret_cast<const uint8_t*>(trailer.constData())))
    return QString::asprintf("第%d扇区: ", sector) + *refusal;
  // A key B the card did not reveal appears as zeros, and writing those back would replace the
  // real key. It therefore has to be typed, even when only another trailer field was edited.
  if (!key_b_shown_[q] && !key_b_changed_[q])
    return QString::asprintf("第%d扇区的密码B没有被卡读出(显示的是0), 请输入当前的密码B!", sector);
  return std::nullopt;
}

QString DataPage::trailer_text(int q) const {
  return slot_edit(q, 3)->text() + slot_edit(q, 4)->text() + slot_edit(q, 5)->text();
}

void DataPage::write_group() {
  // A trailer goes out whole and safe or not at all: full-length fields,
  // access bits that check, a key B that the card showed or the user
  // typed, and a stored key A of twelve hex digits. Refused before any
  // card traffic, flags kept.
  const DemoState& st = demo_state();
  std::array<std::array<uint8_t, 6>, 4> stored_a{};
  QStringList losses;
  bool trailers = false;
  for (int q = 0; q < 4; ++q) {
    if (!modified_[4 * q + 3]) continue;
    trailers = true;
    const int s = 4 * group_ + q;
    std::optional<QString> refusal = trailer_refusal(q);
    // An unedited key A field holds only what the card returned, so the key to write must come
    // from the stored keys. Finding it now means a missing key refuses the write before any block
    // has changed.
    if (!refusal && !key_a_changed_[q]) {
      const StoredKey stored = stored_key_a(s, st.key_type);
      if (stored.key) stored_a[q] = *stored.key;
      else refusal = stored.refusal;
    }
    if (refusal) {
      tell(*refusal);
      host_.set_status_text(QStringLiteral("写数据出错!"));
      return;
    }
    const QByteArray trailer = hex_text_to_bytes(trailer_text(q), 16);
    const QStringList lost = lasting_losses(reinterpret_cast<const uint8_t*>(trailer.constData()), 4);
    if (!lost.isEmpty()) losses << QString::asprintf("第%d扇区: ", s) + lost.join(QStringLiteral("、"));
  }
  // Asked once for all flagged trailers. If any of them has lasting losses, the default answer
  // becomes no, so a quick Enter does not confirm it.
  if (trailers && !prompter().question(this, trailer_question(losses), application_title(), MessageIcon::none,
                                       losses.isEmpty() ? DefaultAnswer::yes : DefaultAnswer::no)) {
    // Declining drops the marks of the data blocks as well, so a later write sends nothing until a
    // field is edited or marked again.
    modified_.fill(false);
    return;
  }

  // Converted once up front; the key B check and the write loop below both work from these same
  // bytes.
  std::array<QByteArray, 16> blocks;
  for (int q = 0; q < 4; ++q) {
    for (int b = 0; b < 3; ++b) blocks[4 * q + b] = hex_text_to_bytes(slot_edit(q, b)->text(), 16);
    blocks[4 * q + 3] = hex_text_to_bytes(trailer_text(q), 16);
  }

  const int32_t handle = st.reader();
  const QString write_error = QStringLiteral("写数据出错!");
  // Stops the whole write: the status bar says why; unwritten flags stay.
  auto stop = [&](int16_t status) { host_.report(status, write_error); };
  if (auto failure = select_card(handle)) {
    tell(failure->message);
    return stop(failure->status);
  }
  // Saves a second select for whichever loop first reaches a sector; after that, each sector
  // begins with its own.
  bool fresh = true;  // the card was just selected and nothing else done
  // A key B that the card did not show is the one the user typed: it must
  // open the sector before it is written back.
  for (int q = 0; q < 4; ++q) {
    if (!modified_[4 * q + 3] || key_b_shown_[q]) continue;
    const int s = 4 * group_ + q;
    if (!fresh) {
      if (auto failure = select_card(handle)) {
        tell(failure->message);
        return stop(failure->status);
      }
    }
    fresh = false;
    // Key B starts at byte 10 of the trailer, after six bytes of key A and four of access bits.
    // All such keys are tried before the first write, so one wrong key stops the whole operation
    // with the card unchanged.
    const int16_t auth = rf_authentication_key(handle, 4, static_cast<uint8_t>(4 * s),
                                               reinterpret_cast<const uint8_t*>(blocks[4 * q + 3].constData()) + 10);
    if (is_link_failure(auth)) return link_failed();
    if (auth != 0) {
      rf_halt(handle);
      rf_beep(handle, 10);
      tell(QString::asprintf("第%d扇区输入的密码B不正确(不能通过验证),没有写入!", s));
      return stop(0);
    }
  }
  bool error = false, written = false;
  for (int s = 4 * group_; s < 4 * group_ + 4; ++s) {
    const int q = s % 4;
    // Block 0 of sector 0 is left out whatever its flag says, so a flag on it alone does not cause
    // that sector to be authenticated.
    auto pending = [&](int b) { return modified_[4 * q + b] && !(s == 0 && b == 0); };
    if (!pending(0) && !pending(1) && !pending(2) && !pending(3)) continue;
    // Each sector on a freshly selected card, so a failure in one sector
    // does not spoil the next.
    if (!fresh) {
      if (auto failure = select_card(handle)) {
        tell(failure->message);
        return stop(failure->status);
      }
    }
    fresh = false;
    bool cancelled = false;
    const int16_t auth = authenticate(s, &cancelled);
    if (is_link_failure(auth)) return link_failed();
    if (cancelled || auth != 0) {
      rf_beep(handle, 10);
      host_.set_status_text(write_error);
      tell(QString::asprintf("第%d扇区密码验证出错!", s));
      if (cancelled) return;
      error = true;
      continue;  // next sector
    }
    // Ascending order puts the trailer last, so new keys and access bits take effect only after
    // the sector's data blocks are written. A failed block ends the sector before its trailer is
    // reached.
    for (int b = 0; b < 4; ++b) {
      if (!pending(b)) continue;
      // Works on a copy, so putting the stored key A into bytes 0 to 5 leaves `blocks` as it was
      // typed.
      QByteArray data = blocks[4 * q + b];
      if (b == 3 && !key_a_changed_[q])
        std::copy(stored_a[q].begin(), stored_a[q].end(), data.begin());
      const int16_t w = rf_write(handle, static_cast<uint8_t>(4 * s + b), reinterpret_cast<const uint8_t*>(data.constData()));
      if (is_link_failure(w)) return link_failed();
      if (w != 0) {
        rf_beep(handle, 10);
        host_.set_status_text(write_error);
        tell(QString::asprintf("在写第%d扇区时出错!", s));
        error = true;
        break;  // next sector
      }
      // Written: this block is no longer pending (a later retry skips it).
      modified_[4 * q + b] = false;
      // The trailer now holds these keys, so they no longer count as typed. Blocks that failed or
      // were not reached keep their flags for another attempt.
      if (b == 3) key_a_changed_[q] = key_b_changed_[q] = false;
      written = true;
    }
  }
  rf_halt(handle);
  // One failed sector outweighs any successful ones. If nothing was pending, neither branch runs
  // and the status bar keeps its text.
  if (error) host_.set_status_text(write_error);
  else if (written) host_.set_status_text(QStringLiteral("写数据成功!"));
}

void DataPage::open_other_sectors() {
  OtherSectorsDialog dialog(window());
  dialog.exec();
}

}  // namespace kelvo::demo
