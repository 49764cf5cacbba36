// SPDX-License-Identifier: MIT
// The single-step page: runs the Mifare card commands of the library one at
// a time and logs each call (newest on top) with its arguments and outcome.
#pragma once

#include <QIcon>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace Ui {
class SingleStepPage;
}

namespace kelvo::demo {

class PageHost;
class UpDownControl;

class SingleStepPage : public QWidget {
  Q_OBJECT
 public:
  // The controls by name; control n has the object name "id_<n>".
  enum class Control {
    commands_box = 20018,    // 命令函数
    reset = 20001,           // Reset
    request = 20002,         // Request
    anticoll = 20003,        // Anticoll
    select = 20006,          // Select
    authenticate = 20007,    // Authen.
    load_key = 20004,        // LoadKey
    read = 20008,            // Read
    write = 20009,           // Write
    halt = 20010,            // Halt
    increment = 20005,       // Incr.
    decrement = 20011,       // Decr.
    restore = 20012,         // Restore
    transfer = 20013,        // Transfer
    parameters = 20017,      // 命令参数
    read_write_box = 20019,  // Read/Write
    hex = 20030,             // HEX
    hex_data = 20025,
    ascii = 20031,  // ASCII
    ascii_data = 20026,
    block_label = 20023,  // 块号
    block = 20027,
    block_arrows = 20029,
    sector_label = 20021,  // 扇区号
    sector = 20033,
    sector_arrows = 20034,
    value_box = 20020,    // Value
    value_label = 20024,  // 值
    value = 20028,
    init_value = 20014,  // 初始化值
    show_value = 20015,  // 显示当前值
    log = 20016,
  };

  explicit SingleStepPage(PageHost& host, QWidget* parent = nullptr);
  ~SingleStepPage() override;

  QPushButton* button(Control id) const;
  QLineEdit* edit(Control id) const;
  QRadioButton* radio(Control id) const;
  UpDownControl* updown(Control id) const;
  QTreeWidget* log() const;
  // The log's texts: row 0 is the newest call; column 1 the call, 2 the result.
  QString log_text(int row, int column) const;
  int log_rows() const;
  // The image index a log row uses: 2 success, 3 failure.
  int log_image(int row) const;

  // The block address of the page fields for the page's card type.
  // A write of a Mifare Classic trailer whose access bits do not check is
  // refused with a warning (true); the card would block the sector.
  bool refuse_unsafe_trailer(const QByteArray& data);
  uint32_t block_address() const;

  // The commands of the page's buttons.
  void reset_reader();
  void request();
  void anticoll();
  void select();
  void authenticate();
  void load_key();
  void read_block();
  void write_block();
  void halt();
  void init_value();
  void increment();
  void decrement();
  void restore();
  void transfer();
  void show_value();
  void open_parameters();
  void clear_log();

  // Replaces the "key number" dialog (tests): returns true for OK, after
  // which the user key sector holds the number.
  void set_key_sector_asker(std::function<bool(QWidget*)> ask) { ask_key_sector_ = std::move(ask); }

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  enum class ValueCommand { init, increment, decrement, show };

  // Page fields from the controls; false never stops a command (a bad
  // number keeps its last value after the prompt).
  void read_fields();
  void show_fields();
  void choose_hex(bool hex);
  void log_call(int16_t status, const QString& text);
  // The value text checks before a value command: false stops it.
  bool check_value(ValueCommand command, uint32_t* number);
  bool classic() const;
  // Mifare Classic and Mifare Light cards hold values; Ultralight and Token do not.
  bool holds_values() const;
  void warn(const QString& text);

  PageHost& host_;
  std::unique_ptr<Ui::SingleStepPage> ui_;
  int card_type_;
  std::vector<QIcon> images_;
  std::function<bool(QWidget*)> ask_key_sector_;

  // Page fields.
  QString hex_text_, ascii_text_, value_text_;
  int hex_ascii_ = 0;  // 0 HEX, 1 ASCII
  uint32_t block_ = 0, sector_ = 0;

  // The row the next "ShowMessage" adds.
  int pending_image_ = 0;
  QString pending_text_, pending_result_;
};

}  // namespace kelvo::demo
