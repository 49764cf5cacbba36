// SPDX-License-Identifier: MIT
// The CPU and SAM card page: resets and APDU exchanges with SAM cards,
// contact CPU cards and the contactless side of dual-interface cards, an
// answer list, a daily command log, and DES on typed hex data.
#pragma once

#include <QDate>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace Ui {
class CpuPage;
}

namespace kelvo::demo {

class PageHost;

// What the page keeps for the run of the program: the PCB of the next T=1
// block and the last contact reset's baud code.
struct CpuSession {
  uint8_t pcb = 0;
  uint8_t baud_code = 1;
};
CpuSession& cpu_session();

class CpuPage : public QWidget {
  Q_OBJECT
 public:
  // The controls by name; control n has the object name "id_<n>".
  enum class Control {
    sam_card = 40028,          // Sam卡
    contact_card = 40027,      // 双界面卡(接触界面)或CPU卡
    contactless_card = 40052,  // 双界面卡(非接触界面)
    write_log = 40054,         // 写指令执行日志
    contact_box = 40015,       // Sam卡、CPU卡、双界面卡接触界面
    reset_baud_label = 40047,  // 复位波特率
    reset_baud = 40004,
    sam_slot_label = 40002,  // SAM卡选择
    sam_slot = 40003,
    multi_slot = 40013,             // 支持多个SAM卡卡座
    contact_reset = 40011,          // 复位
    contact_challenge = 40024,      // GetRamd
    contactless_box = 40014,        // 双界面卡非接触界面
    find_card = 40001,              // 寻卡
    contactless_reset = 40026,      // 复位
    halt = 40006,                   // HALT
    field_reset = 40005,            // reset
    contactless_challenge = 40055,  // GetRamd
    status_label = 40050,           // 状态
    status = 40049,
    card_number_label = 40051,  // 卡号
    card_number = 40048,
    key_label = 40016,  // 密钥：
    key_0 = 40029,
    key_1 = 40030,
    key_2 = 40031,
    key_3 = 40032,
    key_4 = 40033,
    key_5 = 40034,
    key_6 = 40035,
    key_7 = 40036,
    key_8 = 40045,
    data_label = 40017,  // 数据：
    data_0 = 40037,
    data_1 = 40038,
    data_2 = 40039,
    data_3 = 40040,
    data_4 = 40041,
    data_5 = 40042,
    data_6 = 40043,
    data_7 = 40044,
    data_8 = 40046,
    result_label = 40018,  // 结果：
    result = 40012,
    encrypt = 40008,        // 加密
    decrypt = 40022,        // 解密
    clear = 40023,          // 清除
    command_label = 40019,  // 指令：
    command = 40021,
    execute = 40009,         // 执行
    answers_label = 40020,   // 执行结果
    answers_header = 40025,  // SW1SW2  DATA
    answers = 40010,
  };

  static constexpr int kMaxLines = 12;

  CpuPage(PageHost& host, QWidget* parent = nullptr);
  ~CpuPage() override;

  QWidget* control(Control id) const;
  QLineEdit* edit(Control id) const;
  QPushButton* button(Control id) const;
  QListWidget* list() const;
  QStringList lines() const;
  QString status_text() const;
  QString card_number_text() const;

  // The day the log file is named after (today unless a test sets it).
  void set_clock(std::function<QDate()> today) { today_ = std::move(today); }

  // The page's commands.
  void choose_card_kind(int kind);  // sam_card (0), contact_card (1), contactless_card (2)
  void set_multi_slot(bool on);
  void contact_reset();
  void contact_get_challenge();
  void find_card();
  void contactless_reset();
  void halt();
  void rf_field_reset();
  void contactless_get_challenge();
  void execute();
  void encrypt();
  void decrypt();
  void clear_command();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void apply_enabling();
  void add_line(const QString& line);
  void show_status(const QString& text);
  void show_card_number(const QString& text);
  // One APDU to the card of the current kind; the answer, or the status.
  int16_t exchange(std::span<const uint8_t> apdu, std::vector<uint8_t>& answer);
  void run_cipher(bool encrypting);
  void advance_focus(Control id);
  QCheckBox* multi_slot() const;
  QComboBox* sam_slot() const;

  PageHost& host_;
  std::unique_ptr<Ui::CpuPage> ui_;
  QButtonGroup* kind_group_;
  std::function<QDate()> today_ = [] { return QDate::currentDate(); };
};

}  // namespace kelvo::demo
