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
  static constexpr int kMaxLines = 12;

  CpuPage(PageHost& host, QWidget* parent = nullptr);
  ~CpuPage() override;

  QWidget* control(int id) const;
  QLineEdit* edit(int id) const;
  QPushButton* button(int id) const;
  QListWidget* list() const;
  QStringList lines() const;
  QString status_text() const;
  QString card_number_text() const;

  // The day the log file is named after (today unless a test sets it).
  void set_clock(std::function<QDate()> today) { today_ = std::move(today); }

  // The page's commands.
  void choose_card_kind(int kind);  // radios 40028 (0), 40027 (1), 40052 (2)
  void set_multi_slot(bool on);     // check box 40013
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
  // One APDU to the card of the current kind; the answer, or the status.
  int16_t exchange(std::span<const uint8_t> apdu, std::vector<uint8_t>& answer);
  void run_cipher(bool encrypting);
  void advance_focus(int id);

  PageHost& host_;
  std::unique_ptr<Ui::CpuPage> ui_;
  QButtonGroup* kind_group_;
  std::function<QDate()> today_ = [] { return QDate::currentDate(); };
};

}  // namespace kelvo::demo
