// SPDX-License-Identifier: MIT
// The path kelvo_open takes for a device name pcscd hands the driver: a
// reader.conf DEVICENAME as it stands (a serial device), or a hot-plug name
// of a USB device mapped to its node under /dev/bus/usb.
#pragma once

#include <string>

namespace kelvo::pcsc {

// "usb:10c4/82cd:libudev:0:/dev/bus/usb/001/004" -> "/dev/bus/usb/001/004";
// "usb:10c4/82cd:libusb-1.0:1:4:0" -> "/dev/bus/usb/001/004"; any name not
// beginning "usb:" as it is. Empty for a USB name of another form.
std::string reader_path(const std::string& device_name);

}  // namespace kelvo::pcsc
