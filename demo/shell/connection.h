// SPDX-License-Identifier: MIT
// Opening and closing the reader: the start-up connection in the background,
// and connect and disconnect on the main thread.
//
// The library runs one exchange at a time, so no main-thread call may
// overlap the worker's open and status exchange. The worker keeps the new
// handle to itself until its status exchange has returned and only then
// publishes it (one atomic store); main-thread calls before that use the
// null handle and fail at once with no I/O. Connect, disconnect and the
// final close first wait for the worker.
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

#include "demo/shell/worker.h"

class QWidget;

namespace kelvo::demo {

// Large enough for any status text the reader sends (one reply, at most
// 255 bytes) and a terminator.
constexpr int kStatusTextSize = 256;

class Connection {
 public:
  using StatusSink = std::function<void(const QString&)>;
  explicit Connection(StatusSink status);

  // Waits 200 ms, opens the reader and asks its status, then sends the
  // registered message "ReturnResult" (wParam 1 open and answering, else 0)
  // to `receiver` and waits until it has been handled.
  void start_startup(QObject* receiver);
  // Waits for the start-up worker (delivering its report).
  void wait_startup();

  // Closes and reopens the reader. `status_text` (kStatusTextSize bytes)
  // receives the reader's status text. True when the reader answered; on
  // failure the message box has been shown.
  bool connect_reader(QWidget* parent, char* status_text = nullptr);
  void disconnect_reader();
  // The final close when the view goes: stops the worker, closes the handle.
  void close_at_exit();

 private:
  StatusSink status_;
  Worker worker_;
};

}  // namespace kelvo::demo
