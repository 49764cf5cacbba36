// SPDX-License-Identifier: MIT
// The device page: version texts and serial number, connection, beeper, the
// reader's I/O port, LED display and clock, and the card type that the other
// pages use. A ticker refreshes the clock fields once a second.
#pragma once

#include <QWidget>

#include <array>
#include <atomic>
#include <memory>

#include "shell/connection.h"
#include "shell/worker.h"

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
  DevicePage(PageHost& host, QWidget* parent = nullptr);
  ~DevicePage() override;

  QWidget* control(int id) const;
  QLineEdit* edit(int id) const;
  QComboBox* combo(int id) const;
  UpDownControl* brightness_control() const;
  bool ticker_paused() const { return paused_; }

  // The page's commands.
  void connect_from_page();
  void disconnect_from_page();
  void beep();
  void port_input();
  void port_output();
  void choose_led_control(int mode);   // the radios 10045 (0) and 10046 (1)
  void choose_time_display(int time);  // the radios 10047 (0) and 10048 (1)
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
  void clock_edited(int id);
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
