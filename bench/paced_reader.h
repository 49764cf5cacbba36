// SPDX-License-Identifier: MIT
// What the serial benchmarks share: the emulated reader with a Mifare Classic
// 1K card on a pseudo-terminal, pacing both directions at a baud rate, with
// KELVO_COM1 pointed at it and the HID bus empty, so OpenUSB finds it.
#pragma once

#include <time.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "cards/mifare_classic.h"
#include "firmware/reader.h"
#include "link/platform/platform.h"
#include "transport/pty.h"
#include "transport/serial_side.h"

namespace kelvo::bench {

inline double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

namespace no_hid {
inline bool device(int, char*, size_t) { return false; }
inline int open(const char*) { return -1; }
inline bool ids(int, uint16_t*, uint16_t*) { return false; }
inline int descriptor(int, uint8_t*, size_t) { return -1; }
inline bool set(int, const uint8_t*, size_t) { return false; }
inline bool get(int, uint8_t*, size_t) { return false; }
inline int close(int) { return 0; }
inline const platform::HidOps kOps{device, open, ids, descriptor, set, get, close, nullptr, nullptr};
}  // namespace no_hid

class PacedReader {
 public:
  explicit PacedReader(int baud) {
    platform::set_hid_ops(&no_hid::kOps);
    reader_.insert(std::make_unique<emu::MifareClassic>(emu::MifareClassic::Kind::k1K, 0x12345678));
    if (!emu::open_pty(pty_)) return;
    ::setenv("KELVO_COM1", pty_.path.c_str(), 1);
    side_ = std::make_unique<emu::SerialSide>(reader_, pty_.master, baud);
    server_ = std::thread([side = side_.get()] { side->run(); });
  }
  ~PacedReader() {
    if (!side_) return;
    side_->stop();
    server_.join();
    emu::close_pty(pty_);
  }
  PacedReader(const PacedReader&) = delete;
  PacedReader& operator=(const PacedReader&) = delete;

  bool ok() const { return side_ != nullptr; }
  emu::SerialSide& side() { return *side_; }

 private:
  emu::ReaderModel reader_;
  emu::Pty pty_;
  std::unique_ptr<emu::SerialSide> side_;
  std::thread server_;
};

}  // namespace kelvo::bench
