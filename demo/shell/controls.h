// SPDX-License-Identifier: MIT
// Controls by name: each page and dialog lists its numbered controls in an
// `enum class Control`; control n has the object name "id_<n>", which tests
// and accessibility names use too.
#pragma once

#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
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

// A value is shown in a read-only field, its caption label's buddy: a
// screen reader says the caption as the field's name and the text as its
// value, and Tab reaches it. The start shows when the text is the wider.
inline void show_value(QLineEdit* field, const QString& text) {
  field->setText(text);
  field->setCursorPosition(0);
}

// The text field of an editable combo box takes the box's name (its
// caption, through the caption's buddy): a screen reader reads the field
// that has the focus, not the box.
inline void name_text_field(QComboBox* combo) {
  QLineEdit* field = combo->lineEdit();
  if (QAccessibleInterface* box = QAccessible::queryAccessibleInterface(combo); field && box)
    field->setAccessibleName(box->text(QAccessible::Name));
}
