// What a page needs from the window that holds it: the status bar, the menu
// enabling and the connection. The view provides it; tests provide their own.
#pragma once

#include <QString>

namespace kelvo::demo {

class Connection;

class PageHost {
 public:
  virtual ~PageHost() = default;
  // Replaces the text of the status bar's message pane.
  virtual void set_status_text(const QString& text) = 0;
  // Enables and grays the menu commands for the card type.
  virtual void apply_card_type(int card_type) = 0;
  virtual Connection& connection() = 0;
};

}  // namespace kelvo::demo
