// SPDX-License-Identifier: MIT
// Takes a picture of the main window with each page, and of the dialogs, at
// a given size, headless:  demo_screenshots OUTDIR WIDTH HEIGHT
// With KELVO_COM1 pointing at kelvo-emu the pages show a connected reader.
#include <QApplication>
#include <QDir>
#include <QThread>

#include "pages/data_page.h"
#include "pages/other_sectors_dialog.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/controls.h"
#include "shell/key_dialog.h"
#include "shell/main_frame.h"
#include "shell/view.h"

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
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qt(argc, argv);
  if (argc != 4) return 2;
  const QDir out(argv[1]);
  const int w = atoi(argv[2]), h = atoi(argv[3]);
  const QString size = QStringLiteral("%1x%2").arg(w).arg(h);

  CCardlabApp app;
  app.init_instance();
  CMainFrame* frame = app.frame();
  frame->resize(w, h);
  frame->view()->connection().wait_startup();
  settle();

  const struct {
    int command;
    const char* name;
  } pages[] = {{kCmdDevicePage, "device"}, {kCmdDataPage, "data"}, {kCmdKeyPage, "key"}};
  for (const auto& p : pages) {
    frame->view()->run_command(p.command);
    settle();
    if (p.command == kCmdDevicePage) {
      QThread::msleep(1400);  // the clock ticker's first refresh
      settle();
    }
    if (p.command == kCmdDataPage)
      QMetaObject::invokeMethod(find_control(frame->view()->page(Slot::data), DataPage::Control::read_0_3), "click");
    frame->grab().save(out.filePath(QStringLiteral("%1-%2.png").arg(p.name, size)));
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
