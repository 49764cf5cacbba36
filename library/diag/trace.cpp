// SPDX-License-Identifier: MIT
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "library/diag/trace.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo_L.h"
#include "protocol/codes.h"
#include "protocol/mifare_layout.h"

namespace kelvo::trace {

std::atomic<bool> g_on = false;

namespace {

// The sink and its lines, shared by every thread that traces.
std::mutex g_sink_lock;

struct Sink {
  int fd = -1;
  bool owned = false;  // a file this module opened (not stderr)
  std::string path;
} g_sink;

// Key bytes the reply to the calling thread's last request carries (a
// trailer read); a thread runs one exchange at a time.
thread_local bool g_reply_hides_keys = false;

void close_sink() {
  if (g_sink.owned && g_sink.fd >= 0) ::close(g_sink.fd);
  g_sink = Sink{};
  g_on = false;
}

uint64_t now_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// The outermost export of this library on the call stack: the function the
// application called. Found through the dynamic symbols, so only when the
// trace is on does it cost anything.
std::string current_export() {
  Dl_info self{};
  if (!::dladdr(reinterpret_cast<void*>(&current_export), &self)) return "?";
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  std::string name = "?";
  for (int i = 0; i < n; ++i) {
    Dl_info info{};
    void* entry = nullptr;
    if (!::dladdr1(frames[i], &info, &entry, RTLD_DL_SYMENT)) continue;
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    if (info.dli_fbase != self.dli_fbase || !info.dli_sname || !symbol) continue;
    // A return address lies inside its function; dladdr names the nearest
    // symbol below it, which must also span it.
    const auto at = reinterpret_cast<uintptr_t>(frames[i]) - 1;
    const auto start = reinterpret_cast<uintptr_t>(info.dli_saddr);
    if (at >= start && at < start + symbol->st_size) name = info.dli_sname;
  }
  return name;
}

void write_line(const char* direction, const std::string& text) {
  std::string line = std::to_string(now_us()) + " " + direction + " " + current_export() + " " + text + "\n";
  std::lock_guard<std::mutex> hold(g_sink_lock);
  if (g_sink.fd < 0) return;
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(g_sink.fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the trace never fails a command
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Classic trailers (and the control block of Mifare Light and Token cards,
// blocks 6 and 12) hold key A in bytes 0..5 and key B in bytes 10..15.
bool key_block(uint8_t block) {
  return mifare::is_trailer(block) || block == 6 || block == 12;
}

void hide(std::vector<bool>& hidden, size_t from, size_t to) {
  for (size_t i = from; i < to && i < hidden.size(); ++i) hidden[i] = true;
}

// Key bytes of a request's data, by command.
void hide_request_keys(uint8_t c, std::span<const uint8_t> data, size_t at, std::vector<bool>& hidden) {
  const size_t n = data.size();
  switch (c) {
    case code::kLoadKey: hide(hidden, at + 2, at + n); break;  // guard code and key
    case code::kAuthenticationKey: hide(hidden, at + 2, at + 8); break;
    case code::kWrite:
      if (n >= 17 && key_block(data[0])) {
        hide(hidden, at + 1, at + 7);
        hide(hidden, at + 11, at + 17);
      }
      break;
    case code::kAt080Authen: hide(hidden, at + 3, at + 11); break;
    case code::kAt080WriteKey: hide(hidden, at + 1, at + 5); break;
    case code::kApduTrn:  // an AT88RF020 check carries the tag's password
      if (n >= 14 && (data[4] & 0x0F) == code::at88rf020::kCheck) hide(hidden, at + 6, at + 14);
      break;
    default: break;
  }
}

std::string hex(std::span<const uint8_t> bytes, const std::vector<bool>& hidden) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 3);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ' ';
    if (i < hidden.size() && hidden[i]) {
      s += "**";
    } else {
      s += digits[bytes[i] >> 4];
      s += digits[bytes[i] & 0x0F];
    }
  }
  return s;
}

}  // namespace

void configure() {
  std::lock_guard<std::mutex> hold(g_sink_lock);
  const char* target = std::getenv("KELVO_TRACE");
  if (!target || !*target) {
    close_sink();
    return;
  }
  if (g_on && g_sink.path == target) return;
  close_sink();
  if (std::strcmp(target, "-") == 0 || std::strcmp(target, "stderr") == 0) {
    g_sink.fd = STDERR_FILENO;
  } else {
    g_sink.fd = ::open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (g_sink.fd < 0) return;  // no trace where it cannot be written
    g_sink.owned = true;
  }
  g_sink.path = target;
  g_on = true;
}

void event(const char* format, ...) {
  if (!g_on) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  write_line("--", text);
}

void request(std::span<const uint8_t> frame, size_t data_at, uint8_t c, std::span<const uint8_t> data) {
  if (!g_on) return;
  g_reply_hides_keys = c == code::kRead && !data.empty() && key_block(data[0]);
  std::vector<bool> hidden(frame.size(), false);
  hide_request_keys(c, data, data_at, hidden);
  // A check computed over key bytes tells something of them: hidden too.
  for (size_t i = 0; i < hidden.size(); ++i)
    if (hidden[i]) {
      hide(hidden, data_at + data.size(), frame.size());
      break;
    }
  write_line("->", hex(frame, hidden));
}

void reply(std::span<const uint8_t> frame, size_t data_at, const char* result) {
  if (!g_on) return;
  std::vector<bool> hidden(frame.size(), false);
  if (g_reply_hides_keys) {
    hide(hidden, data_at, data_at + 6);
    hide(hidden, data_at + 10, frame.size());  // key B and the check over it
  }
  write_line("<-", hex(frame, hidden) + "  " + result);
}

}  // namespace kelvo::trace

namespace kelvo::diag {
namespace {
std::atomic<int> g_last_os_error = 0;
}

void os_error(int error, const char* call, const char* what) {
  g_last_os_error = error;
  trace::event("%s %s: %s (errno %d)", call, what, std::strerror(error), error);
}

void keep_os_error(int error) { g_last_os_error = error; }
int last_os_error() { return g_last_os_error; }
void clear_os_error() { g_last_os_error = 0; }

}  // namespace kelvo::diag

extern "C" KELVO_API int kelvo_last_os_error(void) { return kelvo::diag::last_os_error(); }
