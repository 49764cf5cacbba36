// SPDX-License-Identifier: MIT
// The page view: hosts at most one page at a time in eight page slots,
// switches pages on the menu commands, runs connect and disconnect, paints
// the background and closes the reader when it goes.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <array>

#include "demo/shell/commands.h"
#include "demo/shell/connection.h"
#include "demo/shell/page_host.h"

class QScrollArea;

namespace kelvo::demo {

class CMainFrame;

class CCardlabView : public QWidget, public PageHost {
  Q_OBJECT
 public:
  explicit CCardlabView(CMainFrame* frame);
  ~CCardlabView() override;

  // Background, settings, menu enabling, the start-up connection.
  void initial_update();

  // A page command, connect, disconnect or help.
  void run_command(int command);

  // The page in the slot, or nullptr.
  QWidget* page(Slot slot) const { return pages_[static_cast<int>(slot)]; }
  int card_type_copy() const { return card_type_; }

  void set_status_text(const QString& text) override;
  void apply_card_type(int card_type) override;
  Connection& connection() override { return connection_; }

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void show_page(Slot slot);
  void destroy_page(Slot slot);
  QWidget* create_page(Slot slot);

  CMainFrame* frame_;
  QScrollArea* scroll_;
  QPixmap background_;
  int card_type_;
  Connection connection_;
  std::array<QPointer<QWidget>, kSlotCount> pages_;
};

}  // namespace kelvo::demo
