// SPDX-License-Identifier: MIT
// What a screen reader says: every control that takes the focus, on every
// page and dialog, has a name of its own.
#include <QAccessible>
#include <QCoreApplication>
#include <QMap>
#include <QToolBar>

#include "demo_fixture.h"
#include "pages/command_param_dialog.h"
#include "pages/key_number_dialog.h"
#include "pages/other_sectors_dialog.h"
#include "shell/demo_state.h"
#include "shell/key_dialog.h"
#include "shell/main_frame.h"
#include "shell/page_table.h"
#include "shell/view.h"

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

TEST_F(AccessibilityTest, EveryFocusableControlOfEveryPageHasItsOwnName) {
  for (int card : {kCardM1, kCard4K, kCardML}) {
    CMainFrame frame;  // loads the settings, then the card type to try
    demo_state().card_type = card;
    frame.show();
    for (const PageRow& row : page_rows()) {
      if (row.command == 0 || (row.enabled && !row.enabled(card))) continue;
      frame.view()->run_command(row.command);
      QCoreApplication::processEvents();
      const Slot slot = row.slot_for ? row.slot_for(card) : row.slot;
      QWidget* page = frame.view()->page(slot);
      ASSERT_TRUE(page) << row.command << " card " << card;
      EXPECT_EQ(unnamed_or_alike(page), QStringList()) << "card " << card << " page " << row.command;
    }
  }
}

TEST_F(AccessibilityTest, EveryFocusableControlOfEveryDialogHasItsOwnName) {
  KeyDialog key;
  KeyNumberDialog key_number;
  OtherSectorsDialog other_sectors;
  CommandParamDialog parameters;
  for (QDialog* d : std::initializer_list<QDialog*>{&key, &key_number, &other_sectors, &parameters}) {
    d->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(unnamed_or_alike(d), QStringList()) << d->metaObject()->className();
  }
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
