// SPDX-License-Identifier: MIT
#include "pages/command_param_dialog.h"

#include <QButtonGroup>

#include "pages/single_step_settings.h"
#include "shell/controls.h"
#include "shell/demo_state.h"
#include "ui_command_param_dialog.h"

namespace kelvo::demo {

CommandParamDialog::CommandParamDialog(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CommandParamDialog>()) {
  ui_->setupUi(this);
  ui_->id_20052->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  ui_->id_20050->addItems({QStringLiteral("KEY A"), QStringLiteral("KEY B")});
  // The variant radios do not share a parent (rf_authentication_2 sits in a
  // row beside its group box): one group makes them one choice.
  variant_group_ = new QButtonGroup(this);
  variant_group_->addButton(ui_->id_20051, 0);
  variant_group_->addButton(ui_->id_20052, 1);
  variant_group_->addButton(ui_->id_20057, 2);

  const SingleStepSettings& s = single_step_settings();
  const int key_type = demo_state().key_type;
  (s.request_command == 0 ? ui_->id_20058 : ui_->id_20055)->setChecked(true);
  (s.request_mode == 0 ? ui_->id_20045 : ui_->id_20046)->setChecked(true);
  const int key_set = key_type < 4 ? key_type : key_type - 4;
  if (key_set == 0) ui_->id_20047->setChecked(true);
  if (key_set == 1) ui_->id_20048->setChecked(true);
  if (key_set == 2) ui_->id_20049->setChecked(true);
  ui_->id_20050->setCurrentIndex(key_type < 4 ? 0 : 1);
  if (QAbstractButton* b = variant_group_->button(s.auth_variant)) b->setChecked(true);
  (s.key_sector_source == 0 ? ui_->id_20053 : ui_->id_20054)->setChecked(true);
  ui_->id_20053->setEnabled(s.auth_variant == 1);
  ui_->id_20054->setEnabled(s.auth_variant == 1);

  connect(variant_group_, &QButtonGroup::idClicked, this, &CommandParamDialog::variant_clicked);
  connect(ui_->id_20053, &QRadioButton::clicked, this, [this] { source_clicked(0); });
  connect(ui_->id_20054, &QRadioButton::clicked, this, [this] { source_clicked(1); });
  connect(ui_->id_1, &QPushButton::clicked, this, &CommandParamDialog::on_ok);
  connect(ui_->id_2, &QPushButton::clicked, this, &CommandParamDialog::reject);
}

CommandParamDialog::~CommandParamDialog() = default;

QRadioButton* CommandParamDialog::radio(int id) const {
  return find_control<QRadioButton>(this, id);
}

QComboBox* CommandParamDialog::key_kind() const { return ui_->id_20050; }

void CommandParamDialog::variant_clicked(int variant) {
  single_step_settings().auth_variant = variant;
  ui_->id_20053->setEnabled(variant == 1);
  ui_->id_20054->setEnabled(variant == 1);
}

void CommandParamDialog::source_clicked(int source) { single_step_settings().key_sector_source = source; }

void CommandParamDialog::on_ok() {
  SingleStepSettings& s = single_step_settings();
  s.request_mode = ui_->id_20046->isChecked() ? 1 : 0;
  s.request_command = ui_->id_20055->isChecked() ? 1 : 0;
  if (variant_group_->checkedId() >= 0) s.auth_variant = variant_group_->checkedId();
  s.key_sector_source = ui_->id_20054->isChecked() ? 1 : 0;
  const int key_set = ui_->id_20049->isChecked() ? 2 : ui_->id_20048->isChecked() ? 1 : 0;
  demo_state().key_type = static_cast<uint8_t>(key_set + (ui_->id_20050->currentIndex() == 0 ? 0 : 4));
  accept();
}

}  // namespace kelvo::demo
