// SPDX-License-Identifier: MIT
// The pages' keyboard filter holds for what is typed into their fields and
// for Enter and Escape; buttons, radios, arrows and the message boxes and
// dialogs opened from a page keep their ordinary keys.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include "demo_fixture.h"
#include "demo/pages/data_page.h"
#include "demo/pages/key_page.h"
#include "demo/pages/value_page.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/key_dialog.h"
#include "demo/shell/up_down.h"

namespace kelvo::demo::test {
namespace {

// A key pressed and released, as the keyboard sends it.
void stroke(QWidget* w, int key, const QString& text = QString()) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &release);
}

class KeyboardTest : public DemoTest {
 protected:
  void TearDown() override {
    page_.reset();
    DemoTest::TearDown();
  }
  void make_key_page() { page_ = std::make_unique<KeyPage>(kCardM1); }
  std::unique_ptr<KeyPage> page_;
};

TEST_F(KeyboardTest, AMessageBoxOpenedFromAPageAnswersTheKeyboard) {
  DataPage page(host_, kCardM1);
  page.show();
  for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
    QMessageBox box(QMessageBox::NoIcon, "DemoQDX", "x", QMessageBox::Ok, &page);
    box.show();
    stroke(box.button(QMessageBox::Ok), key, key == Qt::Key_Return ? "\r" : "\x1b");
    EXPECT_FALSE(box.isVisible()) << key;
  }
  // Enter and Escape in the page's own fields still do nothing.
  page.edit(DataPage::Control::slot0_block1)->setText("12");
  stroke(page.edit(DataPage::Control::slot0_block1), Qt::Key_Escape, "\x1b");
  stroke(page.edit(DataPage::Control::slot0_block1), Qt::Key_Return, "\r");
  EXPECT_TRUE(page.isVisible());
  EXPECT_EQ(page.edit(DataPage::Control::slot0_block1)->text(), "12");
}

TEST_F(KeyboardTest, SpacePressesAPagesButtonAndChoosesARadio) {
  make_key_page();
  page_->show();
  QPushButton* load = page_->button(KeyPage::Control::load_keys);
  load->setFocus();
  stroke(load, Qt::Key_Space, " ");
  EXPECT_EQ(prompter_.message_texts(), QStringList{"装载密码到单元0失败！"});  // no reader

  auto* direct = static_cast<QRadioButton*>(page_->control(KeyPage::Control::auth_direct));
  stroke(direct, Qt::Key_Space, " ");
  EXPECT_EQ(demo_state().auth_mode, 1);
  // The sector arrows answer Up and Down in their edit.
  stroke(page_->edit(KeyPage::Control::sector), Qt::Key_Up);
  stroke(page_->edit(KeyPage::Control::sector), Qt::Key_Up);
  stroke(page_->edit(KeyPage::Control::sector), Qt::Key_Down);
  EXPECT_EQ(page_->edit(KeyPage::Control::sector)->text(), "1");
}

TEST_F(KeyboardTest, EnterPressesAFocusedButtonOnThePages) {
  make_key_page();
  page_->show();
  QPushButton* load = page_->button(KeyPage::Control::load_keys);
  load->setFocus();
  stroke(load, Qt::Key_Return, "\r");
  EXPECT_EQ(prompter_.message_texts(), QStringList{"装载密码到单元0失败！"});  // no reader

  prompter_.messages.clear();
  ValuePage value(host_, kCardM1);
  value.show();
  QPushButton* yes = value.button(ValuePage::Control::yes);
  yes->setFocus();
  value.edit(ValuePage::Control::value)->setText("5");
  stroke(yes, Qt::Key_Enter, "\r");
  EXPECT_FALSE(prompter_.messages.empty()) << "YES ran the operation";
}

TEST_F(KeyboardTest, KeyDialogButtonsAnswerTheKeyboardAndItsFieldDoesNot) {
  {
    KeyDialog dialog;
    dialog.show();
    stroke(dialog.key_edit(), Qt::Key_Escape, "\x1b");
    EXPECT_TRUE(dialog.isVisible());
    stroke(find_control<QPushButton>(&dialog, KeyDialog::Control::cancel), Qt::Key_Space, " ");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
  }
  {
    KeyDialog dialog;
    dialog.show();
    QPushButton* ok = find_control<QPushButton>(&dialog, KeyDialog::Control::ok);
    ok->setFocus();
    stroke(ok, Qt::Key_Return, "\r");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
}

// From the menu to the result with the keyboard alone: on every page and
// dialog each control is a tab stop, each button, radio and check box goes
// down under Space, and each field with arrows steps with Up.
TEST_F(KeyboardTest, EveryControlOfEveryPageAndDialogAnswersTheKeyboard) {
  for_each_page_and_dialog([](QWidget* screen, const std::string& where) {
    for (QWidget* w : screen->findChildren<QWidget*>()) {
      if (!w->isVisibleTo(screen) || !w->isEnabled() || w->focusPolicy() == Qt::NoFocus || w->focusProxy()) continue;
      if (qobject_cast<QLabel*>(w)) continue;  // selectable text, focused by a click only
      const std::string name = where + " " + w->objectName().toStdString();
      // A group of radios is one tab stop (the checked one); arrows move in it.
      if (!qobject_cast<QRadioButton*>(w)) {
        EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus) << name << " is no tab stop";
      }
      auto* b = qobject_cast<QAbstractButton*>(w);
      if (!b) continue;
      b->setFocus();
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
      QApplication::sendEvent(b, &press);
      EXPECT_TRUE(b->isDown()) << name << " does not answer Space";
      b->setDown(false);  // let go without running the command
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
      QApplication::sendEvent(b, &release);
    }
    for (UpDownControl* arrows : screen->findChildren<UpDownControl*>()) {
      if (!arrows->isEnabled() || !arrows->buddy() || !arrows->isVisibleTo(screen)) continue;
      int steps = 0;
      const auto counting = QObject::connect(arrows, &UpDownControl::stepped, [&steps] { ++steps; });
      stroke(arrows->buddy(), Qt::Key_Up);
      QObject::disconnect(counting);
      EXPECT_EQ(steps, 1) << where << " " << arrows->objectName().toStdString() << " does not answer Up";
    }
  });
}

}  // namespace
}  // namespace kelvo::demo::test
