// SPDX-License-Identifier: MIT
// The pages' controls at the two window sizes the demo is made for: every
// numbered control is inside its page, big enough to show, and clear of the
// others.
#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "demo_fixture.h"
#include "pages/other_sectors_dialog.h"
#include "shell/demo_state.h"
#include "shell/main_frame.h"
#include "shell/view.h"

namespace kelvo::demo::test {
namespace {

// Numbered leaf controls (not group boxes, which hold others).
std::vector<QWidget*> numbered_controls(QWidget* page) {
  std::vector<QWidget*> out;
  for (QWidget* w : page->findChildren<QWidget*>()) {
    if (!w->objectName().startsWith("id_") || qobject_cast<QGroupBox*>(w) || !w->isVisibleTo(page)) continue;
    out.push_back(w);
  }
  return out;
}

void expect_clean_layout(QWidget* page, const QString& where) {
  const QRect area = page->rect();
  const std::vector<QWidget*> controls = numbered_controls(page);
  ASSERT_GT(controls.size(), 10u) << where.toStdString();
  std::vector<QRect> rects;
  for (QWidget* w : controls) {
    const QRect r(w->mapTo(page, QPoint(0, 0)), w->size());
    rects.push_back(r);
    const std::string name = (where + " " + w->objectName()).toStdString();
    EXPECT_TRUE(area.contains(r)) << name;
    EXPECT_GE(r.width(), w->minimumSizeHint().width()) << name;
    EXPECT_GE(r.height(), w->minimumSizeHint().height()) << name;
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
      EXPECT_GE(r.width(), label->fontMetrics().horizontalAdvance(label->text())) << name;
    }
  }
  for (size_t i = 0; i < rects.size(); ++i)
    for (size_t j = i + 1; j < rects.size(); ++j)
      EXPECT_FALSE(rects[i].intersects(rects[j]))
          << (where + " " + controls[i]->objectName() + " overlaps " + controls[j]->objectName()).toStdString();
}

class LayoutTest : public DemoTest, public ::testing::WithParamInterface<QSize> {};

TEST_P(LayoutTest, PagesAreLaidOutCleanly) {
  demo_state().card_type = kCard4K;
  CMainFrame frame;
  frame.resize(GetParam());
  frame.show();
  const QString size = QStringLiteral("%1x%2").arg(GetParam().width()).arg(GetParam().height());
  for (const auto& [command, slot] : {std::pair{kCmdDevicePage, Slot::device}, std::pair{kCmdDataPage, Slot::data}}) {
    frame.view()->run_command(command);
    QCoreApplication::processEvents();
    QWidget* page = frame.view()->page(slot);
    ASSERT_TRUE(page);
    expect_clean_layout(page, size);
  }
  OtherSectorsDialog dialog(&frame);
  dialog.show();
  QCoreApplication::processEvents();
  expect_clean_layout(&dialog, size + " other sectors");
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, LayoutTest, ::testing::Values(QSize(1280, 800), QSize(1920, 1080)),
                         [](const auto& info) {
                           return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

}  // namespace
}  // namespace kelvo::demo::test
