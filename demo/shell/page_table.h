// SPDX-License-Identifier: MIT
// Every page of the view in one table: its slot, the menu command that shows
// it (with caption and status prompt), when that command is enabled, and how
// the page is made. The menu, the view and the tests read it; a new page is
// one row.
#pragma once

#include <QSize>
#include <QString>

#include <span>

#include "demo/shell/commands.h"

class QWidget;

namespace kelvo::demo {

class PageHost;

// What a page is made with.
struct PageContext {
  PageHost& host;
  int card_type;    // the card type chosen last
  QSize view_size;  // the view's size when the page is made
  QWidget* parent;
};

struct PageRow {
  Slot slot;
  int command;  // 0: shown through another row's command (see slot_for)
  const char16_t* caption;
  const char16_t* prompt;                // status bar prompt, or empty
  bool (*enabled)(int card_type);        // nullptr: always enabled
  Slot (*slot_for)(int card_type);       // nullptr: the row's own slot
  QWidget* (*make)(const PageContext&);
};

// In menu order.
std::span<const PageRow> page_rows();

// The row of a menu command or of a slot; nullptr when there is none.
const PageRow* page_row_for_command(int command);
const PageRow* page_row_for_slot(Slot slot);

}  // namespace kelvo::demo
