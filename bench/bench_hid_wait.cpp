// SPDX-License-Identifier: MIT
// CPU time the calling thread uses while it waits about a second for a HID
// reply: a fake device, answered by the emulator's HID side, keeps showing
// the busy marker (never ready, or ready just before the time-out); and a
// prompt device's exchanges: CPU per exchange, and wall time per exchange
// next to the 10 ms the library waits before it fetches the reply.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "emulator/firmware/reader.h"
#include "kelvo_L.h"
#include "library/link/open.h"
#include "library/link/platform/platform.h"
#include "report.h"
#include "emulator/transport/hid_side.h"
#include "usage.h"

namespace {

using namespace kelvo;

constexpr uint32_t kTimeoutMs = 1000;
// Polls are 10 ms apart: this many busy answers end shortly before the time-out.
constexpr int kBusyPolls = 90;
constexpr int kPollMs = 10;
constexpr int kPromptExchanges = 100;
constexpr int kFd = 9000;

// One reader on the HID bus, served by g_side.
emu::HidSide* g_side = nullptr;

bool one_device(int index, char* path, size_t capacity) {
  if (index != 0) return false;
  std::snprintf(path, capacity, "bench-hid-0");
  return true;
}
int open_device(const char* path) { return std::strcmp(path, "bench-hid-0") == 0 ? kFd : -1; }
bool device_ids(int, uint16_t* vendor, uint16_t* product) {
  *vendor = kelvo::kReaderVendorId;
  *product = kelvo::kReaderProductId;
  return true;
}
int descriptor(int, uint8_t* out, size_t capacity) {
  const auto d = g_side->report_descriptor();
  const size_t n = std::min(capacity, d.size());
  std::memcpy(out, d.data(), n);
  return static_cast<int>(n);
}
bool set_feature(int, const uint8_t* report, size_t length) { return g_side->set_feature(report, length); }
bool get_feature(int, uint8_t* report, size_t length) { return g_side->get_feature(report, length); }
int close_device(int) { return 0; }
const platform::HidOps kBenchHid{one_device, open_device, device_ids, descriptor,
                                 set_feature, get_feature, close_device, nullptr, nullptr, nullptr};

// Runs one exchange and prints the CPU share of the wait.
void measure(const char* what, int32_t handle, int16_t expected) {
  const double cpu0 = bench::thread_cpu_seconds();
  const double wall0 = bench::wall_seconds();
  const int16_t rc = rf_beep(handle, 1);
  const double wall = bench::wall_seconds() - wall0;
  const double cpu = bench::thread_cpu_seconds() - cpu0;
  std::printf("%-28s status %4d%s  wall %7.1f ms  CPU %7.1f us\n", what, rc,
              rc == expected ? "" : " (unexpected)", wall * 1e3, cpu * 1e6);
  std::printf("  CPU while waiting = %.2f%% of a core (goal < 2%%)\n", 100.0 * cpu / wall);
  bench::table_row("HID wait", what, 100.0 * cpu / wall, "% of a core", 2.0);
}

// Exchanges with a device whose reply is ready at the first fetch. The fake
// device answers on the calling thread, so its work counts in the CPU.
void measure_prompt(int32_t handle) {
  const double cpu0 = bench::thread_cpu_seconds();
  const double wall0 = bench::wall_seconds();
  for (int i = 0; i < kPromptExchanges; ++i) {
    if (rf_beep(handle, 1) != 0) {
      std::printf("prompt reply: exchange %d failed\n", i);
      return;
    }
  }
  const double wall = (bench::wall_seconds() - wall0) / kPromptExchanges;
  const double cpu = (bench::thread_cpu_seconds() - cpu0) / kPromptExchanges;
  std::printf("prompt reply, %d exchanges: wall %.2f ms each (%.2f x the %d ms poll), CPU %.1f us each\n",
              kPromptExchanges, wall * 1e3, wall * 1e3 / kPollMs, kPollMs, cpu * 1e6);
  bench::table_note("HID exchange", "CPU per prompt exchange", cpu * 1e6, "us");
  bench::table_note("HID exchange", "wall / the 10 ms poll", wall * 1e3 / kPollMs, "x");
}

}  // namespace

int main() {
  emu::ReaderModel reader;
  emu::HidSide side(reader);
  g_side = &side;
  platform::set_hid_ops(&kBenchHid);

  const int32_t handle = OpenUSB();
  if (handle <= 0) {
    std::fprintf(stderr, "OpenUSB gave %d\n", handle);
    return 1;
  }
  usb_set_timeouts(kTimeoutMs);
  std::printf("HID reply time-out %u ms, polled every 10 ms\n", kTimeoutMs);

  side.never_ready = true;
  measure("never ready (time-out)", handle, KL_E_TIMEOUT);

  side.never_ready = false;
  side.busy_polls = kBusyPolls;
  measure("busy, then the reply", handle, 0);

  side.busy_polls = 0;
  measure_prompt(handle);

  CloseUSB(handle);
  platform::set_hid_ops(nullptr);
  return 0;
}
