// SPDX-License-Identifier: MIT
// The read/write test page: one select-authenticate-read or -write of a
// block, over and over on a 50 ms timer, every call logged with its result,
// and for Mifare Classic cards the failures of each step counted. A cycle's
// calls run one per turn of the event loop, so a stop is taken between two
// exchanges, not only between cycles.
#pragma once

#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QButtonGroup;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace Ui {
class ReadWriteTestPage;
}

namespace kelvo::demo {

class UpDownControl;

class ReadWriteTestPage : public QWidget {
  Q_OBJECT
 public:
  // The controls by name; control n has the object name "id_<n>".
  enum class Control {
    mode_box = 4003,      // 操作方式
    read_mode = 4000,     // 读数据
    write_mode = 4001,    // 写数据
    sector_label = 4004,  // 扇区号:
    sector = 4005,
    sector_arrows = 4006,
    block_label = 4002,  // 块号:
    block = 4007,
    block_arrows = 4008,
    key_label = 4019,  // 密码:
    key = 4018,
    data_label = 4012,  // 块值:
    data = 4010,
    start = 4009,          // 执行操作
    stop = 4011,           // 终止操作
    calls_label = 4017,    // 函数调用列表
    results_label = 4016,  // 结果显示列表
    calls = 4013,
    results = 4014,
    data_list = 4015,
  };

  enum Counter { kHalt, kRequest, kAnticoll, kSelect, kAuthen, kRead, kWrite, kCounterCount };

  ReadWriteTestPage(int card_type, QWidget* parent = nullptr);
  ~ReadWriteTestPage() override;

  QWidget* control(Control id) const;
  QLineEdit* edit(Control id) const;
  QListWidget* list(Control id) const;
  UpDownControl* sector_control() const;
  UpDownControl* block_control() const;
  bool running() const { return timer_.isActive() || step_timer_.isActive(); }
  unsigned counter(Counter c) const { return counters_[c]; }

  // The page's commands.
  void choose_mode(int mode);  // read_mode (0), write_mode (1)
  void start_test();
  void stop_test();
  // One whole cycle at once, then the timer runs on.
  void run_cycle();

  // The counter message shown by stop_test.
  QString counter_message() const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  int mode() const;
  // Shows the refusal and returns true for a control block in write mode.
  bool refuse_control_block(int sector, int block);
  bool log_call(const char* name, int16_t result);
  void log_data(const QString& hex);
  // The cycle's calls, one step each; a step that returns false ends the
  // cycle. False when the cycle does not start (a refused control block).
  bool begin_cycle();
  void classic_steps(int sector, int block);
  void page_card_steps(int block);
  // Runs the next step; false once the cycle is over.
  bool run_step();
  void on_period();
  void on_step();
  // Ends the cycle in progress after its current call.
  void end_cycle();

  std::unique_ptr<Ui::ReadWriteTestPage> ui_;
  int card_type_;
  QButtonGroup* mode_group_;
  QTimer timer_;       // the period between cycles
  QTimer step_timer_;  // the next call of the cycle in progress
  std::vector<std::function<bool()>> steps_;
  size_t next_step_ = 0;
  int last_mode_ = 0;
  int line_ = 0;
  std::array<unsigned, kCounterCount> counters_{};
};

}  // namespace kelvo::demo
