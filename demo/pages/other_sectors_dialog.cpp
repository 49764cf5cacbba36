// SPDX-License-Identifier: MIT
#include "demo/pages/other_sectors_dialog.h"

#include <QFontDatabase>

#include "kelvo_L.h"
#include "demo/pages/card_access.h"
#include "demo/shell/controls.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/key_files.h"
#include "demo/shell/key_filter.h"
#include "demo/shell/prompter.h"
#include "demo/shell/up_down.h"
#include "ui_other_sectors_dialog.h"

namespace kelvo::demo {
namespace {

using Control = OtherSectorsDialog::Control;

// Reads and writes one whole sector from 16 to 39 through 18 hex fields: up to 15 data blocks,
// then the trailer split into key A, access bits and key B. Text changes mark fields in modified_,
// where entry 15 stands for the whole trailer, and write_sector sends the marked blocks.
// read_sector also records in key_b_shown_ whether the card revealed key B, which decides what
// write_sector demands before it rewrites the trailer. Both select the card before authenticating.
constexpr int kBlockEdits = 15;  // blocks 0..14; key A, access bits and key B follow
// Fields are reached as nth(block_0, k), so the control numbers must stay consecutive, with key A
// at k = 15, access bits at 16 and key B at 17.
constexpr int kEdits = kBlockEdits + 3;

// a_hex into `out`; false when the text is not all hex digits. The text is
// copied with a terminator so the conversion never reads past it.
bool text_to_bytes(const QByteArray& text, int count, uint8_t* out) {
  // count is in hex characters, so 12 of them give 6 bytes.
  QByteArray copy = text.left(count);
  copy.append('\0');
  return a_hex(copy.constData(), out, static_cast<int16_t>(count)) == 0;
}

}  // namespace

OtherSectorsDialog::OtherSectorsDialog(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::OtherSectorsDialog>()) {
  ui_->setupUi(this);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  for (int k = 0; k < kEdits; ++k) {
    const Control id = nth(Control::block_0, k);
    QLineEdit* e = edit(id);
    e->setFont(fixed);
    // Two characters a byte: 16 bytes for a block, 4 for the access bits, 6 for a key.
    e->setMaxLength(id < Control::key_a ? 32 : id == Control::access ? 8 : 12);
    e->setAccessibleName(id < Control::key_a     ? QStringLiteral("块%1").arg(k)
                         : id == Control::key_a  ? QStringLiteral("密码A")
                         : id == Control::access ? QStringLiteral("控制位")
                                                 : QStringLiteral("密码B"));
    e->setValidator(new HexValidator(false, e));
    connect(e, &QLineEdit::textChanged, this, [this, id] { mark_edit(id); });
  }
  QLineEdit* number = edit(Control::sector);
  number->setReadOnly(true);
  UpDownControl* updown = sector_control();
  updown->set_buddy(number);
  // Wrapping joins the ends of the range, so stepping up from 39 leads to 16.
  updown->set_range(16, 39);
  updown->set_wrapping(true);
  updown->set_position(16);

  auto* filter = new KeyFilter(this);
  filter->set_extra_drop([number](QObject* target) { return target == number; });
  connect(button(Control::read), &QPushButton::clicked, this, &OtherSectorsDialog::read_sector);
  connect(button(Control::write), &QPushButton::clicked, this, &OtherSectorsDialog::write_sector);
  clear_flags();
}

OtherSectorsDialog::~OtherSectorsDialog() = default;

QLineEdit* OtherSectorsDialog::edit(Control id) const { return find_control<QLineEdit>(this, id); }

QPushButton* OtherSectorsDialog::button(Control id) const { return find_control<QPushButton>(this, id); }

UpDownControl* OtherSectorsDialog::sector_control() const {
  return find_control<UpDownControl>(this, Control::sector_arrows);
}

int OtherSectorsDialog::sector() const { return sector_control()->position(); }

void OtherSectorsDialog::tell(const QString& text) { prompter().message(this, text, operation_caption()); }

// key_b_shown_ is left alone: it describes the last read, not the user's edits.
void OtherSectorsDialog::clear_flags() {
  modified_.fill(false);
  key_a_changed_ = false;
  key_b_changed_ = false;
}

// Also runs when read_sector clears or fills a field. The two key flags let write_sector tell a
// typed key from one that was merely displayed.
void OtherSectorsDialog::mark_edit(Control id) {
  if (id < Control::key_a) {
    modified_[static_cast<int>(id) - static_cast<int>(Control::block_0)] = true;
    return;
  }
  if (id == Control::key_a) key_a_changed_ = true;
  if (id == Control::key_b) key_b_changed_ = true;
  modified_[15] = true;
}

bool OtherSectorsDialog::authenticate(int p, int first) {
  DemoState& s = demo_state();
  int16_t status;
  if (s.auth_mode == 0) {
    // The key number repeats every 16 sectors: sector 16 uses 0 and sector 39 uses 7. write_sector
    // looks up the stored key A by the same rule.
    status = rf_authentication_2(s.reader(), s.key_type, static_cast<uint8_t>(p % 16), static_cast<uint8_t>(first));
  } else {
    if (!prompter().ask_key(this)) return false;
    status = rf_authentication_key(s.reader(), s.key_type, static_cast<uint8_t>(first), s.entered_key.data());
  }
  if (status != 0) tell(QString::asprintf("第%d扇区密码验证出错!", p));
  return status == 0;
}

void OtherSectorsDialog::read_sector() {
  const int p = sector(), first = first_block(p), n = block_count(p);
  // Emptying the fields first means that a failed read cannot leave another sector's data on view.
  for (int k = 0; k < kEdits; ++k) edit(nth(Control::block_0, k))->clear();
  key_b_shown_ = false;
  const int32_t handle = demo_state().reader();
  if (auto failure = select_card(handle)) {
    tell(failure->message);
    return;
  }
  if (!authenticate(p, first)) return;
  QStringList texts;
  for (int i = 0; i < n; ++i) {
    uint8_t data[16] = {};
    char text[33] = {};
    if (rf_read(handle, static_cast<uint8_t>(first + i), data) != 0) {
      tell(QStringLiteral("读操作失败!"));
      return;
    }
    hex_a(data, text, 16);
    // Texts are collected and shown only after the last block has been read, so a partial sector
    // is never displayed.
    texts << QString::fromLatin1(text);
    if (i == n - 1) key_b_shown_ = key_b_shown(data, demo_state().key_type);
  }
  for (int i = 0; i < n - 1; ++i) edit(nth(Control::block_0, i))->setText(texts[i]);
  const QString& trailer = texts.back();
  // The 32 characters split as 0 to 11 for key A, 12 to 19 for the access bits and 20 to 31 for
  // key B.
  edit(Control::key_a)->setText(trailer.mid(0, 12));
  edit(Control::access)->setText(trailer.mid(12, 8));
  edit(Control::key_b)->setText(trailer.mid(20, 12));
  rf_halt(handle);
  // Must follow the setText calls, which mark the fields they fill.
  clear_flags();
}

void OtherSectorsDialog::write_sector() {
  const int p = sector(), first = first_block(p), n = block_count(p);
  // Every field and every trailer check comes before the question and any
  // card traffic.
  uint8_t blocks[15][17] = {};
  // Unedited blocks are checked too, so one incomplete field stops the whole write. With n = 4
  // only the first three fields count.
  for (int i = 0; i < n - 1; ++i) {
    const QByteArray text = edit(nth(Control::block_0, i))->text().toLatin1();
    if (text.size() < 32 || !text_to_bytes(text, 32, blocks[i])) {
      tell(QStringLiteral("必须输入32个字符!"));
      return;
    }
  }
  uint8_t trailer[17] = {};
  const struct {
    Control id;
    int chars, offset;
    const char* message;
  } fields[] = {{Control::key_a, 12, 0, "必须输入12个字符!"},
                {Control::access, 8, 6, "必须输入8个字符!"},
                {Control::key_b, 12, 10, "必须输入12个字符!"}};
  for (const auto& f : fields) {
    const QByteArray text = edit(f.id)->text().toLatin1();
    uint8_t bytes[7] = {};
    if (text.size() != f.chars || !text_to_bytes(text, f.chars, bytes)) {
      tell(QString::fromUtf8(f.message));
      return;
    }
    // Two characters make one byte: the 8 access characters become 4 bytes at offsets 6 to 9,
    // between the keys.
    std::copy(bytes, bytes + f.chars / 2, trailer + f.offset);
  }
  const DemoState& s = demo_state();
  if (modified_[15]) {
    if (auto refusal = unsafe_access_bits(trailer)) return tell(*refusal);
    // Writing the trailer replaces both keys, so the zeros displayed for an unread key B would
    // become the new key.
    if (!key_b_shown_ && !key_b_changed_)
      return tell(QStringLiteral("密码B没有被卡读出(显示的是0), 请输入当前的密码B!"));
    // Key A, unless typed, is the stored one for the sector's line.
    if (!key_a_changed_) {
      // The key A field is not proof of the card's key unless it was typed, so the stored key
      // overwrites trailer bytes 0 to 5, or the write stops with the reason.
      const StoredKey stored = stored_key_a(p % 16, s.key_type);
      if (!stored.key) return tell(stored.refusal);
      std::copy(stored.key->begin(), stored.key->end(), trailer);
    }
    const QStringList lost = lasting_losses(trailer, n);
    const QStringList losses =
        lost.isEmpty() ? QStringList() : QStringList{QString::asprintf("第%d扇区: ", p) + lost.join(QStringLiteral("、"))};
    // When the new access bits would cause lasting losses, the question names them and its default
    // answer turns to no.
    if (!prompter().question(this, trailer_question(losses), application_title(), MessageIcon::none,
                             losses.isEmpty() ? DefaultAnswer::yes : DefaultAnswer::no)) {
      clear_flags();
      return;
    }
  }

  const int32_t handle = s.reader();
  if (auto failure = select_card(handle)) {
    tell(failure->message);
    return;
  }
  // A key B that the card did not show is the one the user typed: it must
  // open the sector before it is written back.
  if (modified_[15] && !key_b_shown_) {
    // Mode 4 tries key B, taken from trailer bytes 10 to 15.
    if (rf_authentication_key(handle, 4, static_cast<uint8_t>(first), trailer + 10) != 0) {
      rf_halt(handle);
      return tell(QString::asprintf("第%d扇区输入的密码B不正确(不能通过验证),没有写入!", p));
    }
    // The check left the card opened with key B, so it is selected again before authenticating
    // with the mode and key type in use.
    if (auto failure = select_card(handle)) {
      tell(failure->message);
      return;
    }
  }
  if (!authenticate(p, first)) return;
  for (int i = 0; i < n - 1; ++i) {
    if (!modified_[i]) continue;
    if (rf_write(handle, static_cast<uint8_t>(first + i), blocks[i]) != 0) {
      tell(QStringLiteral("写数据出错!"));
      return;
    }
  }
  // The trailer goes last so that the data blocks are written under the old keys and access bits.
  // A failed data write returns earlier and leaves the trailer untouched.
  if (modified_[15] && rf_write(handle, static_cast<uint8_t>(first + n - 1), trailer) != 0) {
    tell(QStringLiteral("写数据出错!"));
    return;
  }
  rf_halt(handle);
  // Reached only when nothing failed; after an error the marks stay, and another attempt sends the
  // same blocks again.
  clear_flags();
}

}  // namespace kelvo::demo
