// SPDX-License-Identifier: MIT
// Serial ports on POSIX: termios2 for any baud rate, poll(2) for millisecond
// time-outs, flock for exclusive use.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "library/diag/trace.h"
#include "kelvo_L.h"
#include "library/link/platform/platform.h"

namespace kelvo::platform {
namespace {

// Bytes read ahead from a port, and its line's schedule since this side
// last wrote: the answer's bytes cannot be through before our own bytes and
// then theirs have had their line time. One record per port; a port runs
// one exchange at a time (its reader's lock), so a record is used by one
// thread at a time. A purge drops the bytes, a close the record.
struct ReadAhead {
  int baud = 115200;
  uint8_t bytes[256];
  size_t pos = 0;
  size_t len = 0;
  int64_t answer_from_ns = 0;  // when our last written byte is through
  size_t received = 0;         // bytes read from the port since then
};

std::mutex g_ahead_lock;
std::map<int, std::unique_ptr<ReadAhead>> g_ahead;

ReadAhead& ahead(int fd) {
  std::lock_guard<std::mutex> hold(g_ahead_lock);
  std::unique_ptr<ReadAhead>& record = g_ahead[fd];
  if (!record) record = std::make_unique<ReadAhead>();
  return *record;
}

void forget_read_ahead(int fd) {
  std::lock_guard<std::mutex> hold(g_ahead_lock);
  g_ahead.erase(fd);
}

int64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Line time of `bytes` bytes: ten bit times each (start, eight data, stop).
int64_t line_ns(const ReadAhead& a, size_t bytes) { return static_cast<int64_t>(bytes) * 10'000'000'000LL / a.baud; }

std::string port_path(int port_index) {
  const int n = port_index + 1;
  const std::string var = "KELVO_COM" + std::to_string(n);
  if (const char* p = std::getenv(var.c_str()); p && *p) return p;
  return "/dev/ttyS" + std::to_string(n - 1);
}

int remaining_ms(uint64_t deadline) {
  const uint64_t now = now_ms();
  return now >= deadline ? 0 : static_cast<int>(deadline - now);
}

int serial_open_path(const char* path_text, int baud) {
  const std::string path = path_text;
  const int fd = above_standard_streams(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd < 0) {
    // Access denied counts as in use, as the port's status always has;
    // kelvo_last_os_error and the trace tell the two apart.
    const int err = errno;
    diag::os_error(err, "open", path.c_str());
    return (err == EACCES || err == EPERM || err == EBUSY) ? KL_E_IN_USE : KL_E_OPEN;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    diag::os_error(err, "lock", path.c_str());
    return err == EWOULDBLOCK ? KL_E_IN_USE : KL_E_OPEN;
  }
  ::ioctl(fd, TIOCEXCL);

  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0) {
    diag::os_error(errno, "read settings of", path.c_str());
    ::close(fd);
    return KL_E_GET_SETTINGS;
  }
  tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | CIBAUD);
  tio.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER;
  tio.c_ispeed = tio.c_ospeed = static_cast<speed_t>(baud);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::ioctl(fd, TCSETS2, &tio) != 0) {
    diag::os_error(errno, "apply settings to", path.c_str());
    ::close(fd);
    return KL_E_SET_SETTINGS;
  }
  // Raise DTR and RTS; a pseudo-terminal has no modem lines, which is fine.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIS, &lines);
  forget_read_ahead(fd);
  ahead(fd).baud = baud;
  remember_descriptor(fd);
  trace::event("opened %s at %d baud", path.c_str(), baud);
  return fd;
}

int serial_open(int port_index, int baud) { return serial_open_path(port_path(port_index).c_str(), baud); }

// Drops stale input. Output is left alone: it holds only bytes this side
// already meant to send (such as the last acknowledgement), and a reader
// that misses that waits for it in vain.
void serial_purge(int fd) {
  ::ioctl(fd, TCFLSH, TCIFLUSH);
  ReadAhead& a = ahead(fd);
  a.pos = a.len = 0;
}

int serial_write(int fd, const uint8_t* bytes, size_t count, int timeout_ms) {
  const uint64_t deadline = now_ms() + static_cast<uint64_t>(timeout_ms);
  ReadAhead& a = ahead(fd);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      if (done == count && a.baud > 0) {
        a.answer_from_ns = monotonic_ns() + line_ns(a, count);
        a.received = 0;
      }
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      diag::os_error(errno, "write", "port");
      return KL_E_TIMEOUT;
    }
    pollfd p{fd, POLLOUT, 0};
    const int left = remaining_ms(deadline);
    if (left == 0) return KL_E_TIMEOUT;
    const int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;  // a signal: wait out the time left
    if (r < 0) diag::os_error(errno, "poll", "port");
    if (r <= 0 || (p.revents & (POLLERR | POLLNVAL | POLLHUP))) return KL_E_TIMEOUT;
  }
  return 0;
}

int serial_read_byte(int fd, int timeout_ms) {
  ReadAhead& a = ahead(fd);
  if (a.pos < a.len) return a.bytes[a.pos++];
  // Wait first, then read: on a serial line the next byte is rarely there
  // yet, so reading first would cost a system call for nothing.
  const uint64_t deadline = now_ms() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) diag::os_error(errno, "poll", "port");
    if (r <= 0 || (p.revents & (POLLERR | POLLNVAL))) return KL_E_TIMEOUT;
    // POLLHUP with no data: the other end is gone.
    if (!(p.revents & POLLIN)) return KL_E_TIMEOUT;
    const ssize_t n = ::read(fd, a.bytes, sizeof a.bytes);
    if (n > 0) {
      a.pos = 1;
      a.len = static_cast<size_t>(n);
      a.received += a.len;
      return a.bytes[0];
    }
    // End of file: nothing more will come (a descriptor that always polls
    // readable would otherwise spin here).
    if (n == 0) {
      trace::event("end of file on the port");
      return KL_E_TIMEOUT;
    }
    if (errno != EAGAIN && errno != EINTR) {
      diag::os_error(errno, "read", "port");
      return KL_E_TIMEOUT;
    }
    if (remaining_ms(deadline) == 0) return KL_E_TIMEOUT;
  }
}

// The calling thread's timer slack: the system may end a sleep up to that
// much late. Read once per thread.
int64_t timer_slack_ns() {
  thread_local const int64_t slack = std::max(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 0);
  return slack;
}

// Sleeps until the line can have carried the bytes still missing: from when
// our last byte was through, every byte received since and these. The sleep
// is asked to end the timer slack early, so that it does not end late; bytes
// still on their way then are left to the read's wait, as are bytes already
// due.
void serial_await_bytes(int fd, size_t count) {
  const ReadAhead& a = ahead(fd);
  if (a.baud <= 0) return;
  const size_t here = a.len - a.pos;
  if (count <= here) return;
  const int64_t due = a.answer_from_ns + line_ns(a, a.received + count - here) - timer_slack_ns();
  if (due <= monotonic_ns()) return;
  const timespec ts{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

int serial_close(int fd) {
  forget_read_ahead(fd);
  forget_descriptor(fd);
  ::ioctl(fd, TIOCNXCL);
  if (::close(fd) == 0) return 0;
  diag::os_error(errno, "close", "port");
  return -1;
}

const SerialOps kPosix{serial_open,        serial_purge, serial_write,    serial_read_byte,
                       serial_await_bytes, serial_close, owns_descriptor, serial_open_path};
const SerialOps* g_serial = &kPosix;

}  // namespace

const SerialOps& serial() { return *g_serial; }
void set_serial_ops(const SerialOps* ops) { g_serial = ops ? ops : &kPosix; }

}  // namespace kelvo::platform
