// SPDX-License-Identifier: MIT
// The system seam of the link: serial ports, HID devices and time. One table
// of functions per facility; the Linux backends are the defaults and tests
// may install their own serial and HID tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::platform {

struct SerialOps {
  // Opens COM<port_index + 1> exclusively in raw 8N1 at baud. Returns a file
  // descriptor, or -32 (cannot open), -33 (settings unreadable),
  // -34 (settings not applied), -36 (in use).
  int (*open)(int port_index, int baud);
  // Drops whatever input the port still holds.
  void (*purge)(int fd);
  // Writes all bytes within timeout_ms. Returns 0, or -17.
  int (*write)(int fd, const uint8_t* bytes, size_t count, int timeout_ms);
  // Reads one byte within timeout_ms. Returns 0..255, or -17.
  int (*read_byte)(int fd, int timeout_ms);
  // The next `count` bytes are on their way: waits until the line can have
  // carried those not yet here (counting from when this side's last write was
  // through), so they are read with one wake-up.
  void (*await_bytes)(int fd, size_t count);
  // Returns 0, or -1 when the system refuses.
  int (*close)(int fd);
  // True when fd is a port this table opened and has not closed, still
  // naming the file it named then. nullptr: the table keeps no such record.
  bool (*owns)(int fd);
  // As open, for the device at path; nullptr when the table has no paths.
  int (*open_path)(const char* path, int baud);
};

struct HidOps {
  // Device path of HID interface number index; false when there is none.
  bool (*device_path)(int index, char* path, size_t capacity);
  // Opens a path for exclusive read and write; -1 on failure, errno telling why.
  int (*open)(const char* path);
  bool (*ids)(int fd, uint16_t* vendor, uint16_t* product);
  // Copies the report descriptor; returns its length or -1. nullptr where
  // the system gives no descriptor (then feature_length tells the length).
  int (*report_descriptor)(int fd, uint8_t* out, size_t capacity);
  // Feature reports; report[0] is the report id. true when the device took it.
  bool (*set_feature)(int fd, const uint8_t* report, size_t length);
  bool (*get_feature)(int fd, uint8_t* report, size_t length);
  int (*close)(int fd);
  // As SerialOps::owns.
  bool (*owns)(int fd);
  // Vendor and product of a device path without opening it (to tell why a
  // reader could not be opened); nullptr or false when unknown.
  bool (*path_ids)(const char* path, uint16_t* vendor, uint16_t* product);
  // Paths of the present devices with these ids, without opening them;
  // nullptr when the table cannot list them.
  std::vector<std::string> (*list_readers)(uint16_t vendor, uint16_t product);
  // Length of the feature report with this id, report id byte included, as
  // the system reports it; 0 when unknown. nullptr: read the descriptor.
  size_t (*feature_length)(int fd, uint8_t report_id) = nullptr;
};

// Moves a freshly opened descriptor above 0..2 (0 reads as the null handle
// and 1, 2 belong to the standard streams). Returns the descriptor to use,
// or -1 with the original closed.
int above_standard_streams(int fd);

// The system backends' record of the descriptors they opened: the device
// and inode of each, so that a number reused for another file is told apart.
void remember_descriptor(int fd);
void forget_descriptor(int fd);
bool owns_descriptor(int fd);

// USB bus and device numbers of the device a hidraw node (/dev/hidrawN)
// belongs to, read from sysfs: the numbers in pcscd's and libusb's names
// for it. False for a node that is not on USB or not there.
bool hidraw_usb_address(const char* path, int* bus, int* device);

const SerialOps& serial();
const HidOps& hid();

// Install another serial or HID table (nullptr restores the system's).
void set_serial_ops(const SerialOps* ops);
void set_hid_ops(const HidOps* ops);

// Monotonic milliseconds, and a sleep until such a time.
uint64_t now_ms();
void sleep_until_ms(uint64_t when);

// The value of an environment variable, empty when unset. On Windows the
// process's own (a DLL's C runtime keeps a copy of its own).
std::string environment(const char* name);
// The system's text for an error number its calls gave (errno, or on
// Windows GetLastError), with the number.
std::string error_text(int error);

// The trace's output, one per process (its caller serialises the calls):
// opened for appending at a path, or the standard error for "-" and
// "stderr"; false when it cannot be written.
bool trace_open(const char* target);
// Writes the line whole, or gives up quietly: the trace never fails a command.
void trace_write(const char* text, size_t length);
void trace_close();
// The outermost export of this library on the calling thread's stack: the
// function the application called; "?" when none is found.
std::string calling_export();

}  // namespace kelvo::platform
