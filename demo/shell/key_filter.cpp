// SPDX-License-Identifier: MIT
#include "demo/shell/key_filter.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "demo/shell/help.h"
#include "protocol/bytes.h"

namespace kelvo::demo {
namespace {

bool is_hex_digit(QChar c) { return hex_digit(c.unicode()) >= 0; }

}  // namespace

KeyFilter::KeyFilter(QWidget* root) : QObject(root), root_(root) { attach(root); }

void KeyFilter::attach(QObject* o) {
  if (!o->isWidgetType()) return;
  o->installEventFilter(this);
  // Enter presses a focused push button, as Space does (outside a dialog a
  // push button takes Enter only when it is an auto-default one).
  if (auto* button = qobject_cast<QPushButton*>(o)) button->setAutoDefault(true);
  for (QObject* child : o->children()) attach(child);
}

bool KeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ChildAdded) {
    attach(static_cast<QChildEvent*>(event)->child());
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  // A message box or dialog opened from here is a window of its own: it
  // answers the keyboard as everywhere else.
  auto* widget = static_cast<QWidget*>(watched);
  if (widget->window() != root_->window()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_F1) {
    open_help();
    return true;
  }
  // Buttons, radios and arrows keep their ordinary keys (Space presses a
  // button, Enter a focused push button); what they leave unused reaches
  // the root, where Enter and Escape end.
  const bool field = qobject_cast<QLineEdit*>(watched) != nullptr;
  if (!field && watched != root_) return false;
  switch (key->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return true;
    case Qt::Key_Backspace:
      return false;
    default:
      break;
  }
  if (!field) return false;
  // A typed character: text that prints, without Ctrl (shortcuts such as
  // copy and paste keep working; what they paste is converted leniently).
  const QString text = key->text();
  if (text.isEmpty() || !text[0].isPrint() || (key->modifiers() & Qt::ControlModifier)) return false;
  if (extra_drop_ && extra_drop_(watched)) return true;
  for (QChar c : text)
    if (!is_hex_digit(c)) return true;
  return false;
}

QValidator::State HexValidator::validate(QString& input, int&) const {
  for (QChar c : input)
    if (!is_hex_digit(c)) return Invalid;
  if (lower_case_) input = input.toLower();
  return Acceptable;
}

QValidator::State DigitsValidator::validate(QString& input, int&) const {
  for (QChar c : input)
    if (c < '0' || c > '9') return Invalid;
  return Acceptable;
}

}  // namespace kelvo::demo
