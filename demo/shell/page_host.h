// SPDX-License-Identifier: MIT
// What a page needs from the window that holds it: the status bar, the menu
// enabling and the connection. The view provides it; tests provide their own.
#pragma once

#include <QString>

#include <cstdint>

#include "kelvo_L.h"

namespace kelvo::demo {

class Connection;

// A status that says the reader itself failed (no answer, a broken reply,
// the port gone or never open), not the card or the arguments.
inline bool is_link_failure(int16_t status) { return kelvo_status_kind(status) == KL_KIND_LINK; }
// The status text of a link failure: the reader, not the card, failed.
inline QString link_failure_text() { return QStringLiteral("通信失败!"); }

class PageHost {
 public:
  virtual ~PageHost() = default;
  // Replaces the text of the status bar's message pane.
  virtual void set_status_text(const QString& text) = 0;
  // Enables and grays the menu commands for the card type.
  virtual void apply_card_type(int card_type) = 0;
  virtual Connection& connection() = 0;

  // The status text of an outcome: `text`, or the link-failure text when
  // `status` says the reader itself failed.
  void report(int16_t status, const QString& text) {
    set_status_text(is_link_failure(status) ? link_failure_text() : text);
  }
  // For a call whose success shows nothing: the link-failure text when the
  // reader itself failed (else the status bar is left as it is).
  void report_link(int16_t status) {
    if (is_link_failure(status)) set_status_text(link_failure_text());
  }
};

}  // namespace kelvo::demo
