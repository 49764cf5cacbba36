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
  // The pictures of the two result icons.
  enum class Mark { blank, tick, cross };

  KeyPage(int card_type, QWidget* parent = nullptr);
  ~KeyPage() override;

  QWidget* control(int id) const;
  QLineEdit* edit(int id) const;
  QPushButton* button(int id) const;
  UpDownControl* sector_control() const;
  Mark change_mark() const { return change_mark_; }
  Mark load_mark() const { return load_mark_; }

  // The page's commands.
  void choose_auth_mode(int mode);       // radios 50000 (0) and 50001 (1)
  void choose_key_type(int key_b);       // radios 50053 (0) and 50054 (1)
  void choose_change_type(int key_b);    // radios 50005 (0) and 50006 (1)
  void change_key();
  void load_keys();

 private:
  // Authenticates the sector for a key change; false after a message, or
  // with *cancelled set when the Key dialog was cancelled.
  bool authenticate(int sector, bool* cancelled);
  // Authenticates the sector by the mode and key type in use; in direct-key
  // mode with the key the Key dialog last gave this page.
  bool authenticate_sector(int sector);
  // The change's result icon, and a message when the card did not change.
  void finish_change(bool changed);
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
