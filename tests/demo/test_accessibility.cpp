// SPDX-License-Identifier: MIT
// What a screen reader says: every control that takes the focus, on every
// page and dialog, has a name of its own.
#include <QAccessible>
#include <QCoreApplication>
#include <QMap>
#include <QToolBar>

#include "demo_fixture.h"
#include "shell/main_frame.h"

namespace kelvo::demo::test {
namespace {

QString accessible_name(QWidget* w) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  return a ? a->text(QAccessible::Name).trimmed() : QString();
}

// The controls of `root` that the Tab key or a click can focus, unnamed or
// named like another of them.
QStringList unnamed_or_alike(QWidget* root) {
  QStringList faults;
  QMap<QString, QString> seen;  // name -> object name
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (w->focusPolicy() == Qt::NoFocus || !w->isVisibleTo(root) || w->focusProxy()) continue;
    const QString name = accessible_name(w);
    const QString who = QStringLiteral("%1 (%2)").arg(w->objectName(), w->metaObject()->className());
    if (name.isEmpty()) {
      faults << who + " has no name";
    } else if (seen.contains(name)) {
      faults << QStringLiteral("%1 and %2 are both \"%3\"").arg(seen[name], who, name);
    } else {
      seen[name] = who;
    }
  }
  return faults;
}

class AccessibilityTest : public DemoTest {};

TEST_F(AccessibilityTest, EveryFocusableControlOfEveryPageAndDialogHasItsOwnName) {
  for_each_page_and_dialog(
      [](QWidget* screen, const std::string& where) { EXPECT_EQ(unnamed_or_alike(screen), QStringList()) << where; });
}

TEST_F(AccessibilityTest, TheMainWindowsToolbarAndControlsHaveNames) {
  CMainFrame frame;
  frame.show();
  QCoreApplication::processEvents();
  QToolBar* tools = frame.findChild<QToolBar*>();
  ASSERT_TRUE(tools);
  EXPECT_EQ(accessible_name(tools), "工具栏");
  EXPECT_EQ(unnamed_or_alike(&frame), QStringList());
}

}  // namespace
}  // namespace kelvo::demo::test
