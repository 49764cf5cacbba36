// SPDX-License-Identifier: MIT
#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "library/link/platform/platform.h"

namespace kelvo::platform {

// Reads the monotonic clock in milliseconds, sleeps until a time on that same clock, and moves
// descriptors off the numbers 0 to 2.
uint64_t now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int above_standard_streams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

void sleep_until_ms(uint64_t when) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(when / 1000u);
  ts.tv_nsec = static_cast<long>((when % 1000u) * 1000000u);
  // The deadline is absolute, so a sleep resumed after a signal still ends on time.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace kelvo::platform
