// SPDX-License-Identifier: MIT
// The keyboard filter of the pages and their dialogs: F1 opens the help
// file, Enter and Escape neither close nor reset the page or dialog, and
// only hex digits and backspace can be typed into its edits. Buttons,
// radios and arrows keep their ordinary keys, and a message box or dialog
// opened from the page is left alone.
#pragma once

#include <QObject>
#include <QValidator>

#include <functional>

class QWidget;

namespace kelvo::demo {

class KeyFilter : public QObject {
  Q_OBJECT
 public:
  // Installs itself on `root` and every widget inside it, now and later.
  explicit KeyFilter(QWidget* root);

  // An extra rule checked first: true drops a typed character (the
  // other-sectors dialog's sector number).
  void set_extra_drop(std::function<bool(QObject* target)> drop) { extra_drop_ = std::move(drop); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void attach(QObject* o);
  QWidget* root_;
  std::function<bool(QObject*)> extra_drop_;
};

// Hex digits only, whether typed or pasted, optionally turned into lower
// case: text that is not hex never reaches the edits that use it.
class HexValidator : public QValidator {
 public:
  HexValidator(bool lower_case, QObject* parent) : QValidator(parent), lower_case_(lower_case) {}
  State validate(QString& input, int& pos) const override;

 private:
  bool lower_case_;
};

// Accepts decimal digits only (up to the edit's length limit).
class DigitsValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
};

}  // namespace kelvo::demo
