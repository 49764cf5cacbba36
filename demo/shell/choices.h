// SPDX-License-Identifier: MIT
// Radios and check boxes act on their checked state, however it changed: a
// click, the keyboard, or a screen reader's toggle action (which checks a
// button without clicking it). And Tab into a group of radios lands on its
// checked radio.
#pragma once

#include <QButtonGroup>
#include <QObject>

class QWidget;

namespace kelvo::demo {

// Calls (page->*chosen)(id) each time a button of the group becomes the
// checked one. A page connects it after showing its stored choices, so
// showing them does nothing more.
template <class Page>
void on_chosen(QButtonGroup* group, Page* page, void (Page::*chosen)(int)) {
  QObject::connect(group, &QButtonGroup::idToggled, page, [page, chosen](int id, bool checked) {
    if (checked) (page->*chosen)(id);
  });
}

// Checks the group's button `id` without calling its on_chosen handler: a
// page's own command, or a stored choice shown again, has already done what
// choosing it does.
void check_quietly(QButtonGroup* group, int id);

// Makes the checked radio of each group in `root` the group's one tab stop,
// now and whenever the check moves. (Qt moves a group's tab stop only to a
// radio that takes the focus, so Tab would land on the first radio.)
void tab_to_checked_radios(QWidget* root);

}  // namespace kelvo::demo
