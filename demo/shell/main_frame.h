// SPDX-License-Identifier: MIT
// The main frame: menu bar, toolbar and status bar around the page view,
// and the exit question.
#pragma once

#include <QHash>
#include <QMainWindow>

class QAction;
class QLabel;

namespace kelvo::demo {

class CCardlabView;
struct LockKeys;

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  explicit CMainFrame(QWidget* parent = nullptr);
  ~CMainFrame() override;

  // Fits the window, with the frame the window manager gave it, into the
  // screen's available area; false when it already fits.
  bool fit_into_screen();

  CCardlabView* view() const { return view_; }
  // The menu or toolbar action of a command number.
  QAction* action(int command) const { return actions_.value(command); }

  void set_status_text(const QString& text);
  QString status_text() const;

  // "值操作" and "密码操作" by card type.
  void enable_by_card_type(int card_type);

  // The 大写, 数字 and 滚动 panes: shown (enabled) while their lock is on.
  void show_lock_keys(const LockKeys& keys);
  QLabel* lock_pane(int i) const { return lock_panes_[i]; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  QAction* add_command(int command, const QString& caption, const QString& prompt = {});
  void build_menu();
  void build_toolbar();
  void build_status_bar();
  void on_command(int command);

  CCardlabView* view_ = nullptr;
  QLabel* message_pane_ = nullptr;
  QLabel* lock_panes_[3] = {};
  QHash<int, QAction*> actions_;
};

}  // namespace kelvo::demo
