// SPDX-License-Identifier: MIT
// The value page: initialises, decrements, increments and reads a value
// block of a Mifare Classic card (M1, 4K), or the value of a Mifare Light
// card. A captioned frame in the middle of the view; NO and the close box
// end it.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;
class QToolButton;

namespace Ui {
class ValuePage;
}

namespace kelvo::demo {

class PageHost;
class UpDownControl;

class ValuePage : public QWidget {
  Q_OBJECT
 public:
  // The controls by name; control n has the object name "id_<n>".
  enum class Control {
    tabs = 1121,
    sector_label = 1123,  // 扇区号:
    sector = 1122,
    sector_arrows = 1124,
    block_label = 1130,  // 块号:
    block = 1125,
    block_arrows = 1126,
    value_label = 1131,  // 当前值:
    value = 1127,
    yes = 1129,  // YES
    no = 1128,   // NO
  };

  // The page deletes itself when NO or the close box ends it.
  ValuePage(PageHost& host, int card_type, QWidget* parent = nullptr);
  ~ValuePage() override;

  QTabBar* tabs() const;
  QLineEdit* edit(Control id) const;
  QLabel* value_label() const;
  QPushButton* button(Control id) const;
  QToolButton* close_box() const;
  UpDownControl* sector_control() const;
  UpDownControl* block_control() const;
  int operation() const { return operation_; }

  void choose_tab(int tab);
  void run_operation();  // YES
  void end_page();       // NO and the close box

 private:
  // The authentication's status, or 0 with *cancelled set when the Key
  // dialog was cancelled.
  int16_t authenticate(int sector, int block, bool* cancelled);
  // "操作失败!" (with `why` after it); a link failure also in the status bar.
  void fail(int16_t status, const QString& why = QString());

  PageHost& host_;
  std::unique_ptr<Ui::ValuePage> ui_;
  int card_type_;
  int operation_ = 0;
};

}  // namespace kelvo::demo
