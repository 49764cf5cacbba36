// SPDX-License-Identifier: MIT
// The "key number" dialog: asks for the key sector (0..15) of a
// rf_authentication_2 call when the user enters the sector.
#pragma once

#include <QDialog>

#include <memory>

class QLineEdit;

namespace Ui {
class KeyNumberDialog;
}

namespace kelvo::demo {

class KeyNumberDialog : public QDialog {
  Q_OBJECT
 public:
  // The controls by name; control n has the object name "id_<n>".
  enum class Control {
    sector = 1180,
    ok = 1,      // OK
    cancel = 2,  // Cancel
  };

  explicit KeyNumberDialog(QWidget* parent = nullptr);
  ~KeyNumberDialog() override;

  QLineEdit* sector_edit() const;

  // OK: a decimal number 0..15 becomes the user key sector and the dialog
  // closes; anything else gives a message and it stays open.
  void on_ok();

 private:
  std::unique_ptr<Ui::KeyNumberDialog> ui_;
};

}  // namespace kelvo::demo
