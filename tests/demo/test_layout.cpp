// SPDX-License-Identifier: MIT
// The pages' controls at the two window sizes the demo is made for: every
// numbered control is inside its page, big enough to show, and clear of the
// others.
#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

#include "demo_fixture.h"
#include "demo/pages/other_sectors_dialog.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/main_frame.h"
#include "demo/shell/view.h"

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
  ASSERT_FALSE(controls.empty()) << where.toStdString();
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

TEST_P(LayoutTest, PagesAndDialogsAreLaidOutCleanly) {
  const QString size = QStringLiteral("%1x%2").arg(GetParam().width()).arg(GetParam().height());
  for_each_page_and_dialog(
      [&](QWidget* screen, const std::string& where) {
        expect_clean_layout(screen, size + " " + QString::fromStdString(where));
      },
      GetParam());
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, LayoutTest, ::testing::Values(QSize(1280, 800), QSize(1920, 1080)),
                         [](const auto& info) {
                           return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

// On the screen the run has (the scaled runs in CMakeLists.txt give it
// 1024x768 at 1.5 and 1920x1080 at 2): the window and the dialogs stay
// inside the screen's available area, every page and dialog is laid out
// cleanly, and each control of a page larger than the window can be
// scrolled into view.
class ScreenFitTest : public DemoTest {};

TEST_F(ScreenFitTest, EveryPageAndDialogFitsOrScrollsOnThisScreen) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect available = screen->availableGeometry();
  const QString on = QStringLiteral("%1x%2 at %3")
                         .arg(screen->size().width())
                         .arg(screen->size().height())
                         .arg(screen->devicePixelRatio());
  for_each_page_and_dialog([&](QWidget* shown, const std::string& where) {
    const QString name = on + " " + QString::fromStdString(where);
    QWidget* window = shown->window();
    EXPECT_TRUE(available.contains(window->frameGeometry())) << name.toStdString();
    expect_clean_layout(shown, name);
    QScrollArea* scroll = nullptr;
    for (QWidget* p = shown->parentWidget(); p && !scroll; p = p->parentWidget())
      scroll = qobject_cast<QScrollArea*>(p);
    if (!scroll) return;
    // Scrolled to each control's corner, the control shows whole, or fills
    // the view where it is larger.
    QWidget* view = scroll->viewport();
    for (QWidget* w : numbered_controls(shown)) {
      const QPoint corner = w->mapTo(shown, QPoint(0, 0));
      scroll->horizontalScrollBar()->setValue(corner.x());
      scroll->verticalScrollBar()->setValue(corner.y());
      QCoreApplication::processEvents();
      const QRect seen = QRect(w->mapTo(view, QPoint(0, 0)), w->size()) & view->rect();
      EXPECT_GE(seen.width(), std::min(w->width(), view->width())) << (name + " " + w->objectName()).toStdString();
      EXPECT_GE(seen.height(), std::min(w->height(), view->height())) << (name + " " + w->objectName()).toStdString();
    }
  });
}

}  // namespace
}  // namespace kelvo::demo::test
