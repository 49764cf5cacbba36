// SPDX-License-Identifier: MIT
#include "demo/shell/prompter.h"

#include <QMessageBox>

#include "demo/shell/key_dialog.h"

namespace kelvo::demo {
namespace {

// Answers the demo's prompts with modal Qt windows and keeps the pointer to the prompter in use.
// Callers reach it through prompter(), so a replacement set with set_prompter takes effect from
// the next call.
QMessageBox::Icon box_icon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::information: return QMessageBox::Information;
    case MessageIcon::warning: return QMessageBox::Warning;
    case MessageIcon::none: break;
  }
  return QMessageBox::NoIcon;
}

class WidgetPrompter : public Prompter {
 public:
  void message(QWidget* parent, const QString& text, const QString& caption, MessageIcon icon) override {
    QMessageBox box(box_icon(icon), caption, text, QMessageBox::Ok, parent);
    box.exec();
  }
  bool question(QWidget* parent, const QString& text, const QString& caption, MessageIcon icon,
                DefaultAnswer by_default) override {
    QMessageBox box(box_icon(icon), caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    // The default button is the one Enter presses.
    box.setDefaultButton(by_default == DefaultAnswer::no ? QMessageBox::No : QMessageBox::Yes);
    // Closing the box by its title bar counts as Escape, so it also answers No.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  }
  bool ask_key(QWidget* parent, const QString& label) override {
    KeyDialog dialog(parent);
    // An empty label keeps the dialog's own text.
    if (!label.isEmpty()) dialog.set_label(label);
    return dialog.exec() == QDialog::Accepted;
  }
};

WidgetPrompter g_widgets;
// Never null: it starts at the built-in prompter, and set_prompter turns nullptr back into it.
Prompter* g_current = &g_widgets;

}  // namespace

Prompter& prompter() { return *g_current; }

void set_prompter(Prompter* p) { g_current = p ? p : &g_widgets; }

QString application_title() { return QStringLiteral("DemoQDX"); }

}  // namespace kelvo::demo
