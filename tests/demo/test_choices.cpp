// SPDX-License-Identifier: MIT
// Radios and check boxes act on their checked state, however it changed: a
// screen reader's or voice control's toggle action (which checks a button
// without clicking it) changes a page exactly as a click does, and the
// choices a page restores when it is made write nothing.
#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QFile>
#include <QRadioButton>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "demo_fixture.h"
#include "demo/pages/command_param_dialog.h"
#include "demo/pages/cpu_page.h"
#include "demo/pages/device_page.h"
#include "demo/pages/key_page.h"
#include "demo/pages/read_write_test_page.h"
#include "demo/pages/single_step_page.h"
#include "demo/pages/single_step_settings.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/settings.h"

namespace kelvo::demo::test {
namespace {

// Choices stored by an earlier run: 4K cards, direct keys, the SAM card.
const QByteArray kStoredChoices = "[PARA]\ncardtype=2\nauthmode=1\n[SAM]\ncardtype=0\n";

struct PageCase {
  const char* name;
  std::function<QWidget*(PageHost&)> make;
  std::vector<int> steps;  // the radios and check boxes to act on, in order
};

template <ControlId... Id>
std::vector<int> ids(Id... id) {
  return {static_cast<int>(id)...};
}

std::vector<PageCase> page_cases() {
  using D = DevicePage::Control;
  using C = CpuPage::Control;
  using K = KeyPage::Control;
  using R = ReadWriteTestPage::Control;
  using S = SingleStepPage::Control;
  using P = CommandParamDialog::Control;
  return {
      {"device", [](PageHost& h) { return new DevicePage(h); },
       ids(D::show_date, D::show_time, D::pc_control, D::reader_control, D::card_ultralight, D::card_m1, D::card_ml,
           D::card_token, D::card_4k)},
      {"cpu", [](PageHost& h) { return new CpuPage(h); },
       ids(C::multi_slot, C::multi_slot, C::contact_card, C::contactless_card, C::sam_card, C::multi_slot,
           C::write_log, C::write_log)},
      {"key", [](PageHost&) { return new KeyPage(kCard4K); },
       ids(K::auth_stored, K::auth_direct, K::key_type_b, K::key_type_a, K::change_b, K::change_a, K::load_b,
           K::load_a)},
      {"read/write test", [](PageHost&) { return new ReadWriteTestPage(kCard4K); }, ids(R::write_mode, R::read_mode)},
      {"single step", [](PageHost& h) { return new SingleStepPage(h); }, ids(S::ascii, S::hex)},
      {"command parameters", [](PageHost&) { return new CommandParamDialog; },
       ids(P::request_std, P::request_plain, P::mode_idle, P::mode_all, P::key_set_1, P::key_set_2, P::key_set_0,
           P::auth_stored_2, P::typed_sector, P::default_sector, P::auth_key, P::auth_stored)},
  };
}

// The lines that differ, side by side.
QStringList differences(const QStringList& toggled, const QStringList& clicked) {
  QStringList out;
  for (qsizetype i = 0; i < std::max(toggled.size(), clicked.size()); ++i)
    if (toggled.value(i) != clicked.value(i))
      out << QStringLiteral("toggled \"%1\", clicked \"%2\"").arg(toggled.value(i), clicked.value(i));
  return out;
}

class ChoicesTest : public DemoTest {
 protected:
  // A fresh program with the stored choices loaded.
  void fresh_start() {
    reset_demo_state();
    reset_single_step_settings();
    demo_state().start_dir = dir_.path();
    write_file("re30.ini", kStoredChoices);
    load_settings(demo_state());
  }

  // What a choice can change: the page's controls, the shared state,
  // re30.ini, and what the page told its window.
  QStringList snapshot(QWidget* page, const FakeHost& host) const {
    QStringList out;
    for (QWidget* w : page->findChildren<QWidget*>()) {
      if (!w->objectName().startsWith("id_")) continue;
      auto* b = qobject_cast<QAbstractButton*>(w);
      out << w->objectName() + (w->isEnabled() ? " on" : " off") + (b && b->isChecked() ? " checked" : "");
    }
    const DemoState& s = demo_state();
    const SingleStepSettings& step = single_step_settings();
    out << QStringLiteral("card %1 led %2 time %3 auth %4 key %5 sam %6")
               .arg(s.card_type)
               .arg(s.led_control)
               .arg(s.time_choice)
               .arg(s.auth_mode)
               .arg(s.key_type)
               .arg(s.sam_card_kind);
    out << QStringLiteral("request %1 mode %2 variant %3 source %4")
               .arg(step.request_command)
               .arg(step.request_mode)
               .arg(step.auth_variant)
               .arg(step.key_sector_source);
    out << QString::fromLatin1(read_file("re30.ini"));
    out << host.statuses;
    for (int t : host.applied_card_types) out << QStringLiteral("menus for card type %1").arg(t);
    return out;
  }

  // Makes the page afresh and acts on each step's button by a click or
  // through its accessible toggle action; the snapshot after each step.
  std::vector<QStringList> run(const PageCase& c, bool by_action) {
    fresh_start();
    FakeHost host;
    std::unique_ptr<QWidget> page(c.make(host));
    EXPECT_EQ(read_file("re30.ini"), kStoredChoices) << c.name << ": restoring the choices stored nothing";
    EXPECT_TRUE(host.statuses.isEmpty() && host.applied_card_types.empty()) << c.name;
    std::vector<QStringList> trace;
    for (int id : c.steps) {
      auto* b = find_control<QAbstractButton>(page.get(), id);
      EXPECT_TRUE(b && b->isEnabled() && (qobject_cast<QCheckBox*>(b) || !b->isChecked()))
          << c.name << " id_" << id << " cannot be chosen at this step";
      if (!b) return trace;
      if (by_action) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
        EXPECT_TRUE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
      } else {
        b->click();
      }
      trace.push_back(snapshot(page.get(), host));
    }
    return trace;
  }
};

// The table covers every radio and check box of each page.
TEST_F(ChoicesTest, AToggleActionChangesEveryPageExactlyAsAClickDoes) {
  for (const PageCase& c : page_cases()) {
    const std::vector<QStringList> clicked = run(c, false);
    const std::vector<QStringList> toggled = run(c, true);
    ASSERT_EQ(toggled.size(), clicked.size()) << c.name;
    for (size_t i = 0; i < clicked.size(); ++i)
      EXPECT_EQ(differences(toggled[i], clicked[i]), QStringList())
          << c.name << " after step " << i << " (id_" << c.steps[i] << ")";

    FakeHost host;
    std::unique_ptr<QWidget> page(c.make(host));
    std::set<QString> buttons, stepped;
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
      if (qobject_cast<QRadioButton*>(b) || qobject_cast<QCheckBox*>(b)) buttons.insert(b->objectName());
    for (int id : c.steps) stepped.insert(control_name(id));
    EXPECT_EQ(stepped, buttons) << c.name << ": radios or check boxes missing from the table";
  }
}

}  // namespace
}  // namespace kelvo::demo::test
