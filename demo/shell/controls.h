// SPDX-License-Identifier: MIT
// Controls by name: each page and dialog lists its numbered controls in an
// `enum class Control`; control n has the object name "id_<n>", which tests
// and accessibility names use too.
#pragma once

#include <QLabel>
#include <QObject>
#include <QString>
#include <QWidget>

#include <concepts>
#include <type_traits>

template <class Id>
concept ControlId = std::is_enum_v<Id>;
// A control's enum, or a plain number for the controls a page numbers as it
// builds them (the ML page's grid).
template <class Id>
concept ControlNumber = ControlId<Id> || std::same_as<Id, int>;

// The object name of control number id.
inline QString control_name(int id) { return QStringLiteral("id_%1").arg(id); }
template <ControlId Id>
QString control_name(Id id) {
  return control_name(static_cast<int>(id));
}

// The control n places after `first` in a numbered run (the key page's
// sixteen key edits, a sector's blocks).
template <ControlId Id>
constexpr Id nth(Id first, int n) {
  return static_cast<Id>(static_cast<int>(first) + n);
}

// Control id among the children of parent, as a T; nullptr when there is
// none of that type.
template <class T = QWidget, ControlNumber Id>
T* find_control(const QObject* parent, Id id) {
  return parent->findChild<T*>(control_name(id));
}

// A value shown in a label beside its caption: a screen reader says both
// ("硬件版本号 V1.2"), where it would say only one of them.
inline void show_value(QLabel* value, const QLabel* caption, const QString& text) {
  value->setText(text);
  value->setAccessibleName((caption->text() + QLatin1Char(' ') + text).trimmed());
}
