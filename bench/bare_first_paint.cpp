// SPDX-License-Identifier: MIT
// A bare Qt window of a given size, quitting once it is first painted.
//   bare_first_paint WIDTH HEIGHT
#include <cstdlib>

#include "first_paint.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  kelvo::bench::FirstPaint watch(qt);
  QWidget window;
  window.setWindowTitle("bare");
  if (argc > 2) window.resize(std::atoi(argv[1]), std::atoi(argv[2]));
  window.show();
  return qt.exec();
}
