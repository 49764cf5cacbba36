// SPDX-License-Identifier: MIT
// The device page: version texts and serial number, connection, beeper, the
// reader's I/O port, LED display and clock, and the card type that the other
// pages use. A ticker refreshes the clock fields once a second.
#pragma once

#include <QWidget>

#include <array>
#include <atomic>
#include <memory>

#include "demo/shell/connection.h"
#include "demo/shell/worker.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;

namespace Ui {
class DevicePage;
}

namespace kelvo::demo {

class PageHost;
class UpDownControl;

class DevicePage : public QWidget {
  Q_OBJECT
 public:
  // The controls by name; control n has the object name "id_<n>".
  enum class Control {
    product_box = 10001,     // 产品信息
    software_label = 10003,  // 软件版本号
    software_version = 10006,
    hardware_label = 10004,  // 硬件版本号
    hardware_version = 10007,
    serial_label = 10005,  // 产品序列号
    serial_number = 10008,
    port_box = 10002,    // 端口设置
    port_label = 10077,  // 端口：
    port = 10076,
    baud_label = 10025,  // 波特率：
    baud = 10075,
    connect = 10072,          // 连接
    disconnect = 10073,       // 断开连接
    beep_box = 10011,         // 蜂鸣控制
    beep_time_label = 10010,  // 鸣响时间(*10ms)
    beep_time = 10051,
    beep = 10038,           // 执行鸣响
    io_box = 10026,         // 读写器端口
    io_data_label = 10023,  // 输入/输出数据
    io_data = 10060,
    port_input = 10041,      // 端口输入
    port_output = 10040,     // 端口输出
    led_box = 10012,         // LED 显示控制
    pc_control = 10045,      // 计算机控制
    reader_control = 10046,  // 读写器控制
    content_label = 10013,   // 内容：
    content = 10052,
    show_date = 10047,   // 日期
    show_time = 10048,   // 时间
    date_label = 10014,  // 日期：
    year = 10053,
    year_label = 10016,  // 年
    month = 10054,
    month_label = 10017,  // 月
    day = 10055,
    day_label = 10018,   // 日
    time_label = 10015,  // 时间：
    hour = 10056,
    hour_label = 10019,  // 时
    minute = 10057,
    minute_label = 10020,  // 分
    second = 10058,
    second_label = 10021,      // 秒
    brightness_label = 10022,  // 亮度
    brightness = 10059,
    brightness_arrows = 10044,
    refresh_display = 10067,  // 刷新显示
    card_box = 10024,         // 卡型选择
    card_m1 = 10065,          // M1
    card_ultralight = 10074,  // Ultralight
    card_4k = 10063,          // 4K
    card_ml = 10066,          // ML
    card_token = 10064,       // Token
  };

  DevicePage(PageHost& host, QWidget* parent = nullptr);
  ~DevicePage() override;

  QWidget* control(Control id) const;
  QLineEdit* edit(Control id) const;
  QComboBox* combo(Control id) const;
  UpDownControl* brightness_control() const;
  bool ticker_paused() const { return paused_; }

  // The page's commands.
  void connect_from_page();
  void disconnect_from_page();
  void beep();
  void port_input();
  void port_output();
  void choose_led_control(int mode);   // pc_control (0), reader_control (1)
  void choose_time_display(int time);  // show_date (0), show_time (1)
  void refresh_display();
  void step_brightness(int position, int delta);
  void choose_card_type(int card_type);

 protected:
  bool event(QEvent* e) override;

 private:
  // The page's fields and its controls: read_fields takes what is typed,
  // show_fields puts the stored values back.
  struct Fields {
    QString beep_time = QStringLiteral("30");
    QString port_data;
    QString content;
    std::array<QString, 6> clock;  // year, month, day, hour, minute, second
    int led_control = 1;
    int time_choice = 1;
    int card_type = 0;
  };
  void read_fields();
  void show_fields();
  void enable_by_led_control();
  void write_back_clock();
  void refresh_clock();
  void clock_edited(Control id);
  void start_ticker();
  void show_reader_texts();

  PageHost& host_;
  std::unique_ptr<Ui::DevicePage> ui_;
  QButtonGroup* control_group_;
  QButtonGroup* time_group_;
  QButtonGroup* card_group_;
  Fields fields_;
  char status_text_[kStatusTextSize] = {};
  uint8_t serial_[17] = {};
  std::atomic<bool> paused_{false};
  Worker ticker_;
};

}  // namespace kelvo::demo
