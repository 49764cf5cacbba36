// SPDX-License-Identifier: MIT
// Demo as its main() starts it, quitting once its window is first painted.
#include "first_paint.h"
#include "demo/shell/app.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  kelvo::bench::FirstPaint watch(qt);
  kelvo::demo::CCardlabApp app;
  if (!app.init_instance()) return 1;
  return qt.exec();
}
