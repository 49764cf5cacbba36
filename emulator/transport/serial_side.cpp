// SPDX-License-Identifier: MIT
#include "emulator/transport/serial_side.h"

#include <poll.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "protocol/frame.h"

namespace kelvo::emu {

namespace {

constexpr int kIdlePollMs = 50;
// How long the reader waits for the first byte of the host's frame after
// its handshake answer, and then between bytes of the frame. The host writes
// a frame in one go: a pause inside one means the host has left it (and its
// next handshake STX must not be taken for frame bytes).
constexpr int kInFrameMs = 500;
constexpr int kFrameGapMs = 10;
// How long it waits for the host's DLE after its STX, and for the final answer.
constexpr int kHostAnswerMs = 2500;
// A lone STX and then this long a quiet line is the host asking again for the
// handshake answer (it writes a frame in one go, and waits 20 ms for DLE).
constexpr int kRetryGapMs = 5;
constexpr int kReplyAttempts = 3;
// A 16550's receive FIFO interrupts the host at 8 bytes.
constexpr size_t kFifoRun = 8;
// The most a paced sleep is ended early by.
constexpr std::chrono::nanoseconds kMostLate = std::chrono::microseconds(200);

}  // namespace

SerialSide::SerialSide(Firmware& firmware, int fd, int baud, FaultPlan faults)
    : firmware_(firmware), fd_(fd), baud_(baud), plan_(faults), rng_(faults.seed),
      corrupt_left_(faults.corrupt_replies) {}

std::vector<uint8_t> SerialSide::from_host() const {
  std::lock_guard<std::mutex> lock(log_mutex_);
  return from_host_;
}

std::vector<uint8_t> SerialSide::to_host() const {
  std::lock_guard<std::mutex> lock(log_mutex_);
  return to_host_;
}

void SerialSide::clear_log() {
  std::lock_guard<std::mutex> lock(log_mutex_);
  from_host_.clear();
  to_host_.clear();
}

FaultCounts SerialSide::faults() const {
  std::lock_guard<std::mutex> lock(log_mutex_);
  return counts_;
}

// One byte from the host; -1 on time-out, -2 when the descriptor failed or
// the emulator is stopping. What has arrived is read in one call and handed
// out a byte at a time.
int SerialSide::read_byte(int timeout_ms) {
  release();
  if (held_ >= 0) {
    const int b = held_;
    held_ = -1;
    return b;
  }
  if (in_pos_ < in_len_) return in_[in_pos_++];
  // Wait first, then read: a read of a pseudo-terminal with nothing in it
  // waits for the kernel's pending input work, which costs a wake-up.
  int waited = 0;
  for (;;) {
    if (stopping_) return -2;
    const int slice = timeout_ms < 0 ? kIdlePollMs : std::min(kIdlePollMs, timeout_ms - waited);
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, slice);
    if (r < 0 && errno != EINTR) return -2;
    if (r > 0) {
      const ssize_t n = (p.revents & POLLIN) ? ::read(fd_, in_, sizeof in_) : -1;
      if (n > 0) {
        arrive(static_cast<size_t>(n));
        in_pos_ = 1;
        in_len_ = static_cast<size_t>(n);
        return in_[0];
      }
      if (n < 0 && (p.revents & POLLIN) && errno != EAGAIN && errno != EINTR && errno != EIO) return -2;
      // With no slave open a pseudo-terminal master reports POLLHUP
      // (and a read fails with EIO); wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
    waited += slice;
    if (timeout_ms >= 0 && waited >= timeout_ms) return -1;
  }
}

// With pacing, a byte the host wrote is through only once its 10 bit times
// have passed on the line after the one before it: the host's writes land in
// the pseudo-terminal at once, a UART's would not. The line time counts from
// when the bytes were read (the host cannot have sent them later), and the
// reader's answer waits for it.
void SerialSide::arrive(size_t count) {
  if (baud_ > 0) {
    const auto start = std::max(in_line_free_, std::chrono::steady_clock::now());
    in_line_free_ = start + byte_time() * static_cast<int64_t>(count);
  }
  std::lock_guard<std::mutex> lock(log_mutex_);
  from_host_.insert(from_host_.end(), in_, in_ + count);
}

std::chrono::nanoseconds SerialSide::byte_time() const { return std::chrono::nanoseconds(10'000'000'000LL / baud_); }

void SerialSide::send(const uint8_t* bytes, size_t count, bool inject) {
  if (plan_.silent) return;
  std::vector<uint8_t> out;
  out.reserve(count);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    if (inject && plan_.delay > 0 && chance(rng_) < plan_.delay) {
      flush(out);
      release();
      out.clear();
      {
        std::lock_guard<std::mutex> lock(log_mutex_);
        ++counts_.delayed;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(plan_.delay_ms));
    }
    if (inject && plan_.lose > 0 && chance(rng_) < plan_.lose) {
      std::lock_guard<std::mutex> lock(log_mutex_);
      ++counts_.lost;
      continue;
    }
    if (inject && plan_.corrupt > 0 && chance(rng_) < plan_.corrupt) {
      b ^= static_cast<uint8_t>(1u << (rng_() % 8));
      std::lock_guard<std::mutex> lock(log_mutex_);
      ++counts_.corrupted;
    }
    out.push_back(b);
  }
  flush(out);
}

// Sleeps until `when`. A sleeping thread wakes late by about the same time
// each time (tens of microseconds on a virtual machine: more than a third of
// a byte time at 115200), so the sleep ends that much early, as learnt from
// the last ones, and the few microseconds left are spun.
void SerialSide::wait_until(std::chrono::steady_clock::time_point when) {
  using namespace std::chrono;
  const auto wake = when - wake_late_;
  if (wake > steady_clock::now()) {
    std::this_thread::sleep_until(wake);
    const auto late = std::clamp<nanoseconds>(steady_clock::now() - wake, nanoseconds(0), kMostLate);
    // Quick to learn an earlier wake-up, slow to believe a later one.
    wake_late_ += late < wake_late_ ? (late - wake_late_) / 2 : (late - wake_late_) / 16;
  }
  while (steady_clock::now() < when) {
  }
}

bool SerialSide::write_all(const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, bytes + done, count - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Bytes sent: unpaced, written at once; paced, as a UART would send them.
// The first starts once the host's last byte is through and the line is
// free, and each takes 10 bit times. Bytes sent within a byte time of the
// last ones follow them at once (the emulator's own wake-up is not the
// reader's time) and join the same burst.
void SerialSide::flush(const std::vector<uint8_t>& out) {
  if (out.empty()) return;
  {
    std::lock_guard<std::mutex> lock(log_mutex_);
    for (uint8_t b : out) to_host_.push_back(b);
  }
  if (baud_ <= 0) {
    write_all(out.data(), out.size());
    return;
  }
  const auto bt = byte_time();
  const bool follows = std::chrono::steady_clock::now() - out_line_free_ < bt && in_line_free_ <= out_line_free_;
  if (!follows) release();
  if (burst_.empty())
    burst_start_ = follows ? out_line_free_ : std::max(std::chrono::steady_clock::now(), in_line_free_);
  burst_.insert(burst_.end(), out.begin(), out.end());
  out_line_free_ = burst_start_ + bt * static_cast<int64_t>(burst_.size());
}

// Hands the burst on the line to the host. The host's UART passes what it
// receives on in runs (its FIFO's trigger level) and when the line goes
// quiet: a run is written when its last byte is through, together with any
// later byte whose time has come meanwhile. Called before the reader waits
// for the host, so that the host has all the reader sent.
void SerialSide::release() {
  const auto through = [this](size_t bytes) { return burst_start_ + byte_time() * static_cast<int64_t>(bytes); };
  size_t done = 0;
  while (done < burst_.size()) {
    size_t end = std::min(done + kFifoRun, burst_.size());
    wait_until(through(end));
    const auto woke = std::chrono::steady_clock::now();
    while (end < burst_.size() && through(end + 1) <= woke) ++end;
    if (!write_all(burst_.data() + done, end - done)) break;
    done = end;
  }
  burst_.clear();
}

bool SerialSide::read_frame(std::vector<uint8_t>& frame) {
  frame.clear();
  for (;;) {
    // Only STX so far: the host may have missed our DLE and be trying again.
    // Taking its retries as frame bytes would keep the line busy for good.
    const bool retry = !frame.empty() && std::ranges::all_of(frame, [](uint8_t x) { return x == kStx; });
    int b = read_byte(frame.empty() ? kInFrameMs : retry ? kRetryGapMs : kFrameGapMs);
    if (b == -1 && retry) {
      const uint8_t dle = kDle;
      send(&dle, 1, true);
      frame.clear();
      continue;
    }
    if (b < 0) return false;
    if (b == kDle) {
      b = read_byte(kFrameGapMs);
      if (b < 0) return false;
      if (b != kDle) return b == kEtx;
    }
    frame.push_back(static_cast<uint8_t>(b));
    if (frame.size() > kMaxFrame) return false;
  }
}

void SerialSide::serve_frame() {
  const uint8_t dle = kDle, nak = kNak, stx = kStx;
  // More STX bytes already waiting are the host's handshake retries: it
  // sends its frame only once it has our answer.
  int early;
  while ((early = read_byte(0)) == kStx) {
  }
  if (early >= 0) held_ = early;  // not a retry: the next byte to read
  send(&dle, 1, true);  // handshake
  std::vector<uint8_t> frame;
  if (!read_frame(frame)) return;
  const uint8_t mode = firmware_.check_mode();
  // A retry STX that crossed our answer leads the frame; a frame is tried
  // without it only when it fails as it stands (a sequence number may be 2).
  while (!serial_frame_ok(mode, frame) && !frame.empty() && frame.front() == kStx) frame.erase(frame.begin());
  if (!serial_frame_ok(mode, frame)) {
    send(&nak, 1, true);
    return;
  }
  send(&dle, 1, true);  // acknowledgement
  const ReaderReply reply = firmware_.execute(frame[1], std::span<const uint8_t>(frame).subspan(3, frame[2]));
  ++frames_served_;

  uint8_t raw[kMaxFrame];
  const size_t n = build_serial_frame(mode, frame[0], reply.status, reply.data, raw);
  for (int attempt = 0; attempt < kReplyAttempts; ++attempt) {
    send(&stx, 1, true);
    int answer = read_byte(kHostAnswerMs);
    if (answer != kDle) {
      // The host gave up on this exchange; an STX starts its next one.
      if (answer == kStx) held_ = kStx;
      return;
    }
    uint8_t copy[kMaxFrame];
    std::copy(raw, raw + n, copy);
    if (corrupt_left_ > 0) {
      --corrupt_left_;
      copy[n - 1] ^= 0x5A;
    }
    uint8_t wire[2 * kMaxFrame + 2];
    const size_t w = stuff(std::span<const uint8_t>(copy, n), wire);
    send(wire, w, true);
    answer = read_byte(kHostAnswerMs);
    // DLE: taken. STX: the host missed our answer and starts anew.
    if (answer == kStx) held_ = kStx;
    if (answer != kNak) return;
  }
}

bool SerialSide::wait_exchanges(uint64_t count, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (exchanges_ended_ < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void SerialSide::run() {
  // A paced byte's sleep may overrun by the thread's timer slack (50 us by
  // default), more than half a byte time at 115200: pace to the microsecond.
  if (baud_ > 0) ::prctl(PR_SET_TIMERSLACK, 1000UL);
  while (!stopping_) {
    const int b = read_byte(-1);
    if (b == -2) return;
    if (b == kStx) {
      serve_frame();
      ++exchanges_ended_;
    }
  }
}

}  // namespace kelvo::emu
