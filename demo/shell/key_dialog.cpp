// SPDX-License-Identifier: MIT
#include "demo/shell/key_dialog.h"

#include "kelvo_L.h"
#include "demo/shell/controls.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/hex_text.h"
#include "demo/shell/key_filter.h"
#include "demo/shell/prompter.h"
#include "ui_key_dialog.h"

namespace kelvo::demo {

// Asks for a key in an edit that starts with the factory key and is limited to 12 characters. OK
// runs on_ok, which converts the text, stores it in the shared state's entered_key and accepts;
// Cancel rejects and leaves entered_key as it was.
KeyDialog::KeyDialog(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::KeyDialog>()) {
  ui_->setupUi(this);
  key_edit()->setMaxLength(12);
  key_edit()->setValidator(new HexValidator(false, this));
  key_edit()->setText(factory_key_text());
  new KeyFilter(this);
  connect(find_control<QPushButton>(this, Control::ok), &QPushButton::clicked, this, &KeyDialog::on_ok);
  connect(find_control<QPushButton>(this, Control::cancel), &QPushButton::clicked, this, &KeyDialog::reject);
}

// Defined here because unique_ptr needs the complete Ui::KeyDialog to delete it, and the header
// only declares that class.
KeyDialog::~KeyDialog() = default;

QLineEdit* KeyDialog::key_edit() const { return find_control<QLineEdit>(this, Control::key); }

void KeyDialog::set_label(const QString& text) { find_control<QLabel>(this, Control::key_label)->setText(text); }

void KeyDialog::on_ok() {
  const QByteArray text = key_edit()->text().toLatin1();
  if (text.size() != 12) {
    prompter().message(this, QStringLiteral("请输入12位十六进制密码!"), notice_caption(), MessageIcon::warning);
    return;
  }
  // a_hex writes a terminating zero after the six bytes.
  uint8_t bytes[7] = {};
  a_hex(text.constData(), bytes, 12);
  // Copies the six key bytes and leaves out the seventh, the terminator.
  std::copy(bytes, bytes + 6, demo_state().entered_key.begin());
  accept();
}

}  // namespace kelvo::demo
