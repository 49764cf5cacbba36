#include "pages/data_page.h"

#include <QFontDatabase>

#include "kelvo_L.h"
#include "pages/card_access.h"
#include "pages/other_sectors_dialog.h"
#include "shell/demo_state.h"
#include "shell/hex_text.h"
#include "shell/key_files.h"
#include "shell/key_filter.h"
#include "shell/page_host.h"
#include "shell/prompter.h"
#include "ui_data_page.h"

namespace kelvo::demo {
namespace {

constexpr int kFirstEdit = 2000;
constexpr int kEditCount = 24;

}  // namespace

DataPage::DataPage(PageHost& host, int card_type, QWidget* parent)
    : QWidget(parent), host_(host), ui_(std::make_unique<Ui::DataPage>()), card_type_(card_type) {
  ui_->setupUi(this);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  for (int id = kFirstEdit; id < kFirstEdit + kEditCount; ++id) {
    QLineEdit* e = edit(id);
    e->setFont(fixed);
    e->setValidator(new HexValidator(true, e));
    connect(e, &QLineEdit::textChanged, this, [this, id] { mark_edit(id); });
  }
  for (int g = 0; g < 4; ++g)
    connect(button(2041 + g), &QPushButton::clicked, this, [this, g] { select_group(g); });
  connect(button(2045), &QPushButton::clicked, this, &DataPage::open_other_sectors);
  connect(button(2048), &QPushButton::clicked, this, &DataPage::write_group);
  new KeyFilter(this);

  edit(2000)->setEnabled(false);
  button(2045)->setEnabled(card_type_ == kCard4K);
}

DataPage::~DataPage() = default;

QLineEdit* DataPage::edit(int id) const { return findChild<QLineEdit*>(QStringLiteral("id_%1").arg(id)); }

QGroupBox* DataPage::sector_box(int slot) const {
  return findChild<QGroupBox*>(QStringLiteral("id_%1").arg(2036 + slot));
}

QPushButton* DataPage::button(int id) const { return findChild<QPushButton*>(QStringLiteral("id_%1").arg(id)); }

void DataPage::tell(const QString& text) { prompter().message(this, text, operation_caption()); }

void DataPage::clear_flags() {
  modified_.fill(false);
  key_a_changed_.fill(false);
}

void DataPage::mark_edit(int id) {
  const int k = id - kFirstEdit, q = k / 6, f = k % 6;
  if (f < 3) {
    modified_[4 * q + f] = true;
    return;
  }
  if (f == 3) key_a_changed_[q] = true;
  modified_[4 * q + 3] = true;
}

void DataPage::select_group(int g) {
  if (g != group_) {
    group_ = g;
    for (int slot = 0; slot < 4; ++slot) sector_box(slot)->setTitle(QString::asprintf("第%2d扇区", 4 * g + slot));
    edit(2000)->setEnabled(g != 0);
    for (int id = kFirstEdit; id < kFirstEdit + kEditCount; ++id) edit(id)->clear();
  }
  clear_flags();
  read_group();
}

bool DataPage::authenticate(int sector, bool* cancelled) {
  DemoState& s = demo_state();
  *cancelled = false;
  if (s.auth_mode == 0) return rf_authentication(s.reader(), s.key_type, static_cast<uint8_t>(sector)) == 0;
  if (!prompter().ask_key(this)) {
    *cancelled = true;
    return false;
  }
  return rf_authentication_key(s.reader(), s.key_type, static_cast<uint8_t>(4 * sector), s.entered_key.data()) == 0;
}

void DataPage::read_group() {
  const int32_t handle = demo_state().reader();
  std::array<QString, 16> texts;
  bool error = false;
  for (int s = 4 * group_; s < 4 * group_ + 4; ++s) {
    if (auto failure = select_card(handle)) {
      tell(*failure);
      return;
    }
    bool cancelled = false;
    if (!authenticate(s, &cancelled)) {
      rf_beep(handle, 10);
      tell(QString::asprintf("第%d扇区密码验证出错!", s));
      if (cancelled) return;
      error = true;
      continue;
    }
    for (int b = 0; b < 4; ++b) {
      uint8_t data[16] = {};
      if (rf_read(handle, static_cast<uint8_t>(4 * s + b), data) != 0) {
        rf_beep(handle, 10);
        error = true;
        break;
      }
      texts[4 * (s % 4) + b] = bytes_to_hex_text(QByteArray(reinterpret_cast<const char*>(data), 16));
    }
  }
  host_.set_status_text(error ? QStringLiteral("部分扇区不能读取!") : QStringLiteral("读数据成功!"));
  for (int q = 0; q < 4; ++q) {
    for (int b = 0; b < 3; ++b) edit(kFirstEdit + 6 * q + b)->setText(texts[4 * q + b]);
    const QString& trailer = texts[4 * q + 3];
    edit(kFirstEdit + 6 * q + 3)->setText(trailer.mid(0, 12));
    edit(kFirstEdit + 6 * q + 4)->setText(trailer.mid(12, 8));
    edit(kFirstEdit + 6 * q + 5)->setText(trailer.mid(20, 12));
  }
  clear_flags();
}

void DataPage::write_group() {
  for (int i = 3; i < 16; i += 4) {
    if (!modified_[i]) continue;
    if (!prompter().question(this, QStringLiteral("修改了扇区的第三块,可能会导致卡的损坏!是否继续?"),
                             application_title())) {
      modified_.fill(false);
      return;
    }
    break;
  }

  std::array<QByteArray, 16> blocks;
  for (int q = 0; q < 4; ++q) {
    for (int b = 0; b < 3; ++b) blocks[4 * q + b] = hex_text_to_bytes(edit(kFirstEdit + 6 * q + b)->text(), 16);
    const QString trailer = edit(kFirstEdit + 6 * q + 3)->text() + edit(kFirstEdit + 6 * q + 4)->text() +
                            edit(kFirstEdit + 6 * q + 5)->text();
    blocks[4 * q + 3] = hex_text_to_bytes(trailer, 16);
  }

  const DemoState& st = demo_state();
  const int32_t handle = st.reader();
  if (auto failure = select_card(handle)) {
    tell(*failure);
    host_.set_status_text(QStringLiteral("写数据出错!"));
    return;
  }
  for (int s = 4 * group_; s < 4 * group_ + 4; ++s) {
    const int q = s % 4;
    bool authenticated = false;
    for (int b = 0; b < 4; ++b) {
      if (s == 0 && b == 0) continue;  // the manufacturer block
      if (!modified_[4 * q + b]) continue;
      if (!authenticated) {
        bool cancelled = false;
        if (!authenticate(s, &cancelled)) {
          rf_beep(handle, 10);
          host_.set_status_text(QStringLiteral("写数据出错!"));
          tell(QString::asprintf("第%d扇区密码验证出错!", s));
          if (cancelled) return;
          break;  // next sector
        }
        authenticated = true;
      }
      QByteArray data = blocks[4 * q + b];
      if (b == 3 && !key_a_changed_[q]) {
        const auto key_a = stored_key_a_text(s, st.key_type);
        if (!key_a) {
          tell(QStringLiteral("请先装载密码!"));
          return;
        }
        data.replace(0, 6, hex_text_to_bytes(QString::fromLatin1(*key_a), 6));
      }
      if (rf_write(handle, static_cast<uint8_t>(4 * s + b), reinterpret_cast<const uint8_t*>(data.constData())) != 0) {
        rf_beep(handle, 10);
        host_.set_status_text(QStringLiteral("写数据出错!"));
        tell(QString::asprintf("在写第%d扇区时出错!", s));
        break;  // next sector
      }
      host_.set_status_text(QStringLiteral("写数据成功!"));
    }
  }
  rf_halt(handle);
  clear_flags();
}

void DataPage::open_other_sectors() {
  OtherSectorsDialog dialog(window());
  dialog.exec();
}

}  // namespace kelvo::demo
