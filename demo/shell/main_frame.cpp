// SPDX-License-Identifier: MIT
#include "demo/shell/main_frame.h"

#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include "demo/shell/app.h"
#include "demo/shell/commands.h"
#include "demo/shell/controls.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/help.h"
#include "demo/shell/lock_keys.h"
#include "demo/shell/page_table.h"
#include "demo/shell/prompter.h"
#include "demo/shell/view.h"

namespace kelvo::demo {
namespace {

// Builds the window around one page view and routes every command through a single path. The
// constructor makes the menu, toolbar and status bar before the view, so their actions and message
// pane exist when the view starts. Every menu entry and tool button comes from add_command, which
// files it under its command number and connects it to on_command; that answers the about box and
// exit itself and hands the rest to the view. Closing by any route ends in closeEvent, which asks
// first.
const QString kHelpPrompt = QStringLiteral("关于rf读写器及库函数的介绍和相关说明");

// The toolbar's prompts go to the status bar only, not into tool tips.
class NoToolTips : public QObject {
 public:
  using QObject::QObject;
  // True swallows the tool tip event before the button sees it; every other event passes through.
  bool eventFilter(QObject*, QEvent* e) override { return e->type() == QEvent::ToolTip; }
};

}  // namespace

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Hello"));
  setWindowIcon(QIcon(":/icons/icon128.png"));
  // setGeometry places the area inside the frame, so the title bar and borders may end up outside
  // the screen. fit_into_screen corrects that once the frame's size is known.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) setGeometry(screen->availableGeometry());
  build_menu();
  build_toolbar();
  build_status_bar();
  view_ = new CCardlabView(this);
  setCentralWidget(view_);
  view_->initial_update();
  // Help that does not open says why in the status bar.
  set_help_reporter([this](const QString& text) { set_status_text(text); });
}

// Shrinks the client area only as far as needed, then shifts the whole frame inside. With a
// 1920x1080 area at 0,0, a frame of 30 above and 4 on the other sides, and a client of 1920x1080
// at 0,0, the client becomes 1912x1046 and moves to 4,30.
bool CMainFrame::fit_into_screen() {
  const QScreen* s = screen();
  // A maximized or full-screen window gets its size from the window manager and is left alone.
  if (!s || isMaximized() || isFullScreen()) return false;
  const QRect available = s->availableGeometry();
  const QRect outer = frameGeometry();
  if (available.contains(outer)) return false;
  // The frame's thickness on each side, as the gap between the outer and inner rectangles.
  const QMargins frame(geometry().left() - outer.left(), geometry().top() - outer.top(),
                       outer.right() - geometry().right(), outer.bottom() - geometry().bottom());
  QRect client = geometry();
  client.setSize(client.size().boundedTo(available.marginsRemoved(frame).size()));
  QRect fitted(client.topLeft() - QPoint(frame.left(), frame.top()), client.size().grownBy(frame));
  // Moved the least that brings the whole frame inside.
  fitted.moveLeft(std::clamp(fitted.left(), available.left(), available.right() + 1 - fitted.width()));
  // bottom() is top + height - 1, hence the +1. The size was bounded above, so the upper limit
  // cannot fall below the lower one, which std::clamp requires.
  fitted.moveTop(std::clamp(fitted.top(), available.top(), available.bottom() + 1 - fitted.height()));
  setGeometry(QRect(fitted.topLeft() + QPoint(frame.left(), frame.top()), client.size()));
  return true;
}

CMainFrame::~CMainFrame() {
  // The reporter holds a pointer to this window, so it is removed before anything is torn down.
  set_help_reporter({});
  close_help();
  // The view goes first, while the status bar it reports to still exists.
  delete view_;
  // on_command checks this pointer, so a command arriving during the rest of the teardown does
  // nothing.
  view_ = nullptr;
}

// The window owns the action, and actions_ finds it again by number. A second action with the same
// number would replace the first there, so each command is added once.
QAction* CMainFrame::add_command(int command, const QString& caption, const QString& prompt) {
  auto* a = new QAction(caption, this);
  a->setObjectName(control_name(command));
  // The main window shows this tip as a temporary status message while the entry is hovered; it
  // covers the message pane without changing its text.
  if (!prompt.isEmpty()) a->setStatusTip(prompt);
  connect(a, &QAction::triggered, this, [this, command] { on_command(command); });
  actions_.insert(command, a);
  return a;
}

// Page entries sit directly on the bar in table order. A row with command 0 gets no entry, because
// its page is reached through another row's command.
void CMainFrame::build_menu() {
  QMenuBar* bar = menuBar();
  for (const PageRow& row : page_rows())
    if (row.command)
      bar->addAction(add_command(row.command, QString::fromUtf16(row.caption), QString::fromUtf16(row.prompt)));
  QMenu* help = bar->addMenu(QStringLiteral("帮助(&H)"));
  help->addAction(add_command(kCmdAbout, QStringLiteral("关于 DemoQDX(&A)...")));
  QAction* topics = add_command(kCmdHelpTopics, QStringLiteral("帮助主题"), kHelpPrompt);
  // F1 anywhere in the window, shown beside the menu entry.
  topics->setShortcut(QKeySequence(Qt::Key_F1));
  help->addAction(topics);
  help->addAction(add_command(kCmdExit, QStringLiteral("退出系统")));
  // F10 takes the keyboard to the menu bar, its first entry highlighted;
  // the arrows move along it, Enter runs the entry, Escape leaves it.
  auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
  connect(f10, &QShortcut::activated, this, [bar] {
    // first() must not be called on an empty list.
    if (bar->actions().isEmpty()) return;
    bar->setFocus(Qt::ShortcutFocusReason);
    bar->setActiveAction(bar->actions().first());
  });
}

void CMainFrame::build_toolbar() {
  QToolBar* tools = addToolBar(QStringLiteral("工具栏"));
  tools->setObjectName(QStringLiteral("toolbar_128"));
  tools->setAccessibleName(QStringLiteral("工具栏"));
  tools->setIconSize(QSize(88, 21));
  tools->setToolButtonStyle(Qt::ToolButtonIconOnly);
  tools->setAllowedAreas(Qt::AllToolBarAreas);
  const struct {
    int command;
    const char* image;
    QString caption, prompt;
  } buttons[] = {
      {kCmdConnect, ":/icons/toolbar200.png", QStringLiteral("连接端口"), QStringLiteral("建立与读写器间的连接")},
      {kCmdDisconnect, ":/icons/toolbar201.png", QStringLiteral("断开连接"), QStringLiteral("断开与读写器间的连接")},
      {kCmdHelpButton, ":/icons/toolbar204.png", QStringLiteral("帮助"), kHelpPrompt},
  };
  for (const auto& b : buttons) {
    QAction* a = add_command(b.command, b.caption, b.prompt);
    a->setIcon(QIcon(b.image));
    tools->addAction(a);
    // The filter is a child of the button it watches and is deleted with it.
    if (QWidget* w = tools->widgetForAction(a)) w->installEventFilter(new NoToolTips(w));
  }
}

void CMainFrame::build_status_bar() {
  QStatusBar* bar = statusBar();
  message_pane_ = new QLabel(QStringLiteral("就绪"));
  message_pane_->setObjectName(QStringLiteral("status_pane_0"));
  // Stretch 1 gives the message pane all the width the three lock panes leave.
  bar->addWidget(message_pane_, 1);
  const QString texts[3] = {QStringLiteral("大写"), QStringLiteral("数字"), QStringLiteral("滚动")};
  for (int i = 0; i < 3; ++i) {
    auto* indicator = new QLabel(texts[i]);
    // Panes start grayed and stay so where the platform cannot tell the lock state.
    indicator->setEnabled(false);
    indicator->setFrameShape(QFrame::Panel);
    indicator->setFrameShadow(QFrame::Sunken);
    bar->addPermanentWidget(indicator);
    lock_panes_[i] = indicator;
  }
  // The lock keys can change in any window: looked up a few times a second
  // where the platform tells them.
  if (read_lock_keys()) {
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] {
      // A read that gives nothing leaves the panes as they were.
      if (auto keys = read_lock_keys()) show_lock_keys(*keys);
    });
    timer->start(250);
    // Shows the state now instead of after the first 250 ms.
    show_lock_keys(*read_lock_keys());
  }
}

void CMainFrame::show_lock_keys(const LockKeys& keys) {
  const bool on[3] = {keys.caps, keys.num, keys.scroll};
  for (int i = 0; i < 3; ++i) lock_panes_[i]->setEnabled(on[i]);
}

void CMainFrame::set_status_text(const QString& text) {
  if (message_pane_) message_pane_->setText(text);
}

QString CMainFrame::status_text() const { return message_pane_ ? message_pane_->text() : QString(); }

// Rows without a rule stay enabled. Ultralight grays both the key and the value page, Token only
// the value page. build_menu must have run, since it puts an action into actions_ for each row
// looked up here.
void CMainFrame::enable_by_card_type(int card_type) {
  for (const PageRow& row : page_rows())
    if (row.command && row.enabled) actions_.value(row.command)->setEnabled(row.enabled(card_type));
}

void CMainFrame::on_command(int command) {
  switch (command) {
    case kCmdAbout: CCardlabApp::show_about(this); break;
    // close() rather than quitting directly, so the exit question is asked here too.
    case kCmdExit: close(); break;
    default:
      if (view_) view_->run_command(command);
      break;
  }
}

// Enter answers Yes, the question's default; No or Escape ignores the event and the window stays
// open.
void CMainFrame::closeEvent(QCloseEvent* e) {
  if (prompter().question(this, QStringLiteral("是否确定真的要退出?"), notice_caption(), MessageIcon::warning)) {
    e->accept();
  } else {
    e->ignore();
  }
}

}  // namespace kelvo::demo
