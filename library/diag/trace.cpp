// SPDX-License-Identifier: MIT
#include "library/diag/trace.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo_L.h"
#include "library/link/platform/platform.h"
#include "protocol/codes.h"
#include "protocol/mifare_layout.h"

namespace kelvo::trace {

std::atomic<bool> g_on = false;

namespace {

// The sink and its lines, shared by every thread that traces.
std::mutex g_sink_lock;

// Where the open trace goes, as KELVO_TRACE named it.
std::string g_path;

// Key bytes the reply to the calling thread's last request carries (a
// trailer read); a thread runs one exchange at a time.
thread_local bool g_reply_hides_keys = false;

void close_sink() {
  platform::trace_close();
  g_path.clear();
  g_on = false;
}

// Monotonic microseconds.
uint64_t now_us() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

void write_line(const char* direction, const std::string& text) {
  const std::string line =
      std::to_string(now_us()) + " " + direction + " " + platform::calling_export() + " " + text + "\n";
  std::lock_guard<std::mutex> hold(g_sink_lock);
  if (g_on) platform::trace_write(line.data(), line.size());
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
  const std::string target = platform::environment("KELVO_TRACE");
  if (target.empty()) {
    close_sink();
    return;
  }
  if (g_on && g_path == target) return;
  close_sink();
  if (!platform::trace_open(target.c_str())) return;  // no trace where it cannot be written
  g_path = target;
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
  trace::event("%s %s: %s", call, what, platform::error_text(error).c_str());
}

void keep_os_error(int error) { g_last_os_error = error; }
int last_os_error() { return g_last_os_error; }
void clear_os_error() { g_last_os_error = 0; }

}  // namespace kelvo::diag

extern "C" KELVO_API int kelvo_last_os_error(void) { return kelvo::diag::last_os_error(); }
