// SPDX-License-Identifier: MIT
// HID devices on Linux through hidraw: no third-party library.
#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/diag/trace.h"
#include "library/link/platform/platform.h"

namespace kelvo::platform {
namespace {

// hidraw numbers present now, in ascending order.
std::vector<int> hidraw_numbers() {
  std::vector<int> numbers;
  if (DIR* dir = ::opendir("/sys/class/hidraw")) {
    while (const dirent* e = ::readdir(dir)) {
      int n = 0;
      if (std::sscanf(e->d_name, "hidraw%d", &n) == 1) numbers.push_back(n);
    }
    ::closedir(dir);
  }
  // readdir promises no order; sorting keeps each index on the same node while the devices present
  // stay the same.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// The index is a place in the sorted list, not a node number: with hidraw0 and hidraw3 present,
// index 1 gives /dev/hidraw3 and index 2 returns false, which ends the callers' search.
bool hidraw_path(int index, char* path, size_t capacity) {
  const std::vector<int> numbers = hidraw_numbers();
  if (index < 0 || static_cast<size_t>(index) >= numbers.size()) return false;
  const int n = std::snprintf(path, capacity, "/dev/hidraw%d", numbers[static_cast<size_t>(index)]);
  // snprintf returns the length it needed, so a path cut short by the buffer is refused.
  return n > 0 && static_cast<size_t>(n) < capacity;
}

int hidraw_open(const char* path) {
  const int fd = above_standard_streams(::open(path, O_RDWR | O_CLOEXEC));
  if (fd < 0) return -1;  // errno tells why
  // No sharing: a device another program holds is skipped.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // close may change errno, and the callers read it: EWOULDBLOCK from a held lock becomes
    // KL_E_IN_USE in open_status.
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  // Recorded only once the lock is held, so the failed paths above leave no entry behind.
  remember_descriptor(fd);
  return fd;
}

bool hidraw_ids(int fd, uint16_t* vendor, uint16_t* product) {
  hidraw_devinfo info{};
  if (::ioctl(fd, HIDIOCGRAWINFO, &info) != 0) return false;
  *vendor = static_cast<uint16_t>(info.vendor);
  *product = static_cast<uint16_t>(info.product);
  return true;
}

int hidraw_descriptor(int fd, uint8_t* out, size_t capacity) {
  int size = 0;
  if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) != 0 || size < 0) return -1;
  hidraw_report_descriptor desc{};
  // The kernel reads this field to learn how many bytes to copy, so it must be set before the
  // call.
  desc.size = static_cast<uint32_t>(size);
  if (::ioctl(fd, HIDIOCGRDESC, &desc) != 0) return -1;
  // A descriptor longer than the caller's buffer is cut, and the count returned is what was
  // copied.
  const size_t n = std::min(capacity, static_cast<size_t>(size));
  std::memcpy(out, desc.value, n);
  return static_cast<int>(n);
}

bool hidraw_set_feature(int fd, const uint8_t* report, size_t length) {
  // Success returns a byte count rather than 0, hence the test for not negative.
  if (::ioctl(fd, HIDIOCSFEATURE(length), report) >= 0) return true;
  diag::os_error(errno, "set feature report on", "device");
  return false;
}

bool hidraw_get_feature(int fd, uint8_t* report, size_t length) {
  // The kernel takes the report ID from the first byte of the buffer, so the caller fills that in
  // beforehand.
  if (::ioctl(fd, HIDIOCGFEATURE(length), report) >= 0) return true;
  diag::os_error(errno, "get feature report from", "device");
  return false;
}

// Vendor and product of a hidraw node without opening it, from sysfs
// (HID_ID=bus:vendor:product in the device's uevent).
bool hidraw_path_ids(const char* path, uint16_t* vendor, uint16_t* product) {
  const char* name = std::strrchr(path, '/');
  char uevent[256];
  // Only the last part of the path counts: /dev/hidraw2 reads
  // /sys/class/hidraw/hidraw2/device/uevent.
  std::snprintf(uevent, sizeof uevent, "/sys/class/hidraw/%s/device/uevent", name ? name + 1 : path);
  FILE* f = std::fopen(uevent, "re");
  if (!f) return false;
  bool found = false;
  char line[256];
  unsigned bus = 0, v = 0, p = 0;
  while (!found && std::fgets(line, sizeof line, f))
    found = std::sscanf(line, "HID_ID=%x:%x:%x", &bus, &v, &p) == 3;
  std::fclose(f);
  if (!found) return false;
  *vendor = static_cast<uint16_t>(v);
  *product = static_cast<uint16_t>(p);
  return true;
}

// One decimal number from a sysfs attribute file.
bool read_number(const std::string& file, int* value) {
  FILE* f = std::fopen(file.c_str(), "re");
  if (!f) return false;
  const bool ok = std::fscanf(f, "%d", value) == 1;
  std::fclose(f);
  return ok;
}

// The hidraw nodes whose device has these ids, in ascending order.
std::vector<std::string> hidraw_readers(uint16_t vendor, uint16_t product) {
  std::vector<std::string> paths;
  for (const int n : hidraw_numbers()) {
    const std::string path = "/dev/hidraw" + std::to_string(n);
    uint16_t v = 0, p = 0;
    // The ids come from sysfs, so a reader this process may not open is listed too.
    if (hidraw_path_ids(path.c_str(), &v, &p) && v == vendor && p == product) paths.push_back(path);
  }
  return paths;
}

int hidraw_close(int fd) {
  // Forgotten before the close: once closed, the number can go to another thread's open, and
  // forgetting it afterwards would drop that new record.
  forget_descriptor(fd);
  if (::close(fd) == 0) return 0;
  diag::os_error(errno, "close", "device");
  return -1;
}

// Entries bind by position, so their order must follow the fields of HidOps. None is given for
// feature_length, so open_hid_path measures the report descriptor instead.
const HidOps kHidraw{hidraw_path,        hidraw_open,        hidraw_ids,      hidraw_descriptor,
                     hidraw_set_feature, hidraw_get_feature, hidraw_close,    owns_descriptor,
                     hidraw_path_ids,    hidraw_readers};
const HidOps* g_hid = &kHidraw;

}  // namespace

// The hidraw node's HID device sits below the USB interface, which sits
// below the USB device: the first directory up with busnum and devnum.
bool hidraw_usb_address(const char* path, int* bus, int* device) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  unsigned number = 0;
  char rest = 0;
  // The trailing %c catches extra characters: "hidraw3" converts one item and passes, "hidraw3x"
  // converts two and is refused.
  if (std::sscanf(name, "hidraw%u%c", &number, &rest) != 1) return false;
  const std::string link = "/sys/class/hidraw/" + std::string(name) + "/device";
  char real[PATH_MAX];
  // The class entry is a symbolic link; climbing by parent directory works only on the resolved
  // path under /sys/devices.
  if (!::realpath(link.c_str(), real)) return false;
  std::string dir = real;
  const std::string top = "/sys/devices";
  // Stops the climb at /sys/devices, so a device with no USB parent ends in false.
  while (dir.size() > top.size() && dir.compare(0, top.size() + 1, top + "/") == 0) {
    int b = 0, d = 0;
    if (read_number(dir + "/busnum", &b) && read_number(dir + "/devnum", &d)) {
      *bus = b;
      *device = d;
      return true;
    }
    // Drops the last directory: a path ending in /1-2/1-2:1.0 becomes one ending in /1-2.
    dir.erase(dir.rfind('/'));
  }
  return false;
}

const HidOps& hid() { return *g_hid; }
// Null puts the hidraw table back. Only the pointer is kept, so a table passed in must outlive its
// use.
void set_hid_ops(const HidOps* ops) { g_hid = ops ? ops : &kHidraw; }

}  // namespace kelvo::platform
