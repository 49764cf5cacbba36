// SPDX-License-Identifier: MIT
// The environment, error texts and the trace's output on POSIX; the export
// a trace line belongs to from the dynamic symbols.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "library/link/platform/platform.h"

namespace kelvo::platform {
namespace {

int g_trace_fd = -1;
bool g_trace_owned = false;  // a file opened here (not stderr)

}  // namespace

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string error_text(int error) { return std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")"; }

bool trace_open(const char* target) {
  trace_close();
  if (std::strcmp(target, "-") == 0 || std::strcmp(target, "stderr") == 0) {
    g_trace_fd = STDERR_FILENO;
    return true;
  }
  g_trace_fd = ::open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  g_trace_owned = g_trace_fd >= 0;
  return g_trace_fd >= 0;
}

void trace_write(const char* p, size_t left) {
  if (g_trace_fd < 0) return;
  while (left > 0) {
    const ssize_t n = ::write(g_trace_fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void trace_close() {
  if (g_trace_owned && g_trace_fd >= 0) ::close(g_trace_fd);
  g_trace_fd = -1;
  g_trace_owned = false;
}

// Found through the dynamic symbols, so only when the trace is on does it
// cost anything.
std::string calling_export() {
  Dl_info self{};
  if (!::dladdr(reinterpret_cast<void*>(&calling_export), &self)) return "?";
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

}  // namespace kelvo::platform
