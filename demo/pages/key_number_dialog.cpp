// SPDX-License-Identifier: MIT
#include "demo/pages/key_number_dialog.h"

#include "demo/pages/single_step_settings.h"
#include "demo/shell/controls.h"
#include "demo/shell/prompter.h"
#include "ui_key_number_dialog.h"

namespace kelvo::demo {

// Asks for a sector number and, on OK, leaves it in the shared single-step settings for the
// caller; Cancel closes the dialog and keeps the earlier number.
KeyNumberDialog::KeyNumberDialog(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::KeyNumberDialog>()) {
  ui_->setupUi(this);
  connect(find_control<QPushButton>(this, Control::ok), &QPushButton::clicked, this, &KeyNumberDialog::on_ok);
  connect(find_control<QPushButton>(this, Control::cancel), &QPushButton::clicked, this, &KeyNumberDialog::reject);
}

KeyNumberDialog::~KeyNumberDialog() = default;

QLineEdit* KeyNumberDialog::sector_edit() const { return find_control<QLineEdit>(this, Control::sector); }

void KeyNumberDialog::on_ok() {
  bool ok = false;
  const int sector = sector_edit()->text().trimmed().toInt(&ok, 10);
  // Empty or non-numeric text clears ok, so it is refused just like 16.
  if (!ok || sector < 0 || sector > 15) {
    prompter().message(this, QStringLiteral("扇区号必须大于0小于15!"), notice_caption(), MessageIcon::warning);
    return;
  }
  // Stored before accept, so the number is in place when the dialog reports success.
  single_step_settings().user_key_sector = sector;
  accept();
}

}  // namespace kelvo::demo
