// SPDX-License-Identifier: MIT
// Time on Windows: the performance counter, and sleeps on a high-resolution
// waitable timer (Sleep rounds up to the 15.6 ms system tick, too coarse for
// the 10 ms HID poll and the serial line's byte times).
#include "library/link/platform/platform.h"
#include "library/link/platform/windows.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace kelvo::platform {
namespace win {
namespace {

int64_t counter_frequency() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f{};
    ::QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  return frequency;
}

// One timer per thread, closed with it; a system without high-resolution
// timers (before Windows 10 1803) gets an ordinary one.
struct ThreadTimer {
  HANDLE handle = nullptr;
  ThreadTimer() {
    handle = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (!handle) handle = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  }
  ~ThreadTimer() {
    if (handle) ::CloseHandle(handle);
  }
};

}  // namespace

int64_t now_ns() {
  LARGE_INTEGER c{};
  ::QueryPerformanceCounter(&c);
  const int64_t f = counter_frequency();
  const int64_t ticks = static_cast<int64_t>(c.QuadPart);
  return ticks / f * 1'000'000'000 + ticks % f * 1'000'000'000 / f;
}

void sleep_until_ns(int64_t when) {
  thread_local ThreadTimer timer;
  for (;;) {
    const int64_t left = when - now_ns();
    if (left <= 0) return;
    if (!timer.handle) {
      ::Sleep(static_cast<DWORD>((left + 999'999) / 1'000'000));
      continue;
    }
    LARGE_INTEGER due{};
    due.QuadPart = -((left + 99) / 100);  // relative, in 100 ns units
    if (!::SetWaitableTimer(timer.handle, &due, 0, nullptr, nullptr, FALSE) ||
        ::WaitForSingleObject(timer.handle, INFINITE) != WAIT_OBJECT_0)
      ::Sleep(1);
  }
}

}  // namespace win

uint64_t now_ms() { return static_cast<uint64_t>(win::now_ns() / 1'000'000); }

void sleep_until_ms(uint64_t when) { win::sleep_until_ns(static_cast<int64_t>(when) * 1'000'000); }

}  // namespace kelvo::platform
