// SPDX-License-Identifier: MIT
#include "demo/shell/choices.h"

#include <QAbstractButton>
#include <QRadioButton>
#include <QSignalBlocker>

namespace kelvo::demo {
namespace {

// The radios that make one choice with `radio`: its button group, or the
// auto-exclusive radios beside it.
QList<QAbstractButton*> choice_of(QAbstractButton* radio) {
  if (radio->group()) return radio->group()->buttons();
  // A radio with neither a group nor auto-exclusive siblings is a choice of its own, so it keeps
  // its tab stop.
  if (!radio->autoExclusive() || !radio->parentWidget()) return {radio};
  QList<QAbstractButton*> out;
  for (auto* b : radio->parentWidget()->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
    if (b->autoExclusive() && b->isCheckable() && !b->group()) out << b;
  return out;
}

void make_tab_stop(QAbstractButton* checked) {
  for (QAbstractButton* b : choice_of(checked)) {
    const int policy = b->focusPolicy();
    // Only the TabFocus bit changes, so a radio taken out of the tab order still takes focus from
    // a click if it did before.
    b->setFocusPolicy(static_cast<Qt::FocusPolicy>(b == checked ? policy | Qt::TabFocus : policy & ~Qt::TabFocus));
  }
}

}  // namespace

void check_quietly(QButtonGroup* group, int id) {
  // The blocker silences the group's idToggled only; the button's own toggled still fires, so the
  // tab stop set up by tab_to_checked_radios follows the check.
  const QSignalBlocker quiet(group);
  if (QAbstractButton* b = group->button(id)) b->setChecked(true);
}

void tab_to_checked_radios(QWidget* root) {
  for (QRadioButton* radio : root->findChildren<QRadioButton*>()) {
    if (radio->isChecked()) make_tab_stop(radio);
    QObject::connect(radio, &QAbstractButton::toggled, radio, [radio](bool checked) {
      if (checked) make_tab_stop(radio);
    });
  }
}

}  // namespace kelvo::demo
