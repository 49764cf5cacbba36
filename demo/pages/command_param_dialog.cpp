// SPDX-License-Identifier: MIT
#include "demo/pages/command_param_dialog.h"

#include <QButtonGroup>

#include "demo/pages/single_step_settings.h"
#include "demo/shell/choices.h"
#include "demo/shell/controls.h"
#include "demo/shell/demo_state.h"
#include "ui_command_param_dialog.h"

namespace kelvo::demo {

// Lets the user choose the single-step page's command parameters, kept in two shared places:
// single_step_settings() and demo_state().key_type. The constructor loads the controls from both
// and only then connects the signals. Variant and sector source are written back as soon as they
// change, so Cancel leaves them changed; request and key choices are stored by on_ok alone.
CommandParamDialog::CommandParamDialog(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CommandParamDialog>()) {
  ui_->setupUi(this);
  radio(Control::auth_stored_2)->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  find_control<QComboBox>(this, Control::key_kind)->addItems({QStringLiteral("KEY A"), QStringLiteral("KEY B")});
  // The variant radios do not share a parent (rf_authentication_2 sits in a
  // row beside its group box): one group makes them one choice.
  variant_group_ = new QButtonGroup(this);
  // The ids are the auth_variant values themselves: loading looks a button up by id, and on_ok
  // stores the checked id.
  variant_group_->addButton(radio(Control::auth_stored), 0);
  variant_group_->addButton(radio(Control::auth_stored_2), 1);
  variant_group_->addButton(radio(Control::auth_key), 2);

  const SingleStepSettings& s = single_step_settings();
  const int key_type = demo_state().key_type;
  (s.request_command == 0 ? radio(Control::request_plain) : radio(Control::request_std))->setChecked(true);
  (s.request_mode == 0 ? radio(Control::mode_idle) : radio(Control::mode_all))->setChecked(true);
  // key_type packs set and kind together: 5 gives set 1 with KEY B, since 4 is added for key B.
  const int key_set = key_type < 4 ? key_type : key_type - 4;
  if (key_set == 0) radio(Control::key_set_0)->setChecked(true);
  if (key_set == 1) radio(Control::key_set_1)->setChecked(true);
  if (key_set == 2) radio(Control::key_set_2)->setChecked(true);
  find_control<QComboBox>(this, Control::key_kind)->setCurrentIndex(key_type < 4 ? 0 : 1);
  // button() returns null for an id outside the group, which leaves no variant checked.
  if (QAbstractButton* b = variant_group_->button(s.auth_variant)) b->setChecked(true);
  (s.key_sector_source == 0 ? radio(Control::default_sector) : radio(Control::typed_sector))->setChecked(true);
  // Set by hand because choose_variant is not connected yet; the sector source applies to variant
  // 1 only.
  radio(Control::default_sector)->setEnabled(s.auth_variant == 1);
  radio(Control::typed_sector)->setEnabled(s.auth_variant == 1);

  // One of the two sector sources is always checked: the typed one's state
  // is the choice.
  on_chosen(variant_group_, this, &CommandParamDialog::choose_variant);
  // toggled fires on checking and unchecking alike, so this one connection catches a switch in
  // either direction.
  connect(radio(Control::typed_sector), &QRadioButton::toggled, this,
          [this](bool typed) { choose_source(typed ? 1 : 0); });
  tab_to_checked_radios(this);
  connect(find_control<QPushButton>(this, Control::ok), &QPushButton::clicked, this, &CommandParamDialog::on_ok);
  connect(find_control<QPushButton>(this, Control::cancel), &QPushButton::clicked, this, &CommandParamDialog::reject);
}

// Defined here, where Ui::CommandParamDialog is a complete type, as the unique_ptr needs that to
// delete it.
CommandParamDialog::~CommandParamDialog() = default;

QRadioButton* CommandParamDialog::radio(Control id) const { return find_control<QRadioButton>(this, id); }

QComboBox* CommandParamDialog::key_kind() const { return find_control<QComboBox>(this, Control::key_kind); }

void CommandParamDialog::choose_variant(int variant) {
  single_step_settings().auth_variant = variant;
  radio(Control::default_sector)->setEnabled(variant == 1);
  radio(Control::typed_sector)->setEnabled(variant == 1);
}

void CommandParamDialog::choose_source(int source) { single_step_settings().key_sector_source = source; }

void CommandParamDialog::on_ok() {
  SingleStepSettings& s = single_step_settings();
  s.request_mode = radio(Control::mode_all)->isChecked() ? 1 : 0;
  s.request_command = radio(Control::request_std)->isChecked() ? 1 : 0;
  // checkedId() is -1 when nothing is checked; the stored variant then stays.
  if (variant_group_->checkedId() >= 0) s.auth_variant = variant_group_->checkedId();
  s.key_sector_source = radio(Control::typed_sector)->isChecked() ? 1 : 0;
  // Set 0 is also the fallback when no set radio is checked.
  const int key_set = radio(Control::key_set_2)->isChecked() ? 2 : radio(Control::key_set_1)->isChecked() ? 1 : 0;
  // Inverse of the split in the constructor: set 2 with KEY B is stored as 6.
  demo_state().key_type =
      static_cast<uint8_t>(key_set + (find_control<QComboBox>(this, Control::key_kind)->currentIndex() == 0 ? 0 : 4));
  accept();
}

}  // namespace kelvo::demo
