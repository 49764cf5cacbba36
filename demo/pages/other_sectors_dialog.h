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
  // The controls by name; control n has the object name "id_<n>".
  enum class Control {
    sector_label = 5034,  // 扇区号：
    sector = 5035,
    sector_arrows = 5036,
    read = 5038,   // 读数据
    write = 5018,  // 写数据
    block_0 = 5000,
    block_1 = 5001,
    block_2 = 5002,
    block_3 = 5003,
    block_4 = 5004,
    block_5 = 5005,
    block_6 = 5006,
    block_7 = 5007,
    block_8 = 5008,
    block_9 = 5009,
    block_10 = 5010,
    block_11 = 5011,
    block_12 = 5012,
    block_13 = 5013,
    block_14 = 5014,
    key_a = 5015,
    access = 5016,
    key_b = 5017,
  };

  explicit OtherSectorsDialog(QWidget* parent = nullptr);
  ~OtherSectorsDialog() override;

  QLineEdit* edit(Control id) const;
  QPushButton* button(Control id) const;
  UpDownControl* sector_control() const;
  int sector() const;

  bool block_modified(int index) const { return modified_[index]; }
  bool key_a_changed() const { return key_a_changed_; }

  void read_sector();
  void write_sector();

 private:
  void mark_edit(Control id);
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
