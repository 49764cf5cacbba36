// SPDX-License-Identifier: MIT
// The reader's side of the serial link: STX/DLE handshake, DLE stuffing,
// checks, acknowledgement, NAK and resend, over a file descriptor (normally
// the master of a pseudo-terminal).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

#include "emulator/firmware/firmware.h"
#include "emulator/transport/faults.h"

namespace kelvo::emu {

class SerialSide {
 public:
  // baud 0 passes bytes as fast as the descriptor takes them; otherwise each
  // byte, either way, takes 10 bit times on the line, as with UARTs at that rate.
  SerialSide(Firmware& firmware, int fd, int baud = 0, FaultPlan faults = {});

  // Serves frames until stop() is called or the descriptor fails.
  void run();
  void stop() { stopping_ = true; }

  // Every byte seen on the wire, in each direction, since the last clear.
  std::vector<uint8_t> from_host() const;
  std::vector<uint8_t> to_host() const;
  void clear_log();
  FaultCounts faults() const;
  uint64_t frames_served() const { return frames_served_; }
  // Exchanges that have ended, well or not (the host's last byte was read).
  uint64_t exchanges_ended() const { return exchanges_ended_; }
  // Waits until `count` exchanges have ended; false after timeout_ms.
  bool wait_exchanges(uint64_t count, int timeout_ms = 3000) const;

 private:
  int read_byte(int timeout_ms);
  void arrive(size_t count);
  std::chrono::nanoseconds byte_time() const;
  void send(const uint8_t* bytes, size_t count, bool inject);
  void flush(const std::vector<uint8_t>& out);
  void release();
  void wait_until(std::chrono::steady_clock::time_point when);
  bool write_all(const uint8_t* bytes, size_t count);
  void serve_frame();
  bool read_frame(std::vector<uint8_t>& frame);

  Firmware& firmware_;
  int fd_;
  int baud_;
  FaultPlan plan_;
  std::mt19937 rng_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> frames_served_{0};
  std::atomic<uint64_t> exchanges_ended_{0};
  int corrupt_left_;
  // A byte read ahead (a frame byte, or the STX that starts the host's next
  // exchange), handed out by the next read_byte.
  int held_ = -1;
  // Bytes read from the host and not handed out yet.
  uint8_t in_[64];
  size_t in_pos_ = 0;
  size_t in_len_ = 0;
  // When each direction of a paced line is free for its next byte: the host's
  // last byte through, and the reader's.
  std::chrono::steady_clock::time_point in_line_free_{};
  std::chrono::steady_clock::time_point out_line_free_{};
  // Paced bytes sent back to back and not yet handed to the host, and when
  // the first of them starts on the line.
  std::vector<uint8_t> burst_;
  std::chrono::steady_clock::time_point burst_start_{};
  // How late this thread wakes from a sleep, as learnt.
  std::chrono::nanoseconds wake_late_{0};
  mutable std::mutex log_mutex_;
  std::vector<uint8_t> from_host_;
  std::vector<uint8_t> to_host_;
  FaultCounts counts_;
};

}  // namespace kelvo::emu
