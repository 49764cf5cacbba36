// SPDX-License-Identifier: MIT
#include "demo/shell/view.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>

#include "kelvo_L.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/help.h"
#include "demo/shell/main_frame.h"
#include "demo/shell/messages.h"
#include "demo/shell/page_table.h"
#include "demo/shell/settings.h"

namespace kelvo::demo {
namespace {

constexpr int kMaxPageWidth = 1400;

}  // namespace

CCardlabView::CCardlabView(CMainFrame* frame)
    : frame_(frame),
      scroll_(new QScrollArea(this)),
      card_type_(demo_state().card_type),
      connection_([this](const QString& text) { set_status_text(text); }) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The page sits in a scroll area: on a screen smaller than the page it
  // scrolls, and the window never has to grow past the screen. It takes the
  // width up to its maximum, centred; the view's background shows around it.
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setAccessibleName(QStringLiteral("操作页面"));
  // No tab stop of its own: it shows no focus. Tab goes from control to
  // control of the page, and the area scrolls the focused one into view.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setWidgetResizable(true);
  scroll_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  layout->addWidget(scroll_);
}

CCardlabView::~CCardlabView() {
  for (int i = 0; i < kSlotCount; ++i) destroy_page(static_cast<Slot>(i));
  connection_.close_at_exit();
}

void CCardlabView::initial_update() {
  background_.load(":/bitmaps/background166.png");
  load_settings(demo_state());
  card_type_ = demo_state().card_type;
  apply_card_type(card_type_);
  connection_.start_startup(this);
  set_status_text(QStringLiteral("正在连接端口,请等待..."));
}

void CCardlabView::set_status_text(const QString& text) {
  if (frame_) frame_->set_status_text(text);
}

void CCardlabView::apply_card_type(int card_type) {
  if (frame_) frame_->enable_by_card_type(card_type);
}

bool CCardlabView::event(QEvent* e) {
  if (e->type() == return_result_message()) {
    const intptr_t w = static_cast<MessageEvent*>(e)->wparam();
    if (w == 0) {
      set_status_text(link_failure_text());
    } else if (w == 1) {
      demo_state().connected = 1;
      set_status_text(QStringLiteral("通信成功!"));
    }
    return true;
  }
  return QWidget::event(e);
}

void CCardlabView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!background_.isNull()) p.drawTiledPixmap(rect(), background_);
  else p.fillRect(rect(), palette().window());
  const QString title = QStringLiteral("Velmar读写器演示程序");
  if (window()->windowTitle() != title) window()->setWindowTitle(title);
}

void CCardlabView::run_command(int command) {
  if (const PageRow* row = page_row_for_command(command)) {
    card_type_ = demo_state().card_type;
    show_page(row->slot_for ? row->slot_for(card_type_) : row->slot);
    return;
  }
  switch (command) {
    case kCmdConnect: connection_.connect_reader(this); break;
    case kCmdDisconnect: connection_.disconnect_reader(); break;
    case kCmdHelpButton:
    case kCmdHelpTopics: open_help(); break;
    default: break;
  }
}

void CCardlabView::show_page(Slot slot) {
  for (int i = 0; i < kSlotCount; ++i)
    if (static_cast<Slot>(i) != slot) destroy_page(static_cast<Slot>(i));
  QPointer<QWidget>& p = pages_[static_cast<int>(slot)];
  if (!p) {
    p = create_page(slot);
    // On wide screens the page keeps a readable width, centred.
    p->setMaximumWidth(kMaxPageWidth);
    scroll_->setWidget(p);
    p->setAutoFillBackground(false);  // the scroll area turns it on; the view paints the background
  }
  p->show();
}

void CCardlabView::destroy_page(Slot slot) {
  QPointer<QWidget>& p = pages_[static_cast<int>(slot)];
  if (!p) return;
  if (scroll_->widget() == p) scroll_->takeWidget();
  delete p.data();
  p = nullptr;
}

QWidget* CCardlabView::create_page(Slot slot) {
  // A new page works with the card type chosen last (the device page may
  // have changed it since the view took its copy).
  card_type_ = demo_state().card_type;
  return page_row_for_slot(slot)->make(PageContext{*this, card_type_, size(), this});
}

}  // namespace kelvo::demo
