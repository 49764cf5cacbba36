// SPDX-License-Identifier: MIT
// Every message box, question and Key dialog of the demo goes through this
// interface, so tests can answer them without a modal window.
#pragma once

#include <QString>

class QWidget;

namespace kelvo::demo {

enum class MessageIcon { none, information, warning };

// Which answer of a question Enter gives. Escape always answers No.
enum class DefaultAnswer { yes, no };

class Prompter {
 public:
  virtual ~Prompter() = default;
  // A message box with an OK button.
  virtual void message(QWidget* parent, const QString& text, const QString& caption,
                       MessageIcon icon = MessageIcon::none) = 0;
  // A Yes/No question; true for Yes.
  virtual bool question(QWidget* parent, const QString& text, const QString& caption,
                        MessageIcon icon = MessageIcon::none, DefaultAnswer by_default = DefaultAnswer::yes) = 0;
  // The Key dialog; true for OK, after which the entered key of the shared
  // state holds the new key (Cancel leaves it unchanged). `label` replaces
  // the dialog's "密码" where a page asks for a particular key.
  virtual bool ask_key(QWidget* parent, const QString& label = QString()) = 0;
};

// The prompter in use: modal windows unless a test installed its own.
Prompter& prompter();
// Installs `p` (not owned); nullptr puts the modal windows back.
void set_prompter(Prompter* p);

// The captions the pages use.
inline QString operation_caption() { return QStringLiteral("操作提示"); }
inline QString notice_caption() { return QStringLiteral("提示"); }
// The application's title, the caption of the pages' questions.
QString application_title();

}  // namespace kelvo::demo
