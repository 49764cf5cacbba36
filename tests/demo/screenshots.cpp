// SPDX-License-Identifier: MIT
// Takes a picture of the main window with each page, and of the dialogs,
// headless:  demo_screenshots OUTDIR [WIDTH HEIGHT]
// Without a size the window keeps the size the program gives it on the
// screen (QT_QPA_PLATFORM=offscreen:configfile=... names one, and
// QT_SCALE_FACTOR scales it). With KELVO_COM1 pointing at kelvo-emu the
// pages show a connected reader.
#include <QApplication>
#include <QDir>
#include <QThread>

#include "demo/pages/data_page.h"
#include "demo/pages/other_sectors_dialog.h"
#include "demo/shell/app.h"
#include "demo/shell/commands.h"
#include "demo/shell/controls.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/key_dialog.h"
#include "demo/shell/main_frame.h"
#include "demo/shell/page_table.h"
#include "demo/shell/view.h"

using namespace kelvo::demo;

namespace {

void settle() {
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents();
    QThread::msleep(10);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qt(argc, argv);
  if (argc != 2 && argc != 4) return 2;
  const QDir out(argv[1]);

  CCardlabApp app;
  app.init_instance();
  CMainFrame* frame = app.frame();
  if (argc == 4) frame->resize(atoi(argv[2]), atoi(argv[3]));
  frame->view()->connection().wait_startup();
  settle();
  frame->fit_into_screen();
  const QString size = QStringLiteral("%1x%2").arg(frame->width()).arg(frame->height());

  for (const PageRow& p : page_rows()) {
    if (p.command == 0) continue;
    frame->view()->run_command(p.command);
    settle();
    if (p.command == kCmdDevicePage) {
      QThread::msleep(1400);  // the clock ticker's first refresh
      settle();
    }
    if (p.command == kCmdDataPage && demo_state().connected == 1)  // without a reader it would only complain
      QMetaObject::invokeMethod(find_control(frame->view()->page(Slot::data), DataPage::Control::read_0_3), "click");
    frame->grab().save(out.filePath(QStringLiteral("page-%1-%2.png").arg(p.command).arg(size)));
  }
  OtherSectorsDialog other(frame);
  other.show();
  settle();
  other.grab().save(out.filePath(QStringLiteral("other-sectors-%1.png").arg(size)));
  KeyDialog key(frame);
  key.show();
  settle();
  key.grab().save(out.filePath(QStringLiteral("key-dialog-%1.png").arg(size)));
  return 0;
}
