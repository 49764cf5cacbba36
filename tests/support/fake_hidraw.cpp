// SPDX-License-Identifier: MIT
#include "fake_hidraw.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <tuple>

namespace kelvo::test {

namespace {

// Puts a fake USB HID device in front of ordinary hidraw code by building sysfs entries and a node
// file in a umockdev testbed. run_under_umockdev has to run before a FakeHidTree is made, because
// the constructor refuses to work without the preload library. add() connects IoctlAnswer to a
// node's path and then creates the device; unplug and replug take that device away and build it
// again while the handler stays attached. Tests steer a node from their own thread while
// umockdev's worker answers its ioctls, so the flags and counters they share are atomics.
constexpr const char* kPreload = "libumockdev-preload.so.0";

// printf ignores surplus arguments, so a pattern may use fewer than three numbers. Text beyond 127
// characters would be cut off.
std::string format(const char* pattern, unsigned a, unsigned b = 0, unsigned c = 0) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

}  // namespace

// The dynamic linker reads LD_PRELOAD at program start, so changing it in a running process needs
// an exec. The second pass finds the library in the variable and returns, which ends the cycle.
void run_under_umockdev(char** argv) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload && std::strstr(preload, "libumockdev-preload")) return;
  std::string list = kPreload;
  // Libraries already preloaded are kept behind umockdev's: "a.so" becomes
  // "libumockdev-preload.so.0:a.so".
  if (preload && *preload) list += std::string(":") + preload;
  ::setenv("LD_PRELOAD", list.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime then no longer comes first; it works all the same.
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string asan = "verify_asan_link_order=0";
  // The caller's options stay, with ours last, since a later setting overrides an earlier one.
  if (options && *options) asan = std::string(options) + ":" + asan;
  ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
#endif
  ::execv("/proc/self/exe", argv);
  // execv returns only on failure.
  std::perror("re-executing under umockdev");
  std::exit(2);
}

// The kernel's side of one hidraw node: its ioctls answered from the
// node's settings and its HidSide. Runs on umockdev's worker thread.
struct IoctlAnswer {
  // The user pointer is the FakeHidraw that add() connected. The request must be completed on each
  // path, failures included, or the calling ioctl would keep waiting.
  static gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    auto* node = static_cast<FakeHidraw*>(user);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // The length encoded in the request number is also the report length for feature requests,
    // since HIDIOCSFEATURE and HIDIOCGFEATURE take it as their parameter.
    const size_t size = _IOC_SIZE(request);
    UMockdevIoctlData* data = size ? umockdev_ioctl_data_resolve(arg, 0, size, nullptr) : nullptr;
    // Compares type and number instead of the whole request, because the whole value changes with
    // the report length. 0x06 is set, 0x07 is get.
    const bool feature = _IOC_TYPE(request) == 'H' && (_IOC_NR(request) == 0x06 || _IOC_NR(request) == 0x07);
    // Counted before the plugged check, so requests that end in ENODEV count too.
    if (feature) ++(_IOC_NR(request) == 0x06 ? node->sets : node->gets);
    long result = -1;
    int error = 0;
    if (!node->plugged_) {
      error = ENODEV;  // what a disconnected hidraw device answers
    } else if (size && !data) {
      error = EFAULT;
    } else {
      std::tie(result, error) = answer(*node, request, data ? data->data : nullptr, size);
    }
    umockdev_ioctl_client_complete(client, result, error);
    if (data) g_object_unref(data);
    return TRUE;
  }

  // Returns the ioctl's result and errno. Feature requests give the byte count, so a 64-byte
  // report yields {64, 0}; the information requests yield {0, 0}.
  static std::pair<long, int> answer(FakeHidraw& node, unsigned long request, uint8_t* data, size_t size) {
    if (request == HIDIOCGRAWINFO) {
      hidraw_devinfo info{};
      info.bustype = BUS_USB;
      // The kernel structure holds signed 16-bit ids, so 0x82CD is stored as -32051 and a reader
      // must cast it back to unsigned.
      info.vendor = static_cast<__s16>(node.vendor_);
      info.product = static_cast<__s16>(node.product_);
      std::memcpy(data, &info, sizeof info);
      return {0, 0};
    }
    if (request == HIDIOCGRDESCSIZE) {
      const int n = static_cast<int>(node.descriptor_.size());
      std::memcpy(data, &n, sizeof n);
      return {0, 0};
    }
    if (request == HIDIOCGRDESC) {
      auto* desc = reinterpret_cast<hidraw_report_descriptor*>(data);
      if (desc->size > HID_MAX_DESCRIPTOR_SIZE) return {-1, EINVAL};
      // The caller sets desc->size beforehand. Asking for 4096 bytes of a 30-byte descriptor
      // copies 30; asking for 10 copies 10.
      const size_t n = std::min<size_t>(desc->size, node.descriptor_.size());
      std::memcpy(desc->value, node.descriptor_.data(), n);
      return {0, 0};
    }
    if (_IOC_TYPE(request) == 'H' && (_IOC_NR(request) == 0x06 || _IOC_NR(request) == 0x07)) {
      const bool set = _IOC_NR(request) == 0x06;
      // exchange takes the error and clears it in one step, so a single request fails. The side
      // never sees that request.
      if (const int injected = (set ? node.fail_next_set : node.fail_next_get).exchange(0)) return {-1, injected};
      if (!node.side) return {-1, EIO};
      const bool ok = set ? node.side->set_feature(data, size) : node.side->get_feature(data, size);
      // Comes after the side has handled the report, so this request still returns its own result
      // and the next one gets ENODEV.
      if (set && node.vanish_after_set) node.plugged_ = false;
      return ok ? std::pair<long, int>{static_cast<long>(size), 0} : std::pair<long, int>{-1, EIO};
    }
    // ENOTTY is the usual answer to an ioctl a device doesn't know.
    return {-1, ENOTTY};
  }
};

FakeHidTree::FakeHidTree() {
  const char* preload = std::getenv("LD_PRELOAD");
  if (!preload || !std::strstr(preload, "libumockdev-preload"))
    throw std::runtime_error("umockdev's preload library is not loaded");
  testbed_ = umockdev_testbed_new();
}

// The handler references taken in add() are dropped while the nodes still exist; nodes_ itself is
// destroyed after this body.
FakeHidTree::~FakeHidTree() {
  for (auto& node : nodes_) {
    if (node->handler_) g_object_unref(node->handler_);
  }
  g_object_unref(testbed_);
}

FakeHidraw& FakeHidTree::add(int number, uint16_t vendor, uint16_t product, emu::HidSide* side,
                             std::vector<uint8_t> descriptor, UsbAddress usb) {
  auto node = std::make_unique<FakeHidraw>();
  node->vendor_ = vendor;
  node->product_ = product;
  node->side = side;
  // A descriptor passed in wins over the side's own. With neither, it stays empty and its reported
  // size is 0.
  node->descriptor_ = descriptor.empty() && side ? side->report_descriptor() : std::move(descriptor);
  node->devnode_ = format("/dev/hidraw%u", static_cast<unsigned>(number));
  node->number_ = number;
  node->usb_ = usb;
  node->handler_ = umockdev_ioctl_base_new();
  // The handler keeps this raw pointer. It stays valid when nodes_ grows, because the vector moves
  // the unique_ptr and not the node; the returned reference relies on the same.
  g_signal_connect(node->handler_, "handle-ioctl", G_CALLBACK(IoctlAnswer::on_ioctl), node.get());
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed_, node->devnode_.c_str(), node->handler_, &error)) {
    const std::string why = error ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("attach " + node->devnode_ + ": " + why);
  }
  create(*node);
  nodes_.push_back(std::move(node));
  return *nodes_.back();
}

FakeHidraw& FakeHidTree::add_reader(int number, emu::HidSide& side, UsbAddress usb) {
  return add(number, 0x10C4, 0x82CD, &side, {}, usb);
}

// The tree a USB HID device has in sysfs:
//   <bus>-<port>/<bus>-<port>:1.0/0003:VVVV:PPPP.NNNN/hidraw<number>
// with busnum and devnum on the USB device, HID_ID in the HID device's
// uevent and a `device` link from the hidraw node to its HID device.
void FakeHidTree::create(FakeHidraw& node) {
  const unsigned n = static_cast<unsigned>(node.number_);
  const UsbAddress& usb = node.usb_;
  // The port is the node number plus one, as USB ports count from 1: bus 1 and hidraw0 give "1-1".
  const std::string usb_name = format("%u-%u", static_cast<unsigned>(usb.bus), n + 1);
  gchar* usb_path = umockdev_testbed_add_device(testbed_, "usb", usb_name.c_str(), nullptr,
                                                "busnum", std::to_string(usb.bus).c_str(),
                                                "devnum", std::to_string(usb.device).c_str(),
                                                "idVendor", format("%04x", node.vendor_).c_str(),
                                                "idProduct", format("%04x", node.product_).c_str(), nullptr,
                                                "DEVTYPE", "usb_device", nullptr);
  gchar* interface = umockdev_testbed_add_device(testbed_, "usb", (usb_name + ":1.0").c_str(), usb_path, nullptr,
                                                 "DEVTYPE", "usb_interface", nullptr);
  // For the reader's ids at number 0 this gives "0003:10C4:82CD.0001", while HID_ID pads the ids
  // to eight digits: "0003:000010C4:000082CD".
  const std::string hid_name = format("0003:%04X:%04X.", node.vendor_, node.product_) + format("%04X", n + 1);
  const std::string hid_id = format("0003:%08X:%08X", node.vendor_, node.product_);
  gchar* hid = umockdev_testbed_add_device(testbed_, "hid", hid_name.c_str(), interface, nullptr,
                                           "HID_ID", hid_id.c_str(), nullptr);
  // Drops "/dev/", leaving "hidraw0".
  const std::string name = node.devnode_.substr(5);
  gchar* raw = umockdev_testbed_add_device(testbed_, "hidraw", name.c_str(), hid, "dev",
                                           format("247:%u", n).c_str(), nullptr, "DEVNAME",
                                           node.devnode_.c_str(), nullptr);
  umockdev_testbed_set_attribute_link(testbed_, raw, "device", "..");
  // Parents first, the order unplug() reverses. The strings are copied here, so the originals can
  // be freed.
  node.syspaths_ = {usb_path, interface, hid, raw};
  g_free(usb_path);
  g_free(interface);
  g_free(hid);
  g_free(raw);
  // umockdev records the node's numbers; the node itself is a plain file
  // (so flock and permissions behave as on a device node), its ioctls
  // answered by the handler attached above.
  const std::string file = node_file(node);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) throw std::runtime_error("cannot create " + file + ": " + std::strerror(errno));
  ::close(fd);
  // Set last, so requests get ENODEV until the whole device is in place.
  node.plugged_ = true;
}

void FakeHidTree::unplug(FakeHidraw& node) {
  // Cleared first, so open descriptors see ENODEV while the entries are being removed. Children
  // then go before their parents.
  node.plugged_ = false;
  for (auto it = node.syspaths_.rbegin(); it != node.syspaths_.rend(); ++it)
    umockdev_testbed_remove_device(testbed_, it->c_str());
  ::unlink(node_file(node).c_str());  // in case the testbed kept it
  node.syspaths_.clear();
}

// Call it after unplug(). The handler, side, counters and vanish_after_set carry over, so a flag
// left set drops the device again at the next set-feature request that reaches the side.
void FakeHidTree::replug(FakeHidraw& node) { create(node); }

std::string FakeHidTree::node_file(const FakeHidraw& node) const {
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  std::string file = std::string(root) + node.devnode_;
  g_free(root);
  return file;
}

}  // namespace kelvo::test
