// SPDX-License-Identifier: MIT
#include "demo/shell/connection.h"

#include <QCoreApplication>

#include "kelvo_L.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/messages.h"
#include "demo/shell/page_host.h"
#include "demo/shell/prompter.h"
#include "demo/shell/settings.h"

namespace kelvo::demo {

// Opens, checks and closes the reader through the one handle in demo_state(). start_startup does
// this on the worker and reports to a receiver on the main thread; connect_reader and
// disconnect_reader wait for that worker first, then work directly and pass their progress to the
// status sink. close_at_exit stops the worker before the last close.
Connection::Connection(StatusSink status) : status_(std::move(status)) {}

void Connection::start_startup(QObject* receiver) {
  QPointer<QObject> target(receiver);
  worker_.start([target](Worker& w) {
    if (w.sleep_or_stop(200)) return;
    const int32_t handle = OpenUSB();
    uint8_t text[kStatusTextSize] = {};
    const int16_t status = rf_get_status(handle, text);
    demo_state().handle.store(handle);
    // A handle of 3 with status 0 gives 1; with any other status it gives 0, though the handle
    // stays published.
    const intptr_t ok = (handle > 0 && status == 0) ? 1 : 0;
    w.call_on_main([target, ok] {
      if (!target) return;
      MessageEvent report(return_result_message(), ok);
      QCoreApplication::sendEvent(target.data(), &report);
    });
  });
}

void Connection::wait_startup() { worker_.wait(); }

bool Connection::connect_reader(QWidget* parent, char* status_text) {
  worker_.wait();
  DemoState& s = demo_state();
  CloseUSB(s.reader());
  s.handle.store(OpenUSB());
  uint8_t text[kStatusTextSize] = {};
  const int16_t status = rf_get_status(s.reader(), text);
  // Copied before the status is judged, so the caller's buffer is filled on failure too.
  if (status_text) std::copy(text, text + kStatusTextSize, status_text);
  status_(QStringLiteral("正在连接端口,请等待..."));
  if (status != 0) {
    s.connected = 0;
    prompter().message(parent, QStringLiteral("端口通信失败,请重新设置端口!"), operation_caption());
    status_(link_failure_text());
    return false;
  }
  s.connected = 1;
  status_(QStringLiteral("通信成功!"));
  // Saved only after the reader has answered, so a failed attempt leaves the stored port and baud
  // as they were.
  store_setting("COM", "port", s.port);
  store_setting("COM", "baund", s.baud);
  return true;
}

void Connection::disconnect_reader() {
  worker_.wait();
  DemoState& s = demo_state();
  const int16_t status = CloseUSB(s.reader());
  s.connected = 0;
  status_(status == 0 ? QStringLiteral("断开连接!") : link_failure_text());
}

void Connection::close_at_exit() {
  worker_.stop();
  CloseUSB(demo_state().reader());
}

}  // namespace kelvo::demo
