// SPDX-License-Identifier: MIT
#include "demo/shell/messages.h"

#include <QHash>

#include <mutex>

namespace kelvo::demo {

// Hands out Qt event types by name: the first request registers a new type, later ones get the
// same number, and a lock lets several threads ask.
QEvent::Type registered_message(const QString& name) {
  static std::mutex mutex;
  static QHash<QString, int> types;
  std::lock_guard lock(mutex);
  auto it = types.find(name);
  if (it == types.end()) it = types.insert(name, QEvent::registerEventType());
  return static_cast<QEvent::Type>(*it);
}

void register_messages() {
  return_result_message();
  show_message_message();
  refresh_window_message();
}

}  // namespace kelvo::demo
