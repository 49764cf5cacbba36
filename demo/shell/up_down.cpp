// SPDX-License-Identifier: MIT
#include "demo/shell/up_down.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvo::demo {

// Pairs two arrow buttons with a line edit that shows the position. Arrow clicks and the buddy's
// Up and Down keys both go through step, which announces the step and then, in automatic mode,
// moves the position. Each change ends in set_position, which keeps it in range and rewrites the
// buddy's text.
UpDownControl::UpDownControl(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int delta : {+1, -1}) {
    auto* b = new QToolButton(this);
    b->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
    b->setAutoRepeat(true);
    b->setFixedSize(18, 12);
    // Like a spin box's arrows, no tab stop: the Up and Down keys in the
    // buddy step the position.
    b->setFocusPolicy(Qt::NoFocus);
    b->setAccessibleName(delta > 0 ? QStringLiteral("增加") : QStringLiteral("减少"));
    connect(b, &QToolButton::clicked, this, [this, delta] { step(delta); });
    layout->addWidget(b);
  }
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void UpDownControl::set_buddy(QLineEdit* edit) {
  buddy_ = edit;
  // The Up and Down keys in the buddy step as the arrows do.
  edit->installEventFilter(this);
  show_position();
}

bool UpDownControl::eventFilter(QObject* watched, QEvent* event) {
  if (watched == buddy_ && event->type() == QEvent::KeyPress && isEnabled()) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      step(key == Qt::Key_Up ? +1 : -1);
      // The key is used up here, so the edit does not see it; while the control is disabled, it
      // does.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void UpDownControl::set_range(int low, int high) {
  low_ = low;
  high_ = high;
  // Pulls the old position into the new range: 15 becomes 3 when the range shrinks to 0..3.
  set_position(position_);
}

void UpDownControl::set_position(int position) {
  position_ = std::clamp(position, low_, high_);
  show_position();
}

void UpDownControl::step(int delta) {
  // Listeners get the position from before the step. Without automatic mode nothing else happens
  // here, and moving is left to them.
  emit stepped(position_, delta);
  if (!automatic_) return;
  int next = position_ + delta;
  // In a range 0..15, a step up from 15 gives 16, which becomes 0 when wrapping and 15 otherwise.
  if (next > high_) next = wraps_ ? low_ : high_;
  if (next < low_) next = wraps_ ? high_ : low_;
  set_position(next);
}

void UpDownControl::show_position() {
  if (buddy_) buddy_->setText(QString::number(position_));
}

}  // namespace kelvo::demo
