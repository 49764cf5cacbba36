// SPDX-License-Identifier: MIT
// Finding and opening the reader among hidraw nodes, what stops it (another
// program's lock, no permission, an unplug), and the USB address of a node.
#include <linux/capability.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "hidraw_fixture.h"
#include "library/link/platform/platform.h"

extern char** environ;

namespace kelvo::test {
namespace {

// A report descriptor with one vendor feature report of id 5 only.
const std::vector<uint8_t> kReport5Only = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x05, 0x15, 0x00,
                                           0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x3F, 0x09, 0x01, 0xB1, 0x02, 0xC0};
// A keyboard's: input reports only.
const std::vector<uint8_t> kKeyboard = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,
                                        0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0};

TEST_F(Hidraw, TheReaderIsFoundBehindOtherDevicesAndOnlyItIsSpokenTo) {
  EmulatedReader reader(0x11223344);
  EmulatedReader other_firmware(0x55555555);  // answers the decoys, were they asked
  FakeHidraw& keyboard = tree().add(0, 0x046D, 0xC31C, nullptr, kKeyboard);
  FakeHidraw& bridge = tree().add(1, 0x10C4, 0xEA90, &other_firmware.side);  // same vendor, other product
  FakeHidraw& no_report_6 = tree().add(2, 0x10C4, 0x82CD, &other_firmware.side, kReport5Only);
  FakeHidraw& wanted = tree().add_reader(3, reader.side);

  const int32_t handle = open_reader();
  ASSERT_GT(handle, 0);
  EXPECT_EQ(card_uid(handle), 0x11223344u);
  for (const FakeHidraw* decoy : {&keyboard, &bridge, &no_report_6}) {
    EXPECT_EQ(decoy->sets + decoy->gets, 0) << decoy->devnode() << " was sent a report";
  }
  EXPECT_GT(wanted.sets, 0);
}

TEST_F(Hidraw, OnlyAReaderWithoutFeatureReport6MeansNoReader) {
  EmulatedReader reader(0x11223344);
  FakeHidraw& node = tree().add(0, 0x10C4, 0x82CD, &reader.side, kReport5Only);
  EXPECT_EQ(open_reader(), KL_E_OPEN);
  EXPECT_EQ(node.sets + node.gets, 0);
}

TEST_F(Hidraw, TwoReadersOpenAsTwoHandlesEachWithItsOwnCard) {
  EmulatedReader first(0x0A0A0A0A);
  EmulatedReader second(0x0B0B0B0B);
  tree().add_reader(0, first.side);
  tree().add_reader(1, second.side);

  // The first reader is held (locked) by the first handle, so the second
  // OpenUSB finds the next one.
  const int32_t a = open_reader();
  const int32_t b = open_reader();
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(card_uid(a), 0x0A0A0A0Au);
  EXPECT_EQ(card_uid(b), 0x0B0B0B0Bu);
  EXPECT_EQ(card_uid(a), 0x0A0A0A0Au);

  // Closing the first frees it for the next OpenUSB.
  EXPECT_EQ(CloseUSB(a), 0);
  closed(a);
  const int32_t again = open_reader();
  ASSERT_GT(again, 0);
  EXPECT_EQ(card_uid(again), 0x0A0A0A0Au);
}

TEST_F(Hidraw, ReadersAreListedByTheirIdsAndOpenedByPathEachWithItsOwnCard) {
  EmulatedReader first(0x0A0A0A0A), second(0x0B0B0B0B);
  FakeHidraw& keyboard = tree().add(0, 0x046D, 0xC31C, nullptr, kKeyboard);
  tree().add_reader(1, first.side);
  FakeHidraw& bridge = tree().add(2, 0x10C4, 0xEA90, nullptr, kKeyboard);
  tree().add_reader(3, second.side);

  char list[64] = {};
  EXPECT_EQ(kelvo_list(list, sizeof list), 2);
  EXPECT_STREQ(list, "/dev/hidraw1\n/dev/hidraw3\n");
  EXPECT_EQ(kelvo_list(list, 10), KL_E_RANGE);

  const int32_t b = kelvo_open("/dev/hidraw3");
  const int32_t a = kelvo_open("/dev/hidraw1");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_STREQ(kelvo_link_name(a), "HID");
  EXPECT_EQ(card_uid(a), 0x0A0A0A0Au);
  EXPECT_EQ(card_uid(b), 0x0B0B0B0Bu);
  // A node of another device is no reader, and nothing is sent to it.
  EXPECT_LT(kelvo_open("/dev/hidraw0"), 0);
  EXPECT_LT(kelvo_open("/dev/hidraw2"), 0);
  EXPECT_EQ(keyboard.sets + keyboard.gets + bridge.sets + bridge.gets, 0);
  EXPECT_EQ(CloseUSB(a), 0);
  EXPECT_EQ(CloseUSB(b), 0);
}

// Another process holding the node's lock, as a second program using the
// reader does.
class LockHolder {
 public:
  explicit LockHolder(const std::string& node) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The lock is held by flock itself (-o), not by its command; both go
    // together as a process group of their own.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const char* argv[] = {"flock", "-x", "-o", node.c_str(), "sh", "-c", "echo locked; exec sleep 60", nullptr};
    if (posix_spawnp(&pid_, "flock", &actions, &attributes, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char line[16] = {};
    locked_ = pid_ > 0 && ::read(out[0], line, sizeof line - 1) > 0 && std::string(line) == "locked\n";
    ::close(out[0]);
  }
  ~LockHolder() { release(); }
  void release() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = 0;
  bool locked_ = false;
};

TEST_F(Hidraw, AReaderLockedByAnotherProgramIsNotTakenAndSaysWhy) {
  EmulatedReader reader(0x11223344);
  FakeHidraw& node = tree().add_reader(0, reader.side);
  LockHolder holder(node.devnode());
  ASSERT_TRUE(holder.locked());

  EXPECT_EQ(open_reader(), KL_E_OPEN);
  EXPECT_EQ(kelvo_last_os_error(), EWOULDBLOCK);
  EXPECT_EQ(node.sets, 0);

  holder.release();
  const int32_t handle = open_reader();
  ASSERT_GT(handle, 0);
  EXPECT_EQ(card_uid(handle), 0x11223344u);
}

// This thread without the capabilities that let root open any file.
class WithoutFileOverride {
 public:
  WithoutFileOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    lowered[0].effective &= ~mask;
    active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutFileOverride() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2] = {};
  bool active_ = false;
};

TEST_F(Hidraw, AReaderWithoutPermissionIsReportedAsSuch) {
  EmulatedReader reader(0x11223344);
  FakeHidraw& node = tree().add_reader(0, reader.side);
  ASSERT_EQ(::chmod(tree().node_file(node).c_str(), 0), 0);
  {
    WithoutFileOverride as_a_user;
    EXPECT_EQ(open_reader(), KL_E_OPEN);
  }
  EXPECT_EQ(kelvo_last_os_error(), EACCES);

  ASSERT_EQ(::chmod(tree().node_file(node).c_str(), 0660), 0);
  EXPECT_GT(open_reader(), 0);
}

TEST_F(Hidraw, UnplugInTheMiddleOfAnExchangeFailsItAndAReplugOpensAgain) {
  EmulatedReader reader(0x11223344);
  FakeHidraw& node = tree().add_reader(0, reader.side);
  const int32_t handle = open_reader();
  ASSERT_GT(handle, 0);

  // The request went out; every reply fetch then meets a device that is gone.
  node.vanish_after_set = true;
  node.sets = node.gets = 0;
  uint8_t status[256] = {};
  EXPECT_EQ(rf_get_status(handle, status), KL_E_HID_REFUSED);
  EXPECT_EQ(node.sets, 1);
  EXPECT_EQ(node.gets, 3);  // three tries of the reply, no more
  tree().unplug(node);

  // Unplugged before the request: three refused sends, no fetch.
  node.sets = node.gets = 0;
  EXPECT_EQ(rf_get_status(handle, status), KL_E_HID_REFUSED);
  EXPECT_EQ(node.sets, 3);
  EXPECT_EQ(node.gets, 0);

  EXPECT_EQ(CloseUSB(handle), 0);
  closed(handle);
  EXPECT_EQ(open_reader(), KL_E_OPEN);

  node.vanish_after_set = false;
  tree().replug(node);
  const int32_t again = open_reader();
  ASSERT_GT(again, 0);
  EXPECT_EQ(card_uid(again), 0x11223344u);
}

TEST_F(Hidraw, AOneOffRefusalIsRetriedAndTheExchangeSucceeds) {
  EmulatedReader reader(0x11223344);
  FakeHidraw& node = tree().add_reader(0, reader.side);
  const int32_t handle = open_reader();
  ASSERT_GT(handle, 0);
  struct Case {
    const char* what;
    bool on_set;
    int error;
  };
  for (const Case& c : {Case{"set EPIPE", true, EPIPE}, Case{"set EIO", true, EIO}, Case{"get EIO", false, EIO},
                        Case{"get ENODEV", false, ENODEV}}) {
    SCOPED_TRACE(c.what);
    node.sets = node.gets = 0;
    (c.on_set ? node.fail_next_set : node.fail_next_get) = c.error;
    uint8_t status[256] = {};
    EXPECT_EQ(rf_get_status(handle, status), 0);
    EXPECT_EQ(node.sets, c.on_set ? 2 : 1);
    EXPECT_EQ(node.gets, c.on_set ? 1 : 2);
  }
}

TEST_F(Hidraw, TheUsbBusAndDeviceNumbersOfANodeComeFromItsUsbDevice) {
  EmulatedReader first(1), second(2);
  tree().add_reader(0, first.side, {.bus = 3, .device = 7});
  tree().add_reader(4, second.side, {.bus = 1, .device = 12});
  tree().add(5, 0x046D, 0xC31C, nullptr, kKeyboard, {.bus = 2, .device = 9});

  struct Case {
    const char* path;
    bool found;
    int bus, device;
  };
  for (const Case& c : {Case{"/dev/hidraw0", true, 3, 7}, Case{"/dev/hidraw4", true, 1, 12},
                        Case{"/dev/hidraw5", true, 2, 9}, Case{"/dev/hidraw1", false, 0, 0},
                        Case{"/dev/hidraw4x", false, 0, 0}, Case{"/dev/ttyS0", false, 0, 0}}) {
    int bus = -1, device = -1;
    EXPECT_EQ(platform::hidraw_usb_address(c.path, &bus, &device), c.found) << c.path;
    if (c.found) {
      EXPECT_EQ(bus, c.bus) << c.path;
      EXPECT_EQ(device, c.device) << c.path;
    }
  }
}

// pcscd and libusb name a USB reader by its device node; it opens the
// reader's own HID interface, and a node of another device opens nothing.
TEST_F(Hidraw, AReaderOpensByItsUsbDeviceNode) {
  EmulatedReader first(0x0A0A0A0A), second(0x0B0B0B0B);
  tree().add_reader(0, first.side, {.bus = 1, .device = 4});
  FakeHidraw& keyboard = tree().add(1, 0x046D, 0xC31C, nullptr, kKeyboard, {.bus = 1, .device = 5});
  tree().add_reader(2, second.side, {.bus = 2, .device = 4});

  const int32_t b = kelvo_open("/dev/bus/usb/002/004");
  ASSERT_GT(b, 0);
  EXPECT_STREQ(kelvo_link_name(b), "HID");
  EXPECT_EQ(card_uid(b), 0x0B0B0B0Bu);
  for (const char* other : {"/dev/bus/usb/001/005", "/dev/bus/usb/003/004", "/dev/bus/usb/002/0041",
                            "/dev/bus/usb/002"})
    EXPECT_EQ(kelvo_open(other), KL_E_OPEN) << other;
  EXPECT_EQ(keyboard.sets + keyboard.gets, 0);
  EXPECT_EQ(CloseUSB(b), 0);
}

}  // namespace
}  // namespace kelvo::test
