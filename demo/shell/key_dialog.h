// SPDX-License-Identifier: MIT
// The Key dialog: asks for a six-byte key as twelve hex digits before a
// direct-key authentication.
#pragma once

#include <QDialog>

#include <memory>

class QLineEdit;

namespace Ui {
class KeyDialog;
}

namespace kelvo::demo {

class KeyDialog : public QDialog {
  Q_OBJECT
 public:
  // The controls by name; control n has the object name "id_<n>".
  enum class Control {
    key_label = 1181,  // 密码
    key = 1180,
    ok = 1,      // OK
    cancel = 2,  // Cancel
  };

  explicit KeyDialog(QWidget* parent = nullptr);
  ~KeyDialog() override;

  QLineEdit* key_edit() const;
  void set_label(const QString& text);

  // OK: twelve characters are converted into the shared state's entered key
  // and the dialog closes; any other length gives a message and it stays.
  void on_ok();

 private:
  std::unique_ptr<Ui::KeyDialog> ui_;
};

}  // namespace kelvo::demo
