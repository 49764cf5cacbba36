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
  // The controls by name; control n has the object name "id_<n>".
  enum class Control {
    slot_box_0 = 2036,  // 第0扇区
    slot0_block0 = 2000,
    slot0_block1 = 2001,
    slot0_block2 = 2002,
    slot0_key_a = 2003,
    slot0_access = 2004,
    slot0_key_b = 2005,
    slot_box_1 = 2037,  // 第1扇区
    slot1_block0 = 2006,
    slot1_block1 = 2007,
    slot1_block2 = 2008,
    slot1_key_a = 2009,
    slot1_access = 2010,
    slot1_key_b = 2011,
    slot_box_2 = 2038,  // 第2扇区
    slot2_block0 = 2012,
    slot2_block1 = 2013,
    slot2_block2 = 2014,
    slot2_key_a = 2015,
    slot2_access = 2016,
    slot2_key_b = 2017,
    slot_box_3 = 2039,  // 第3扇区
    slot3_block0 = 2018,
    slot3_block1 = 2019,
    slot3_block2 = 2020,
    slot3_key_a = 2021,
    slot3_access = 2022,
    slot3_key_b = 2023,
    read_box = 2040,    // 读取数据
    read_0_3 = 2041,    // 0--3扇区
    read_4_7 = 2042,    // 4--7扇区
    read_8_11 = 2043,   // 8--11扇区
    read_12_15 = 2044,  // 12--15扇区
    read_other = 2045,  // 其它扇区
    write = 2048,       // 写入数据
  };

  DataPage(PageHost& host, int card_type, QWidget* parent = nullptr);
  ~DataPage() override;

  QLineEdit* edit(Control id) const;
  QGroupBox* sector_box(int slot) const;
  QPushButton* button(Control id) const;

  int current_group() const { return group_; }
  bool block_modified(int index) const { return modified_[index]; }
  bool key_a_changed(int slot) const { return key_a_changed_[slot]; }

  // The group buttons: make group g current and read it.
  void select_group(int g);
  void read_group();
  void write_group();
  void open_other_sectors();

 private:
  // The edits of a slot by field: blocks 0..2, key A, access bits, key B.
  QLineEdit* slot_edit(int slot, int field) const;
  void mark_edit(int k);
  // The edits' names for screen readers, with the sectors shown.
  void name_edits();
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
