// SPDX-License-Identifier: MIT
// HID devices on Windows: SetupAPI lists the HID interfaces, hid.dll reads
// their ids and feature report length and carries the feature reports.
// Windows gives user mode no report descriptor: the length comes from the
// device's capabilities instead.
#include <windows.h>
// The SetupAPI and HID headers need windows.h first.
#include <setupapi.h>
// hidsdi.h brings hidpi.h with what it needs; neither declares C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "library/diag/trace.h"
#include "library/link/platform/platform.h"
#include "library/link/platform/windows.h"

namespace kelvo::platform {
namespace {

// Device path of the HID interface number index, as SetupAPI lists them.
bool hid_path(int index, char* path, size_t capacity) {
  GUID guid{};
  ::HidD_GetHidGuid(&guid);
  const HDEVINFO set = ::SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  SP_DEVICE_INTERFACE_DATA item{};
  item.cbSize = sizeof item;
  if (index >= 0 && ::SetupDiEnumDeviceInterfaces(set, nullptr, &guid, static_cast<DWORD>(index), &item)) {
    DWORD size = 0;
    ::SetupDiGetDeviceInterfaceDetailA(set, &item, nullptr, 0, &size, nullptr);
    std::vector<char> buffer(size > sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) ? size
                                                                               : sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (::SetupDiGetDeviceInterfaceDetailA(set, &item, detail, size, nullptr, nullptr)) {
      const size_t n = std::strlen(detail->DevicePath);
      if (n < capacity) {
        std::memcpy(path, detail->DevicePath, n + 1);
        found = true;
      }
    }
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return found;
}

HANDLE system_of(int fd) { return win::system_handle(fd); }

int hid_open(const char* path) {
  // No sharing: a device another program holds is skipped.
  const HANDLE h = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    errno = (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) ? EACCES : ENODEV;
    return -1;
  }
  const int fd = win::adopt(h);
  if (fd < 0) {
    ::CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

bool hid_ids(int fd, uint16_t* vendor, uint16_t* product) {
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  if (!::HidD_GetAttributes(system_of(fd), &attributes)) return false;
  *vendor = attributes.VendorID;
  *product = attributes.ProductID;
  return true;
}

// Windows sends and fetches feature reports of the device's longest
// feature report length (report id byte included), whatever the id.
size_t hid_feature_length(int fd, uint8_t) {
  PHIDP_PREPARSED_DATA data = nullptr;
  if (!::HidD_GetPreparsedData(system_of(fd), &data)) return 0;
  HIDP_CAPS caps{};
  const bool ok = ::HidP_GetCaps(data, &caps) == HIDP_STATUS_SUCCESS;
  ::HidD_FreePreparsedData(data);
  return ok ? caps.FeatureReportByteLength : 0;
}

bool hid_set_feature(int fd, const uint8_t* report, size_t length) {
  std::vector<uint8_t> copy(report, report + length);  // the call takes a non-const buffer
  if (::HidD_SetFeature(system_of(fd), copy.data(), static_cast<ULONG>(length))) return true;
  win::os_error("set feature report on", "device");
  return false;
}

bool hid_get_feature(int fd, uint8_t* report, size_t length) {
  if (::HidD_GetFeature(system_of(fd), report, static_cast<ULONG>(length))) return true;
  win::os_error("get feature report from", "device");
  return false;
}

int hid_close(int fd) {
  const HANDLE h = system_of(fd);
  forget_descriptor(fd);
  if (h != INVALID_HANDLE_VALUE && ::CloseHandle(h)) return 0;
  win::os_error("close", "device");
  return -1;
}

// Vendor and product from the device path (...#vid_10c4&pid_82cd#...).
bool hid_path_ids(const char* path, uint16_t* vendor, uint16_t* product) {
  std::string lower = path;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const auto at = lower.find("vid_");
  unsigned v = 0, p = 0;
  if (at == std::string::npos || std::sscanf(lower.c_str() + at, "vid_%4x&pid_%4x", &v, &p) != 2) return false;
  *vendor = static_cast<uint16_t>(v);
  *product = static_cast<uint16_t>(p);
  return true;
}

std::vector<std::string> hid_readers(uint16_t vendor, uint16_t product) {
  std::vector<std::string> paths;
  char path[1024];
  for (int index = 0; hid_path(index, path, sizeof path); ++index) {
    uint16_t v = 0, p = 0;
    if (hid_path_ids(path, &v, &p) && v == vendor && p == product) paths.push_back(path);
  }
  return paths;
}

const HidOps kWindowsHid{hid_path,        hid_open,   hid_ids,         nullptr,      hid_set_feature,
                         hid_get_feature, hid_close,  owns_descriptor, hid_path_ids, hid_readers,
                         hid_feature_length};
const HidOps* g_hid = &kWindowsHid;

}  // namespace

const HidOps& hid() { return *g_hid; }
void set_hid_ops(const HidOps* ops) { g_hid = ops ? ops : &kWindowsHid; }

}  // namespace kelvo::platform
