// SPDX-License-Identifier: MIT
// Finding, opening and closing the reader.
#include <algorithm>
#include <cerrno>
#include <array>
#include <vector>

#include "library/diag/trace.h"
#include "kelvo_L.h"
#include "library/link/hid_descriptor.h"
#include "library/link/exchange.h"
#include "library/link/open.h"
#include "library/link/platform/platform.h"
#include "library/link/reader.h"
#include "library/link/state.h"

namespace kelvo {
namespace {

constexpr int kMaxHidInterfaces = 64;
constexpr uint32_t kHidTimeoutMs = 5000;
constexpr uint32_t kHidPollMs = 10;

struct OpenHandle {
  int fd;
  const LinkDriver* driver;
};

// Handles this library opened and has not closed yet, so that closing a
// foreign or stale handle never closes someone else's descriptor.
std::vector<OpenHandle>& open_handles() {
  static std::vector<OpenHandle> handles;
  return handles;
}

void remember(int fd, const LinkDriver& driver) { open_handles().push_back({fd, &driver}); }

bool accepted_baud(int baud) {
  static constexpr std::array<int, 8> kRates = {1200, 9600, 14400, 19200, 28800, 38400, 57600, 115200};
  return std::find(kRates.begin(), kRates.end(), baud) != kRates.end();
}

bool is_reader(uint16_t vendor, uint16_t product) {
  return vendor == kReaderVendorId && product == kReaderProductId;
}

// Proves a reader answers on a freshly opened handle.
bool reader_answers(int32_t handle) {
  uint8_t scratch[256] = {};
  return rf_get_status(handle, scratch) == 0;
}

}  // namespace

int32_t open_hid_path(const char* path, uint32_t total_timeout, uint32_t poll_interval) {
  const auto& hid = platform::hid();
  const int fd = hid.open(path);
  if (fd < 0) {
    // A reader that cannot be opened (no permission, another program has
    // it) is not skipped in silence: the error is recorded and traced.
    const int err = errno;
    uint16_t vendor = 0, product = 0;
    if (hid.path_ids && hid.path_ids(path, &vendor, &product) && is_reader(vendor, product))
      diag::os_error(err, "open reader", path);
    errno = err;
    return KL_E_OPEN;
  }
  uint16_t vendor = 0, product = 0;
  std::vector<uint8_t> descriptor(4096);
  size_t report_length = 0;
  const bool reader = hid.ids(fd, &vendor, &product) && is_reader(vendor, product);
  if (reader && hid.feature_length) {
    report_length = hid.feature_length(fd, 6);
  } else if (reader) {
    const int n = hid.report_descriptor(fd, descriptor.data(), descriptor.size());
    if (n > 0) report_length = hid_feature_report_length(descriptor.data(), static_cast<size_t>(n), 6);
  }
  if (report_length == 0 || report_length > 0xFFFF) {
    if (reader) trace::event("%s: the reader's ids, but no feature report 6; skipped", path);
    hid.close(fd);
    return 0;
  }
  trace::event("opened %s, feature report length %zu", path, report_length);
  LinkState& s = link_state();
  s.hid_report_length = static_cast<uint16_t>(report_length);
  s.hid_timeout_ms = total_timeout;
  s.hid_poll_ms = poll_interval;
  return fd;
}

int32_t open_hid_reader(uint32_t total_timeout, uint32_t poll_interval) {
  char path[512];
  for (int index = 0; index < kMaxHidInterfaces; ++index) {
    if (!platform::hid().device_path(index, path, sizeof path)) break;
    const int32_t fd = open_hid_path(path, total_timeout, poll_interval);
    if (fd <= 0) continue;
    remember(fd, hid_driver());
    return fd;
  }
  return 0;
}

int32_t open_serial_port(int port_index, int baud) {
  const int rate = accepted_baud(baud) ? baud : 9600;
  const int fd = platform::serial().open(port_index, rate);
  if (fd < 0) return fd;
  link_state().baud = static_cast<uint32_t>(rate);
  remember(fd, serial_driver());
  if (!reader_answers(fd)) {
    trace::event("no reader answers on the port; closed");
    close_reader(fd);
    return KL_E_OPEN;
  }
  return fd;
}

int32_t open_reader(int port_index, int baud) {
  LinkState& s = link_state();
  const int32_t hid = open_hid_reader(kHidTimeoutMs, kHidPollMs);
  if (hid > 0) {
    s.hid.driver = &hid_driver();
    return hid;
  }
  // A HID reader found but not opened (no permission) matters more than
  // why the serial fallback failed: its error is the one kept.
  const int hid_error = diag::last_os_error();
  // The serial probe speaks serial; the link mode stays serial only when a
  // reader was opened, so a failed open leaves an open HID reader working.
  const LinkMode was = s.hid;
  s.hid.driver = &serial_driver();
  const int32_t fd = open_serial_port(port_index, baud);
  if (fd <= 0) {
    s.hid = was;
    if (hid_error) diag::keep_os_error(hid_error);
  }
  return fd;
}

int16_t close_reader(int32_t handle) {
  // Waits for an exchange on the reader that another thread is running.
  ReaderLock lock(handle);
  auto& handles = open_handles();
  const auto it = std::find_if(handles.begin(), handles.end(), [&](const OpenHandle& h) { return h.fd == handle; });
  if (it == handles.end()) return KL_E_NOT_OPEN;
  const LinkDriver& driver = *it->driver;
  handles.erase(it);
  return close_descriptor(handle, driver);
}

int16_t close_descriptor(int32_t handle, const LinkDriver& driver) {
  // A number the application closed and reused for a file of its own is
  // not the reader's any more: forgotten, never closed.
  if (!driver.owns(handle)) {
    platform::forget_descriptor(handle);
    trace::event("handle %d no longer names the reader's file; forgotten, not closed", handle);
    return KL_E_NOT_OPEN;
  }
  const int rc = driver.close(handle);
  trace::event("closed handle %d", handle);
  return rc == 0 ? 0 : KL_E_NOT_OPEN;
}

}  // namespace kelvo

using namespace kelvo;

extern "C" KELVO_API int32_t OpenUSB(void) {
  ReaderLock lock(process_link());
  trace::configure();
  diag::clear_os_error();
  const int32_t handle = open_reader(0, 115200);
  if (handle <= 0) {
    trace::event("result %d (%s)", handle, kelvo_strerror(static_cast<int16_t>(handle)));
    return handle;
  }
  if (!reader_answers(handle)) {
    trace::event("the reader does not answer; closed, result 0");
    close_reader(handle);
    return 0;
  }
  trace::event("handle %d", handle);
  return handle;
}

extern "C" KELVO_API int16_t CloseUSB(int32_t icdev) {
  if (registered_reader(icdev)) return close_own_reader(icdev);
  return close_reader(icdev);
}

extern "C" KELVO_API const char* kelvo_link_name(int32_t icdev) {
  if (const auto link = registered_reader(icdev)) {
    ReaderLock lock(link);
    return lock.open() ? link->state.hid.driver->name : nullptr;
  }
  ReaderLock lock(process_link());
  const auto& handles = open_handles();
  const auto it = std::find_if(handles.begin(), handles.end(), [&](const OpenHandle& h) { return h.fd == icdev; });
  return it == handles.end() ? nullptr : it->driver->name;
}

extern "C" KELVO_API uint32_t usb_set_timeouts(uint32_t timeout) {
  const auto link = process_link();
  std::lock_guard<std::recursive_mutex> hold(link->lock);
  link->state.hid_timeout_ms = timeout;
  link->state.hid_poll_ms = kHidPollMs;
  return timeout;
}
