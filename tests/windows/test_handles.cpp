// SPDX-License-Identifier: MIT
// The handles the Windows backends hand out: a closed handle's number is
// never given again, so a stale handle names nothing.
#include <gtest/gtest.h>

#include "library/link/platform/platform.h"
#include "library/link/platform/windows.h"

namespace kelvo::platform {
namespace {

HANDLE an_event() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

TEST(WindowsHandles, AClosedHandleIsNeverGivenAgain) {
  const HANDLE first = an_event();
  const int a = win::adopt(first);
  ASSERT_GT(a, 2);
  EXPECT_TRUE(owns_descriptor(a));
  EXPECT_EQ(win::system_handle(a), first);

  forget_descriptor(a);
  ::CloseHandle(first);
  EXPECT_FALSE(owns_descriptor(a));
  EXPECT_EQ(win::system_handle(a), INVALID_HANDLE_VALUE);

  // The system may give the same handle value again; the library's number differs.
  const HANDLE second = an_event();
  const int b = win::adopt(second);
  EXPECT_NE(b, a);
  EXPECT_TRUE(owns_descriptor(b));
  EXPECT_FALSE(owns_descriptor(a));
  forget_descriptor(b);
  ::CloseHandle(second);
}

TEST(WindowsHandles, APortThatIsNotThereIsNotOpened) {
  EXPECT_EQ(serial().open_path("COM250", 115200), -32);
  EXPECT_EQ(serial().open_path("Z:\\no\\such\\port", 115200), -32);
}

}  // namespace
}  // namespace kelvo::platform
