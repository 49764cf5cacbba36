// SPDX-License-Identifier: MIT
// Demo: the windowed test program for the card reader and its library.
#include <QApplication>

#include "demo/shell/app.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  kelvo::demo::CCardlabApp app;
  if (!app.init_instance()) return 1;
  return qt.exec();
}
