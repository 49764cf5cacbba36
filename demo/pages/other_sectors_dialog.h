// SPDX-License-Identifier: MIT
// The other-sectors dialog: reads and writes sectors 16 to 39 of a Mifare
// Classic 4K card, one sector at a time.
#pragma once

#include <QDialog>

#include <array>
#include <memory>

class QLineEdit;
class QPushButton;

namespace Ui {
class OtherSectorsDialog;
}

namespace kelvo::demo {

class UpDownControl;

class OtherSectorsDialog : public QDialog {
  Q_OBJECT
 public:
  explicit OtherSectorsDialog(QWidget* parent = nullptr);
  ~OtherSectorsDialog() override;

  // Edits 5000..5017 and 5035, buttons 5018 and 5038.
  QLineEdit* edit(int id) const;
  QPushButton* button(int id) const;
  UpDownControl* sector_control() const;
  int sector() const;

  bool block_modified(int index) const { return modified_[index]; }
  bool key_a_changed() const { return key_a_changed_; }

  void read_sector();
  void write_sector();

 private:
  void mark_edit(int id);
  void clear_flags();
  // False when the sector was not authenticated; a cancelled Key dialog
  // ends silently, a refused key with the message.
  bool authenticate(int sector, int first);
  void tell(const QString& text);

  std::unique_ptr<Ui::OtherSectorsDialog> ui_;
  std::array<bool, 16> modified_{};
  bool key_a_changed_ = false;
  bool key_b_changed_ = false;  // key B field edited since the last read or write
  bool key_b_shown_ = false;    // the last read showed key B (not zeros in its place)
};

}  // namespace kelvo::demo
