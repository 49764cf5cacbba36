// SPDX-License-Identifier: MIT
// Registered window messages as named Qt event types: the same name always
// gives the same event type.
#pragma once

#include <QEvent>
#include <QString>

#include <cstdint>

namespace kelvo::demo {

QEvent::Type registered_message(const QString& name);

inline QEvent::Type return_result_message() { return registered_message("ReturnResult"); }
inline QEvent::Type show_message_message() { return registered_message("ShowMessage"); }
inline QEvent::Type refresh_window_message() { return registered_message("RefreshWindow"); }

// Registers the program's three messages (program start).
void register_messages();

class MessageEvent : public QEvent {
 public:
  MessageEvent(QEvent::Type type, intptr_t wparam = 0, intptr_t lparam = 0)
      : QEvent(type), wparam_(wparam), lparam_(lparam) {}
  intptr_t wparam() const { return wparam_; }
  intptr_t lparam() const { return lparam_; }

 private:
  intptr_t wparam_;
  intptr_t lparam_;
};

}  // namespace kelvo::demo
