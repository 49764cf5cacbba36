// SPDX-License-Identifier: MIT
// Device names pcscd gives the driver, and the paths the library opens.
#include <gtest/gtest.h>

#include "pcsc/device_name.h"

namespace kelvo::pcsc {
namespace {

// An empty path means the name gives no node to open: it has too few fields, or its libudev path
// lies outside the USB device tree. The libusb form carries numbers instead of a path, so 1:4 is
// padded to three digits each and becomes 001/004.
TEST(DeviceName, UsbNamesBecomeTheDeviceNodeAndSerialNamesStay) {
  struct Case {
    const char* name;
    const char* path;
  };
  for (const Case& c : {Case{"usb:10c4/82cd:libudev:0:/dev/bus/usb/001/004", "/dev/bus/usb/001/004"},
                        Case{"usb:10c4/82cd:libudev:1:/dev/bus/usb/003/117", "/dev/bus/usb/003/117"},
                        Case{"usb:10c4/82cd:libusb-1.0:1:4:0", "/dev/bus/usb/001/004"},
                        Case{"/dev/ttyS0", "/dev/ttyS0"}, Case{"/tmp/ttyKELVO1", "/tmp/ttyKELVO1"},
                        Case{"usb:10c4/82cd:libudev:0:/etc/passwd", ""}, Case{"usb:10c4/82cd:libudev:0", ""},
                        Case{"usb:10c4/82cd:libusb-1.0:1:4", ""}, Case{"usb:10c4/82cd", ""}})
    EXPECT_EQ(reader_path(c.name), c.path) << c.name;
}

}  // namespace
}  // namespace kelvo::pcsc
