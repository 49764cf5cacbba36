// SPDX-License-Identifier: MIT
// The data page: reads and writes the sixteen sectors of a Mifare Classic
// card four at a time (three data blocks and the trailer of each), and
// opens the other-sectors dialog for a 4K card.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

class QGroupBox;
class QLineEdit;
class QPushButton;
class QString;

namespace Ui {
class DataPage;
}

namespace kelvo::demo {

class PageHost;

class DataPage : public QWidget {
  Q_OBJECT
 public:
  DataPage(PageHost& host, int card_type, QWidget* parent = nullptr);
  ~DataPage() override;

  // Edits 2000..2023, sector boxes 2036..2039, buttons 2041..2048.
  QLineEdit* edit(int id) const;
  QGroupBox* sector_box(int slot) const;
  QPushButton* button(int id) const;

  int current_group() const { return group_; }
  bool block_modified(int index) const { return modified_[index]; }
  bool key_a_changed(int slot) const { return key_a_changed_[slot]; }

  // The group buttons: make group g current and read it.
  void select_group(int g);
  void read_group();
  void write_group();
  void open_other_sectors();

 private:
  void mark_edit(int id);
  void clear_flags();
  // Load-key or direct-key authentication of sector s: its status, or 0
  // with *cancelled set when the Key dialog was cancelled.
  int16_t authenticate(int sector, bool* cancelled);
  // A link failure: the message and status text say the reader failed.
  void link_failed();
  // The trailer of slot q as the three fields join it.
  QString trailer_text(int q) const;
  // Why the edited trailer of slot q must not be written, or nothing.
  std::optional<QString> trailer_refusal(int q) const;
  void tell(const QString& text);

  PageHost& host_;
  std::unique_ptr<Ui::DataPage> ui_;
  int card_type_;
  int group_ = 0;
  std::array<bool, 16> modified_{};
  std::array<bool, 4> key_a_changed_{};
  std::array<bool, 4> key_b_changed_{};  // key B field edited since the last read or write
  std::array<bool, 4> key_b_shown_{};    // the last read showed key B (not zeros in its place)
};

}  // namespace kelvo::demo
