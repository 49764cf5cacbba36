// SPDX-License-Identifier: MIT
// The library's real hidraw code against a fake USB HID tree: the program
// runs itself under umockdev's preload library.
#include <gtest/gtest.h>

#include "fake_hidraw.h"

int main(int argc, char** argv) {
  kelvo::test::run_under_umockdev(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
