// SPDX-License-Identifier: MIT
#include "demo/shell/worker.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>

namespace kelvo::demo {

using namespace std::chrono_literals;

// Runs one body at a time on a background thread. The body's reports block until the main thread
// runs them through context_, so wait() keeps delivering those queued calls while it polls
// finished_; a bare join there would deadlock.
Worker::Worker() = default;

Worker::~Worker() { stop(); }

void Worker::start(std::function<void(Worker&)> body) {
  wait();
  stop_ = false;
  finished_ = false;
  thread_ = std::thread([this, body = std::move(body)] {
    body(*this);
    finished_ = true;
  });
}

void Worker::call_on_main(const std::function<void()>& fn) {
  if (stop_) return;
  QMetaObject::invokeMethod(
      &context_, [this, &fn] {
        // The stop may come after this call was queued; the second check skips fn yet still
        // releases the blocked worker.
        if (!stop_) fn();
      },
      Qt::BlockingQueuedConnection);
}

bool Worker::sleep_or_stop(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (stop_) return true;
    std::this_thread::sleep_for(5ms);
  }
  return stop_;
}

void Worker::stop() {
  stop_ = true;
  wait();
}

void Worker::wait() {
  if (!thread_.joinable()) return;
  while (!finished_) {
    QCoreApplication::sendPostedEvents(&context_, QEvent::MetaCall);
    std::this_thread::sleep_for(1ms);
  }
  thread_.join();
}

}  // namespace kelvo::demo
