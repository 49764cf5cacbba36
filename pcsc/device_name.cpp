// SPDX-License-Identifier: MIT
#include "pcsc/device_name.h"

#include <cstdio>

namespace kelvo::pcsc {

// Turns a driver device name into a path by matching its text only; whether the node exists is not
// checked.
std::string reader_path(const std::string& name) {
  if (name.rfind("usb:", 0) != 0) return name;
  const std::string udev = ":libudev:";
  if (const size_t at = name.find(udev); at != std::string::npos) {
    // The interface number, then the device node.
    const size_t colon = name.find(':', at + udev.size());
    if (colon == std::string::npos) return {};
    const std::string node = name.substr(colon + 1);
    return node.rfind("/dev/bus/usb/", 0) == 0 ? node : std::string();
  }
  unsigned bus = 0, device = 0, interface = 0;
  char rest = 0;
  // The trailing %c matches only if text follows the interface number, making the count 4, so
  // exactly 3 means the name ended there.
  if (const size_t at = name.find(":libusb-1.0:"); at != std::string::npos &&
      std::sscanf(name.c_str() + at, ":libusb-1.0:%u:%u:%u%c", &bus, &device, &interface, &rest) == 3) {
    char path[64];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", bus, device);
    return path;
  }
  return {};
}

}  // namespace kelvo::pcsc
