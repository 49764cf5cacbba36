// SPDX-License-Identifier: MIT
#include "shell/key_dialog.h"

#include "kelvo_L.h"
#include "shell/demo_state.h"
#include "shell/hex_text.h"
#include "shell/key_filter.h"
#include "shell/prompter.h"
#include "ui_key_dialog.h"

namespace kelvo::demo {

KeyDialog::KeyDialog(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::KeyDialog>()) {
  ui_->setupUi(this);
  ui_->id_1180->setMaxLength(12);
  ui_->id_1180->setValidator(new HexValidator(false, this));
  ui_->id_1180->setText(factory_key_text());
  new KeyFilter(this);
  connect(ui_->id_1, &QPushButton::clicked, this, &KeyDialog::on_ok);
  connect(ui_->id_2, &QPushButton::clicked, this, &KeyDialog::reject);
}

KeyDialog::~KeyDialog() = default;

QLineEdit* KeyDialog::key_edit() const { return ui_->id_1180; }

void KeyDialog::set_label(const QString& text) { ui_->id_1181->setText(text); }

void KeyDialog::on_ok() {
  const QByteArray text = ui_->id_1180->text().toLatin1();
  if (text.size() != 12) {
    prompter().message(this, QStringLiteral("请输入12位十六进制密码!"), notice_caption(), MessageIcon::warning);
    return;
  }
  // a_hex writes a terminating zero after the six bytes.
  uint8_t bytes[7] = {};
  a_hex(text.constData(), bytes, 12);
  std::copy(bytes, bytes + 6, demo_state().entered_key.begin());
  accept();
}

}  // namespace kelvo::demo
