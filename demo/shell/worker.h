// SPDX-License-Identifier: MIT
// A background thread that reports to the main thread with blocking calls.
// The main thread can wait for it at any time: while waiting it serves the
// worker's pending call, so a report in flight never deadlocks the wait.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <thread>

namespace kelvo::demo {

class Worker {
 public:
  Worker();
  ~Worker();  // waits
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts `body` on a new thread (waiting for any earlier one first).
  void start(std::function<void(Worker&)> body);

  // Worker side: runs `fn` on the main thread and returns when it is done.
  // Does nothing once a stop was asked for.
  void call_on_main(const std::function<void()>& fn);

  // Worker side: sleeps up to `ms`; true when a stop was asked for.
  bool sleep_or_stop(int ms);

  // Main thread: asks the body to stop (checked by sleep_or_stop and
  // call_on_main), then waits.
  void stop();
  // Main thread: waits for the body to end, serving its calls meanwhile.
  void wait();

  bool running() const { return thread_.joinable(); }

 private:
  QObject context_;  // lives on the main thread; the calls run there
  std::thread thread_;
  std::atomic<bool> finished_{true};
  std::atomic<bool> stop_{false};
};

}  // namespace kelvo::demo
