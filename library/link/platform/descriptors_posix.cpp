// SPDX-License-Identifier: MIT
// The descriptors the backends opened, with the file each one named then, so
// that a handle whose number was closed behind the library's back and reused
// for another file is never written to or closed.
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "library/link/platform/platform.h"

namespace kelvo::platform {
namespace {

struct Opened {
  int fd;
  dev_t device;
  ino_t inode;
};

std::mutex g_lock;
std::vector<Opened>& opened() {
  static std::vector<Opened> list;
  return list;
}

void forget_locked(int fd) {
  auto& list = opened();
  list.erase(std::remove_if(list.begin(), list.end(), [fd](const Opened& o) { return o.fd == fd; }), list.end());
}

}  // namespace

void remember_descriptor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  std::lock_guard<std::mutex> hold(g_lock);
  forget_locked(fd);
  opened().push_back({fd, st.st_dev, st.st_ino});
}

void forget_descriptor(int fd) {
  std::lock_guard<std::mutex> hold(g_lock);
  forget_locked(fd);
}

bool owns_descriptor(int fd) {
  Opened record{};
  {
    std::lock_guard<std::mutex> hold(g_lock);
    const auto& list = opened();
    const auto it = std::find_if(list.begin(), list.end(), [fd](const Opened& o) { return o.fd == fd; });
    if (it == list.end()) return false;
    record = *it;
  }
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == record.device && st.st_ino == record.inode;
}

}  // namespace kelvo::platform
