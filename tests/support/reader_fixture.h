// SPDX-License-Identifier: MIT
// In-process readers for tests: the emulator's serial side on a
// pseudo-terminal (pointed to by KELVO_COM1), scripted firmware, raw peers
// and fake HID devices behind the library's HID seam.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "emulator/firmware/firmware.h"
#include "library/link/platform/platform.h"
#include "emulator/transport/faults.h"
#include "emulator/transport/hid_side.h"
#include "emulator/transport/pty.h"
#include "emulator/transport/serial_side.h"

namespace kelvo::test {

// Puts the library's process-wide link state back to its load-time values.
void reset_link_state();

// Firmware that records every request and answers with queued replies
// (status 0 and no data once the queue is empty).
class ScriptedFirmware : public emu::Firmware {
 public:
  struct Received {
    uint8_t code;
    std::vector<uint8_t> data;
  };

  void reply(uint8_t status, std::vector<uint8_t> data = {});
  std::vector<Received> received() const;
  void clear();

  emu::ReaderReply execute(uint8_t code, std::span<const uint8_t> request) override;
  uint8_t check_mode() const override { return mode_; }
  void set_check_mode(uint8_t mode) override { mode_ = mode; }

 private:
  mutable std::mutex mutex_;
  std::deque<emu::ReaderReply> replies_;
  std::vector<Received> received_;
  uint8_t mode_ = 0;
};

// A pseudo-terminal whose path is set as KELVO_COM1.
class PtyPort {
 public:
  PtyPort();
  ~PtyPort();
  int master() const { return pty_.master; }
  const std::string& path() const { return pty_.path; }

 private:
  emu::Pty pty_;
};

// The emulator's serial side serving a firmware on its own thread.
class PtyReader {
 public:
  explicit PtyReader(emu::Firmware& firmware, emu::FaultPlan faults = {}, int baud = 0);
  ~PtyReader();
  emu::SerialSide& side() { return side_; }
  const std::string& path() const { return port_.path(); }
  // The reader's thread (for the benchmarks: the emulator's own share of an
  // exchange); 0 until it has started.
  pid_t reader_thread() const { return reader_thread_; }

 private:
  PtyPort port_;
  emu::SerialSide side_;
  std::atomic<pid_t> reader_thread_{0};
  std::thread thread_;
};

// Host-to-reader bytes of one serial request as they appear on the wire,
// from the STX through the host's final DLE.
std::vector<uint8_t> host_bytes(uint8_t mode, uint8_t sequence, uint8_t code,
                                std::vector<uint8_t> data);

// HID devices the library finds through its seam while this object lives.
class FakeHidBus {
 public:
  struct Device {
    uint16_t vendor;
    uint16_t product;
    emu::HidSide* side;  // nullptr: a device without report 6
  };
  explicit FakeHidBus(std::vector<Device> devices);
  ~FakeHidBus();
  int opened() const;
  int closed() const;
};

// Installs a HID bus with no devices, so that tests never touch real ones.
struct NoHid {
  NoHid();
  ~NoHid();
};

}  // namespace kelvo::test
