// SPDX-License-Identifier: MIT
// The real message boxes behind the prompter: Escape answers No, and a
// question can make No its default answer.
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "demo_fixture.h"

namespace kelvo::demo::test {
namespace {

// Asks through the widget prompter and presses `key` in the box it shows;
// records the box's default button.
bool answer_with(int key, DefaultAnswer by_default, QMessageBox::StandardButton* default_button) {
  set_prompter(nullptr);
  QTimer::singleShot(0, [key, default_button] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    *default_button = box->standardButton(box->defaultButton());
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(box->focusWidget() ? box->focusWidget() : box, &press);
  });
  const bool yes = prompter().question(nullptr, QStringLiteral("是否继续?"), application_title(), MessageIcon::none,
                                       by_default);
  return yes;
}

TEST(Prompter, EscapeAnswersNoAndEnterTakesTheDefault) {
  const struct {
    int key;
    DefaultAnswer by_default;
    bool yes;
    QMessageBox::StandardButton button;
  } cases[] = {{Qt::Key_Escape, DefaultAnswer::yes, false, QMessageBox::Yes},
               {Qt::Key_Escape, DefaultAnswer::no, false, QMessageBox::No},
               {Qt::Key_Return, DefaultAnswer::yes, true, QMessageBox::Yes},
               {Qt::Key_Return, DefaultAnswer::no, false, QMessageBox::No}};
  for (const auto& c : cases) {
    QMessageBox::StandardButton shown = QMessageBox::NoButton;
    EXPECT_EQ(answer_with(c.key, c.by_default, &shown), c.yes) << c.key;
    EXPECT_EQ(shown, c.button) << c.key;
  }
  set_prompter(nullptr);
}

}  // namespace
}  // namespace kelvo::demo::test
