// SPDX-License-Identifier: MIT
// The handles the Windows backends hand out: numbers of their own over the
// system's handles, never reused, so a stale handle names nothing.
#include <mutex>
#include <unordered_map>

#include "library/link/platform/platform.h"
#include "library/link/platform/windows.h"

namespace kelvo::platform {
namespace {

std::mutex g_lock;
int g_next = 3;  // above the numbers of the standard streams, as on POSIX
std::unordered_map<int, HANDLE>& opened() {
  static std::unordered_map<int, HANDLE> table;
  return table;
}

}  // namespace

namespace win {

int adopt(HANDLE system) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_next == INT32_MAX) return -1;  // every number given once already
  const int handle = g_next++;
  opened()[handle] = system;
  return handle;
}

HANDLE system_handle(int handle) {
  std::lock_guard<std::mutex> hold(g_lock);
  const auto it = opened().find(handle);
  return it == opened().end() ? INVALID_HANDLE_VALUE : it->second;
}

}  // namespace win

int above_standard_streams(int fd) { return fd; }

void remember_descriptor(int) {}  // adopt records the handle

void forget_descriptor(int fd) {
  std::lock_guard<std::mutex> hold(g_lock);
  opened().erase(fd);
}

bool owns_descriptor(int fd) {
  std::lock_guard<std::mutex> hold(g_lock);
  return opened().count(fd) != 0;
}

// Windows names no USB bus and device numbers.
bool hidraw_usb_address(const char*, int*, int*) { return false; }

}  // namespace kelvo::platform
