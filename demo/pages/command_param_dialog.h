// SPDX-License-Identifier: MIT
// The "Command Parameter" dialog of the single-step page: request command
// and mode, key set and kind, authentication variant and key sector source.
#pragma once

#include <QDialog>

#include <memory>

class QButtonGroup;
class QComboBox;
class QRadioButton;

namespace Ui {
class CommandParamDialog;
}

namespace kelvo::demo {

class CommandParamDialog : public QDialog {
  Q_OBJECT
 public:
  explicit CommandParamDialog(QWidget* parent = nullptr);
  ~CommandParamDialog() override;

  QRadioButton* radio(int id) const;
  QComboBox* key_kind() const;

  // OK: takes the request and key choices and closes.
  void on_ok();

 private:
  // The variant and sector-source radios change the settings at once.
  void variant_clicked(int variant);
  void source_clicked(int source);

  std::unique_ptr<Ui::CommandParamDialog> ui_;
  QButtonGroup* variant_group_;
};

}  // namespace kelvo::demo
