// SPDX-License-Identifier: MIT
#include "transport/serial_side.h"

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
// the emulator is stopping.
int SerialSide::read_byte(int timeout_ms) {
  if (held_ >= 0) {
    const int b = held_;
    held_ = -1;
    return b;
  }
  int waited = 0;
  for (;;) {
    if (stopping_) return -2;
    uint8_t b;
    const ssize_t n = ::read(fd_, &b, 1);
    if (n == 1) {
      arrive(b);
      return b;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) return -2;
    if (timeout_ms >= 0 && waited >= timeout_ms) return -1;
    const int slice = timeout_ms < 0 ? kIdlePollMs : std::min(kIdlePollMs, timeout_ms - waited);
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, slice);
    if (r < 0 && errno != EINTR) return -2;
    // With no slave open a pseudo-terminal master reports POLLHUP; wait.
    if (r > 0 && !(p.revents & POLLIN)) std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    waited += slice;
  }
}

// With pacing, a byte the host wrote is the reader's only once its 10 bit
// times have passed on the line after the one before it: the host's writes
// land in the pseudo-terminal at once, a UART's would not.
void SerialSide::arrive(uint8_t b) {
  if (baud_ > 0) std::this_thread::sleep_until(in_line_free_ = next_slot(in_line_free_));
  std::lock_guard<std::mutex> lock(log_mutex_);
  from_host_.push_back(b);
}

// When the next byte on a line that was free at `free` is through. Within a
// burst it follows the one before at once: the time a sleep overran by is
// not the line's, and must not add up over a frame.
std::chrono::steady_clock::time_point SerialSide::next_slot(std::chrono::steady_clock::time_point free) const {
  const auto byte_time = std::chrono::nanoseconds(10'000'000'000LL / baud_);
  const auto now = std::chrono::steady_clock::now();
  return (now - free < byte_time ? free : now) + byte_time;
}

void SerialSide::send(const uint8_t* bytes, size_t count, bool inject) {
  if (plan_.silent) return;
  std::vector<uint8_t> out;
  out.reserve(count);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    if (inject && plan_.delay > 0 && chance(rng_) < plan_.delay) {
      flush(out);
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

void SerialSide::flush(const std::vector<uint8_t>& out) {
  if (out.empty()) return;
  {
    std::lock_guard<std::mutex> lock(log_mutex_);
    for (uint8_t b : out) to_host_.push_back(b);
  }
  if (baud_ <= 0) {
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
    return;
  }
  // Pace the bytes as a UART would: each is written once its 10 bit times
  // on the line have passed, the first one included.
  for (uint8_t b : out) {
    std::this_thread::sleep_until(out_line_free_ = next_slot(out_line_free_));
    if (::write(fd_, &b, 1) != 1) return;
  }
}

bool SerialSide::read_frame(std::vector<uint8_t>& frame) {
  frame.clear();
  for (;;) {
    // Only STX so far: the host may have missed our DLE and be trying again.
    // Taking its retries as frame bytes would keep the line busy for good.
    const bool retry = !frame.empty() && std::ranges::all_of(frame, [](uint8_t x) { return x == STX; });
    int b = read_byte(frame.empty() ? kInFrameMs : retry ? kRetryGapMs : kFrameGapMs);
    if (b == -1 && retry) {
      const uint8_t dle = DLE;
      send(&dle, 1, true);
      frame.clear();
      continue;
    }
    if (b < 0) return false;
    if (b == DLE) {
      b = read_byte(kFrameGapMs);
      if (b < 0) return false;
      if (b != DLE) return b == ETX;
    }
    frame.push_back(static_cast<uint8_t>(b));
    if (frame.size() > MAX_FRAME) return false;
  }
}

void SerialSide::serve_frame() {
  const uint8_t dle = DLE, nak = NAK, stx = STX;
  // More STX bytes already waiting are the host's handshake retries: it
  // sends its frame only once it has our answer.
  int early;
  while ((early = read_byte(0)) == STX) {
  }
  if (early >= 0) held_ = early;  // not a retry: the next byte to read
  send(&dle, 1, true);  // handshake
  std::vector<uint8_t> frame;
  if (!read_frame(frame)) return;
  const uint8_t mode = firmware_.check_mode();
  // A retry STX that crossed our answer leads the frame; a frame is tried
  // without it only when it fails as it stands (a sequence number may be 2).
  while (!serial_frame_ok(mode, frame) && !frame.empty() && frame.front() == STX) frame.erase(frame.begin());
  if (!serial_frame_ok(mode, frame)) {
    send(&nak, 1, true);
    return;
  }
  send(&dle, 1, true);  // acknowledgement
  const ReaderReply reply = firmware_.execute(frame[1], std::span<const uint8_t>(frame).subspan(3, frame[2]));
  ++frames_served_;

  uint8_t raw[MAX_FRAME];
  const size_t n = build_serial_frame(mode, frame[0], reply.status, reply.data, raw);
  for (int attempt = 0; attempt < kReplyAttempts; ++attempt) {
    send(&stx, 1, true);
    int answer = read_byte(kHostAnswerMs);
    if (answer != DLE) {
      // The host gave up on this exchange; an STX starts its next one.
      if (answer == STX) held_ = STX;
      return;
    }
    uint8_t copy[MAX_FRAME];
    std::copy(raw, raw + n, copy);
    if (corrupt_left_ > 0) {
      --corrupt_left_;
      copy[n - 1] ^= 0x5A;
    }
    uint8_t wire[2 * MAX_FRAME + 2];
    const size_t w = stuff(std::span<const uint8_t>(copy, n), wire);
    send(wire, w, true);
    answer = read_byte(kHostAnswerMs);
    // DLE: taken. STX: the host missed our answer and starts anew.
    if (answer == STX) held_ = STX;
    if (answer != NAK) return;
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
    if (b == STX) {
      serve_frame();
      ++exchanges_ended_;
    }
  }
}

}  // namespace kelvo::emu
