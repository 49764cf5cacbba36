// SPDX-License-Identifier: MIT
// What the Windows backends share: the handles they hand out, and a clock
// and sleep finer than Sleep's 15.6 ms.
#pragma once

#include <windows.h>

#include <cstdint>

namespace kelvo::platform::win {

// The library's handle for a system handle it opened: a small positive
// number, never given twice in a process, so that a handle closed and
// reused is told apart (Windows handles carry no device and inode). The
// system handle is recorded until forget_descriptor.
int adopt(HANDLE system);
// The system handle behind a handle adopt gave; INVALID_HANDLE_VALUE when
// there is none.
HANDLE system_handle(int handle);

// Monotonic nanoseconds (the performance counter).
int64_t now_ns();
// Sleeps until now_ns() reaches `when`, on a high-resolution waitable timer.
void sleep_until_ns(int64_t when);

// GetLastError as the link's last system error (kelvo_last_os_error), traced.
void os_error(const char* call, const char* what);

}  // namespace kelvo::platform::win
