// SPDX-License-Identifier: MIT
#include "shell/choices.h"

#include <QAbstractButton>
#include <QSignalBlocker>

namespace kelvo::demo {

void check_quietly(QButtonGroup* group, int id) {
  const QSignalBlocker quiet(group);
  if (QAbstractButton* b = group->button(id)) b->setChecked(true);
}

}  // namespace kelvo::demo
