// SPDX-License-Identifier: MIT
// A fake USB HID tree for this process through umockdev: sysfs entries and
// /dev/hidrawN nodes whose ioctls are answered in-process, so the library's
// real hidraw code runs with no kernel device. The process must run with
// umockdev's preload library loaded (see run_under_umockdev).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/transport/hid_side.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace kelvo::test {

// Re-executes the program with umockdev's preload library in LD_PRELOAD
// when it is not loaded yet (a testbed must be made with it in place).
// Returns only when it is loaded.
void run_under_umockdev(char** argv);

class FakeHidTree;

// Where a fake device sits on USB.
struct UsbAddress {
  int bus = 1;
  int device = 2;
};

// One hidraw node: a USB device, its HID interface and the hidraw child.
class FakeHidraw {
 public:
  const std::string& devnode() const { return devnode_; }  // "/dev/hidrawN"
  // Answers set- and get-feature requests; nullptr: the device takes no
  // feature reports (EIO).
  emu::HidSide* side = nullptr;
  // The next set- or get-feature request fails with this errno (0: none);
  // the value is taken by the first request that sees it.
  std::atomic<int> fail_next_set{0};
  std::atomic<int> fail_next_get{0};
  // Once a set-feature request has been taken, the device is gone: every
  // later request gets ENODEV (unplugged in the middle of an exchange).
  std::atomic<bool> vanish_after_set{false};
  // Feature requests seen, answered or not.
  std::atomic<int> sets{0};
  std::atomic<int> gets{0};

 private:
  friend class FakeHidTree;
  friend struct IoctlAnswer;
  uint16_t vendor_ = 0;
  uint16_t product_ = 0;
  std::vector<uint8_t> descriptor_;
  std::string devnode_;
  int number_ = 0;
  UsbAddress usb_;
  std::vector<std::string> syspaths_;  // USB device first, hidraw node last
  std::atomic<bool> plugged_{false};
  UMockdevIoctlBase* handler_ = nullptr;
};

class FakeHidTree {
 public:
  FakeHidTree();
  ~FakeHidTree();
  FakeHidTree(const FakeHidTree&) = delete;
  FakeHidTree& operator=(const FakeHidTree&) = delete;

  // Plugs in a device as /dev/hidraw<number> with these ids and report
  // descriptor (a HidSide's own when `side` is given and `descriptor` empty).
  FakeHidraw& add(int number, uint16_t vendor, uint16_t product, emu::HidSide* side,
                  std::vector<uint8_t> descriptor = {}, UsbAddress usb = {});
  // The reader's ids, answered by `side`.
  FakeHidraw& add_reader(int number, emu::HidSide& side, UsbAddress usb = {});

  // Removes the device as the kernel does on unplug: its sysfs entries and
  // node go, and descriptors still open get ENODEV from every request.
  void unplug(FakeHidraw& node);
  // Plugs the same device in again at the same node.
  void replug(FakeHidraw& node);

  // The node's file in the testbed (for its mode).
  std::string node_file(const FakeHidraw& node) const;

 private:
  void create(FakeHidraw& node);
  UMockdevTestbed* testbed_ = nullptr;
  std::vector<std::unique_ptr<FakeHidraw>> nodes_;
};

}  // namespace kelvo::test
