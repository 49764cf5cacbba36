// SPDX-License-Identifier: MIT
// Controls by their number: every numbered control of a page or dialog has
// the object name "id_<number>", which tests and accessibility names use too.
#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

// The object name of control number id.
inline QString control_name(int id) { return QStringLiteral("id_%1").arg(id); }

// Control number id among the children of parent, as a T; nullptr when
// there is none of that type.
template <class T = QWidget>
T* find_control(const QObject* parent, int id) {
  return parent->findChild<T*>(control_name(id));
}
