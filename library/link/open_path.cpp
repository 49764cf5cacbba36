// SPDX-License-Identifier: MIT
// Opening a given reader by its path, each with a link of its own, and
// listing the readers present.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "library/diag/trace.h"
#include "kelvo_L.h"
#include "library/link/exchange.h"
#include "library/link/open.h"
#include "library/link/platform/platform.h"
#include "library/link/reader.h"

namespace kelvo {
namespace {

constexpr int kMaxHidInterfaces = 64;
constexpr int kBaud = 115200;

// True when `path` is one of the HID interfaces present.
bool hid_interface(const char* path) {
  char candidate[512];
  for (int index = 0; index < kMaxHidInterfaces; ++index) {
    if (!platform::hid().device_path(index, candidate, sizeof candidate)) return false;
    if (std::strcmp(candidate, path) == 0) return true;
  }
  return false;
}

// The reader's hidraw node behind a USB device node (/dev/bus/usb/BBB/DDD,
// the name libusb and pcscd give the device); empty when the path is no such
// name or no reader has that address.
std::string usb_device_reader(const char* path) {
  unsigned bus = 0, device = 0;
  char rest = 0;
  if (std::sscanf(path, "/dev/bus/usb/%u/%u%c", &bus, &device, &rest) != 2) return {};
  const auto list = platform::hid().list_readers;
  if (!list) return {};
  for (const std::string& node : list(kReaderVendorId, kReaderProductId)) {
    int b = 0, d = 0;
    if (platform::hidraw_usb_address(node.c_str(), &b, &d) && static_cast<unsigned>(b) == bus &&
        static_cast<unsigned>(d) == device)
      return node;
  }
  return {};
}

int32_t open_status(int err) {
  return (err == EACCES || err == EPERM || err == EBUSY || err == EWOULDBLOCK) ? KL_E_IN_USE : KL_E_OPEN;
}

// Opens the device into the link state of the calling thread's lock: a
// descriptor, or a negative status.
int32_t open_device(const char* path) {
  LinkState& s = link_state();
  if (std::strncmp(path, "/dev/bus/usb/", 13) == 0) {
    const std::string node = usb_device_reader(path);
    if (node.empty()) return KL_E_OPEN;
    trace::event("%s: the reader's HID interface is %s", path, node.c_str());
    return open_device(node.c_str());
  }
  if (hid_interface(path)) {
    const int32_t fd = open_hid_path(path, s.hid_timeout_ms, s.hid_poll_ms);
    if (fd < 0) return open_status(errno);
    if (fd == 0) return KL_E_OPEN;  // not the reader
    s.hid.driver = &hid_driver();
    return fd;
  }
  const auto open = platform::serial().open_path;
  if (!open) return KL_E_OPEN;
  const int fd = open(path, kBaud);
  if (fd < 0) return fd;
  s.baud = kBaud;
  s.hid.driver = &serial_driver();
  return fd;
}

}  // namespace

int16_t close_own_reader(int32_t handle) {
  const std::shared_ptr<Link> link = registered_reader(handle);
  if (!link) return KL_E_NOT_OPEN;
  // Waits for an exchange that another thread is running on this reader;
  // exchanges that wait for the lock after this find it closed.
  ReaderLock lock(link);
  if (link->closed) return KL_E_NOT_OPEN;
  link->closed = true;
  // The descriptor is forgotten while the handle still finds this link: an
  // exchange that looks the handle up meanwhile waits here and then finds
  // it closed, and one that looks it up later finds no reader of that
  // number. Then the entry goes, unless a new reader already has the number.
  const int16_t rc = close_descriptor(handle, *link->state.hid.driver);
  unregister_reader(*link);
  return rc;
}

}  // namespace kelvo

using namespace kelvo;

namespace {

int32_t open_reader_at(const char* path) {
  auto link = std::make_shared<Link>();
  {
    // A new reader starts from the settings the handle-less setters made.
    const auto shared = process_link();
    std::lock_guard<std::recursive_mutex> hold(shared->lock);
    trace::configure();
    diag::clear_os_error();
    const LinkState& from = shared->state;
    link->state.check_mode = from.check_mode;
    link->state.hid_timeout_ms = from.hid_timeout_ms;
    link->state.hid_poll_ms = from.hid_poll_ms;
    link->state.rs485 = from.rs485;
    link->state.reader_mode = from.reader_mode;
  }
  ReaderLock lock(link);
  const int32_t fd = open_device(path);
  if (fd <= 0) {
    trace::event("%s: result %d (%s)", path, fd, kelvo_strerror(static_cast<int16_t>(fd)));
    return fd < 0 ? fd : KL_E_OPEN;
  }
  link->handle = fd;
  register_reader(link);
  uint8_t scratch[256] = {};
  if (rf_get_status(fd, scratch) != 0) {
    trace::event("%s: the reader does not answer; closed, result %d", path, KL_E_OPEN);
    link->closed = true;
    close_descriptor(fd, *link->state.hid.driver);
    unregister_reader(*link);
    return KL_E_OPEN;
  }
  trace::event("%s: handle %d, %s link", path, fd, link->state.hid.driver->name);
  return fd;
}

int list_readers(char* buffer, int size) {
  const auto list = platform::hid().list_readers;
  const std::vector<std::string> paths =
      list ? list(kReaderVendorId, kReaderProductId) : std::vector<std::string>{};
  std::string text;
  for (const std::string& p : paths) text += p + "\n";
  if (text.size() + 1 > static_cast<size_t>(size)) return KL_E_RANGE;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<int>(paths.size());
}

}  // namespace

// No exception leaves an export: memory running out is a failed open.
extern "C" KELVO_API int32_t kelvo_open(const char* path) {
  if (!path || !*path) return KL_E_RANGE;
  try {
    return open_reader_at(path);
  } catch (...) {
    return KL_E_OPEN;
  }
}

extern "C" KELVO_API int kelvo_list(char* buffer, int size) {
  if (!buffer || size <= 0) return KL_E_RANGE;
  try {
    return list_readers(buffer, size);
  } catch (...) {
    return KL_E_RANGE;
  }
}
