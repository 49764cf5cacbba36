// SPDX-License-Identifier: MIT
// The key page: how the demo authenticates (keys stored in the reader or a
// key typed at each authentication, key A or key B), changing a key in a
// sector trailer of the card, and loading sixteen keys into the reader.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class KeyPage;
}

namespace kelvo::demo {

class UpDownControl;

class KeyPage : public QWidget {
  Q_OBJECT
 public:
  // The controls by name; control n has the object name "id_<n>".
  enum class Control {
    auth_box = 50028,      // 认证方式
    auth_stored = 50000,   // 载入密码认证（密码装载入读写器EEPROM）
    auth_direct = 50001,   // 直接密码认证（认证时通过函数参数给定密码）
    key_type_box = 50052,  // 密钥类型
    key_type_a = 50053,    // 密码A
    key_type_b = 50054,    // 密码B
    change_box = 50029,    // 修改密码
    sector_label = 50030,  // 扇区号
    sector = 50002,
    sector_arrows = 50003,
    key_a_label = 50031,  // 密码A
    key_a = 50004,
    new_key_label = 50032,  // 新密码
    new_key = 50007,
    change_type_box = 50033,  // 密钥类型
    change_a = 50005,         // 密码A
    change_b = 50006,         // 密码B
    change_key = 50008,       // 修改密码
    change_mark = 50055,
    load_box = 50034,  // 装载密码
    unit_0 = 50009,
    unit_1 = 50010,
    unit_2 = 50011,
    unit_3 = 50012,
    unit_4 = 50013,
    unit_5 = 50014,
    unit_6 = 50015,
    unit_7 = 50016,
    unit_8 = 50017,
    unit_9 = 50018,
    unit_10 = 50019,
    unit_11 = 50020,
    unit_12 = 50021,
    unit_13 = 50022,
    unit_14 = 50023,
    unit_15 = 50024,
    load_type_box = 50051,  // 装载密钥类型
    load_a = 50025,         // 密码A
    load_b = 50026,         // 密码B
    load_keys = 50027,      // 装载密码
    load_mark = 50056,
  };

  // The pictures of the two result icons.
  enum class Mark { blank, tick, cross };

  KeyPage(int card_type, QWidget* parent = nullptr);
  ~KeyPage() override;

  QWidget* control(Control id) const;
  QLineEdit* edit(Control id) const;
  QPushButton* button(Control id) const;
  UpDownControl* sector_control() const;
  Mark change_mark() const { return change_mark_; }
  Mark load_mark() const { return load_mark_; }

  // The page's commands.
  void choose_auth_mode(int mode);     // auth_stored (0), auth_direct (1)
  void choose_key_type(int key_b);     // key_type_a (0), key_type_b (1)
  void choose_change_type(int key_b);  // change_a (0), change_b (1)
  void change_key();
  void load_keys();

 private:
  // Authenticates the sector for a key change; false after a message, or
  // with *cancelled set when the Key dialog was cancelled.
  bool authenticate(int sector, bool* cancelled);
  // Authenticates the sector by the mode and key type in use; in direct-key
  // mode with the key the Key dialog last gave this page.
  bool authenticate_sector(int sector);
  int16_t sector_authentication(int sector);  // the status of the page's own authentication
  // What a key change did to the card, as far as the page could tell; the
  // result icon and, unless it was made, a message saying which keys to keep.
  enum class KeyChange { made, not_made, unknown };
  void finish_change(KeyChange outcome, bool write_failed);
  void set_mark(QLabel* icon, Mark* stored, Mark mark);
  void tell(const QString& text);

  std::unique_ptr<Ui::KeyPage> ui_;
  int card_type_;
  QButtonGroup* auth_group_;
  QButtonGroup* key_type_group_;
  QButtonGroup* change_group_;
  QButtonGroup* load_group_;
  Mark change_mark_ = Mark::blank;
  Mark load_mark_ = Mark::blank;
  std::array<uint8_t, 6> auth_key_{};  // the key of the last direct-key authentication
};

}  // namespace kelvo::demo
