// SPDX-License-Identifier: MIT
// The ML card page: the memory of a Mifare Light (12 rows), Ultralight or
// Token card (16 rows) as a grid of four bytes a row, built at run time to
// fit the view. Reads the whole card and writes the rows that were edited.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class MlPage;
}

namespace kelvo::demo {

class PageHost;

class MlPage : public QWidget {
  Q_OBJECT
 public:
  // The controls by name; control n has the object name "id_<n>".
  enum class Control {
    title = 1140,    // ML卡存储单元显示表
    read = 1141,     // 读出数据
    write = 1142,    // 写入数据
    corner = 15000,  // the grid's first header; the grid counts on from it
  };

  // `area` is the view's client size of the moment; the grid fits it.
  MlPage(PageHost& host, int card_type, QSize area, QWidget* parent = nullptr);
  ~MlPage() override;

  int rows() const { return rows_; }
  // The grid by number: headers corner..corner + rows + 4, cells from
  // corner + 5 + rows.
  QWidget* item(int id) const;
  QLineEdit* cell(int row, int byte) const;
  QLabel* header(int id) const;
  QPushButton* button(Control id) const;
  QLabel* title() const;  // hidden
  bool flag(int row, int byte) const { return flags_[4 * row + byte]; }
  QRect grid_rect() const;  // x0, y0 to the right and bottom edges

  void read_card();
  void write_card();

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  void build_grid(QSize area);
  void cell_edited(int index);
  void clear_flags();
  bool authenticate();  // ML and Token; true for Ultralight
  bool open_card(int32_t h, const QString& failed);
  // Whether the card shows zeros in place of this cell: key A, the first
  // page and a half of a keyed card's control area. Its index in key A, or -1.
  int hidden_key_byte(int row, int byte) const;
  void tell(const QString& text);

  PageHost& host_;
  std::unique_ptr<Ui::MlPage> ui_;
  int card_type_;
  int rows_;
  int x0_ = 0, y0_ = 0, w_ = 0, h_ = 0, right_ = 0, bottom_ = 0;
  std::vector<QLineEdit*> cells_;
  std::vector<bool> flags_;
};

}  // namespace kelvo::demo
