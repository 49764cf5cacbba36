// SPDX-License-Identifier: MIT
// An up-down control: two arrow buttons that step a position within a
// range and write it into a buddy edit; Up and Down in the buddy step too.
#pragma once

#include <QWidget>

class QLineEdit;

namespace kelvo::demo {

class UpDownControl : public QWidget {
  Q_OBJECT
 public:
  explicit UpDownControl(QWidget* parent = nullptr);

  void set_buddy(QLineEdit* edit);
  QLineEdit* buddy() const { return buddy_; }
  void set_range(int low, int high);
  void set_wrapping(bool wraps) { wraps_ = wraps; }
  void set_position(int position);
  int position() const { return position_; }
  int low() const { return low_; }
  int high() const { return high_; }

  // One click: +1 up, -1 down. Emits stepped(position, delta) first, and
  // when automatic is on moves the position (wrapping or stopping at the
  // ends). A handler that moves the position itself turns automatic off.
  void step(int delta);
  void set_automatic(bool automatic) { automatic_ = automatic; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void stepped(int position, int delta);

 private:
  void show_position();

  QLineEdit* buddy_ = nullptr;
  int low_ = 0, high_ = 100, position_ = 0;
  bool wraps_ = false, automatic_ = true;
};

}  // namespace kelvo::demo
