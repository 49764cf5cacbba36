// SPDX-License-Identifier: MIT
// Shared by the start-up benchmark's two window programs: notes when the
// first painted window is on screen, prints it and leaves.
#pragma once

#include <time.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "usage.h"

namespace kelvo::bench {

// Watches the whole application for its first paint event. The report waits
// for the event loop's next turn, so the paint pass it belongs to, and the
// flush of the window's contents, are done by then.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(QApplication& app) { app.installEventFilter(this); }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (!seen_ && event->type() == QEvent::Paint && object->isWidgetType()) {
      seen_ = true;
      QWidget* window = static_cast<QWidget*>(object)->window();
      QTimer::singleShot(0, [window] {
        // "<monotonic ns> <width> <height>": when, and the window's size.
        std::printf("%lld %d %d\n", monotonic_ns(), window->width(), window->height());
        std::fflush(stdout);
        // Straight out: closing the windows would ask Demo's exit question.
        std::_Exit(0);
      });
    }
    return false;
  }

 private:
  bool seen_ = false;
};

}  // namespace kelvo::bench
