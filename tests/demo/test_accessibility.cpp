// SPDX-License-Identifier: MIT
// What a screen reader says: every control that takes the focus, on every
// page and dialog, has a name of its own; a field that shows a value says
// its caption and the value; Tab goes round the visible controls and into a
// group of radios at its checked one.
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMap>
#include <QRadioButton>
#include <QToolBar>

#include "demo_fixture.h"
#include "demo/pages/cpu_page.h"
#include "demo/pages/device_page.h"
#include "demo/shell/main_frame.h"

namespace kelvo::demo::test {
namespace {

QString accessible_text(QWidget* w, QAccessible::Text t) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  return a ? a->text(t).trimmed() : QString();
}

QString accessible_name(QWidget* w) { return accessible_text(w, QAccessible::Name); }

QString who(QWidget* w) { return QStringLiteral("%1 (%2)").arg(w->objectName(), w->metaObject()->className()); }

// The controls of `root` that the Tab key or a click can focus, unnamed or
// named like another of them.
QStringList unnamed_or_alike(QWidget* root) {
  QStringList faults;
  QMap<QString, QString> seen;  // name -> object name
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (w->focusPolicy() == Qt::NoFocus || !w->isVisibleTo(root) || w->focusProxy()) continue;
    const QString name = accessible_name(w);
    if (name.isEmpty()) {
      faults << who(w) + " has no name";
    } else if (seen.contains(name)) {
      faults << QStringLiteral("%1 and %2 are both \"%3\"").arg(seen[name], who(w), name);
    } else {
      seen[name] = who(w);
    }
  }
  return faults;
}

// Read-only fields say what they show as their value, under a name of
// their own; an editable combo box's text field is named like the box.
QStringList unread_fields(QWidget* root) {
  QStringList faults;
  for (QLineEdit* e : root->findChildren<QLineEdit*>()) {
    if (!e->isVisibleTo(root)) continue;
    if (auto* combo = qobject_cast<QComboBox*>(e->parentWidget()); combo && combo->lineEdit() == e) {
      if (accessible_name(e).isEmpty() || accessible_name(e) != accessible_name(combo))
        faults << who(combo) + "'s text field is named \"" + accessible_name(e) + "\"";
    } else if (e->isReadOnly()) {
      if (accessible_text(e, QAccessible::Value) != e->text().trimmed())
        faults << who(e) + " does not say \"" + e->text() + "\"";
      if (accessible_name(e).isEmpty() || (!e->text().isEmpty() && accessible_name(e).contains(e->text())))
        faults << who(e) + " is named \"" + accessible_name(e) + "\", not by its caption";
    }
  }
  return faults;
}

// Whether a radio of the choice that `radio` belongs to (its button group,
// or the radios beside it) is checked.
bool choice_made(QRadioButton* radio) {
  if (radio->group()) return radio->group()->checkedButton() != nullptr;
  for (QRadioButton* r : radio->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly))
    if (!r->group() && r->isChecked()) return true;
  return false;
}

// One round of Tab from the first control of `screen`: every stop is a
// visible control of the screen, and a radio stop is the checked radio of
// its group (when one is checked).
QStringList tab_faults(QWidget* screen) {
  QWidget* window = screen->window();
  auto tab_stop = [](QWidget* w) {
    return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isVisible() && w->isEnabled() && !w->focusProxy();
  };
  // Not a radio: Tab is to come into each group of radios from outside.
  QWidget* first = screen;
  do first = first->nextInFocusChain();
  while (first != screen && !(screen->isAncestorOf(first) && tab_stop(first) && !qobject_cast<QRadioButton*>(first)));
  if (first == screen) return {"no tab stop"};
  first->setFocus(Qt::TabFocusReason);
  QStringList faults;
  QWidget* at = first;
  for (int n = 0; n < 500; ++n) {
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(at, &tab);
    at = window->focusWidget();
    if (!at || at == first) return faults;
    if (!screen->isAncestorOf(at) || !at->isVisible())
      faults << "Tab stops at " + who(at) + " \"" + accessible_name(at) + "\"";
    auto* radio = qobject_cast<QRadioButton*>(at);
    if (radio && !radio->isChecked() && choice_made(radio))
      faults << "Tab enters the radios at the unchecked " + who(radio);
  }
  return faults << "Tab does not come round";
}

class AccessibilityTest : public DemoTest {};

TEST_F(AccessibilityTest, EveryFocusableControlOfEveryPageAndDialogHasItsOwnName) {
  for_each_page_and_dialog(
      [](QWidget* screen, const std::string& where) { EXPECT_EQ(unnamed_or_alike(screen), QStringList()) << where; });
}

TEST_F(AccessibilityTest, FieldsAreReadAndTabGoesRoundTheVisibleControlsOfEveryPageAndDialog) {
  for_each_page_and_dialog([](QWidget* screen, const std::string& where) {
    EXPECT_EQ(unread_fields(screen), QStringList()) << where;
    EXPECT_EQ(tab_faults(screen), QStringList()) << where;
  });
}

// The device page's product fields and the CPU page's status and card
// number: the caption is the name, what the field shows is the value.
TEST_F(AccessibilityTest, ValueFieldsSayTheirCaptionAndTheirValue) {
  ASSERT_NO_FATAL_FAILURE(open_reader());
  DevicePage device(host_);
  CpuPage cpu(host_);
  cpu.find_card();
  ASSERT_EQ(cpu.status_text(), "寻卡成功");
  ASSERT_TRUE(cpu.card_number_text().startsWith("0x"));
  using D = DevicePage::Control;
  using C = CpuPage::Control;
  const struct {
    QWidget* field;
    QString name, value;
  } cases[] = {
      {device.control(D::software_version), "软件版本号", "QDX##DRVSFT-V1.0L"},
      {device.control(D::hardware_version), "硬件版本号", "KV-R30 USB V3.20"},
      {cpu.control(C::status), "状态", "寻卡成功"},
      {cpu.control(C::card_number), "卡号", cpu.card_number_text()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accessible_name(c.field), c.name) << c.field->objectName().toStdString();
    EXPECT_EQ(accessible_text(c.field, QAccessible::Value), c.value) << c.field->objectName().toStdString();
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
