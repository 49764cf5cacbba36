// SPDX-License-Identifier: MIT
// The environment, error texts and the trace's output on Windows; the
// export a trace line belongs to from the DLL's own export table.
#include <string>

#include "library/diag/trace.h"
#include "library/link/platform/platform.h"
#include "library/link/platform/windows.h"

namespace kelvo::platform {
namespace {

HANDLE g_trace = INVALID_HANDLE_VALUE;
bool g_trace_owned = false;  // a file opened here (not the standard error)

// The module (DLL or program) that holds this code.
HMODULE own_module() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&own_module), &module);
  return module;
}

// The start of the function that holds `address` (relative to the module),
// or the address itself where the system keeps no function table (32-bit).
uintptr_t function_start(uintptr_t address, uintptr_t base) {
#if defined(_WIN64)
  DWORD64 image = 0;
  if (const auto* entry = ::RtlLookupFunctionEntry(address, &image, nullptr)) return entry->BeginAddress;
  (void)base;
  return 0;
#else
  return address - base;
#endif
}

}  // namespace

std::string environment(const char* name) {
  // The process's variables: a DLL's C runtime keeps its own copy, which
  // misses what the application set through Windows.
  char small[512];
  const DWORD n = ::GetEnvironmentVariableA(name, small, sizeof small);
  if (n == 0) return "";
  if (n < sizeof small) return std::string(small, n);
  std::string value(n, '\0');
  const DWORD m = ::GetEnvironmentVariableA(name, value.data(), n);
  value.resize(m < n ? m : 0);
  return value;
}

std::string error_text(int error) {
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0,
      nullptr);
  std::string words = n && text ? std::string(text, n) : "unknown error";
  if (text) ::LocalFree(text);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.'))
    words.pop_back();
  return words + " (Windows error " + std::to_string(error) + ")";
}

bool trace_open(const char* target) {
  trace_close();
  if (std::string(target) == "-" || std::string(target) == "stderr") {
    g_trace = ::GetStdHandle(STD_ERROR_HANDLE);
    return g_trace != INVALID_HANDLE_VALUE && g_trace != nullptr;
  }
  g_trace = ::CreateFileA(target, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  g_trace_owned = g_trace != INVALID_HANDLE_VALUE;
  return g_trace_owned;
}

void trace_write(const char* p, size_t left) {
  if (g_trace == INVALID_HANDLE_VALUE || g_trace == nullptr) return;
  while (left > 0) {
    DWORD n = 0;
    if (!::WriteFile(g_trace, p, static_cast<DWORD>(left), &n, nullptr) || n == 0) return;
    p += n;
    left -= n;
  }
}

void trace_close() {
  if (g_trace_owned) ::CloseHandle(g_trace);
  g_trace = INVALID_HANDLE_VALUE;
  g_trace_owned = false;
}

// The frames on the stack whose function starts where one of this module's
// exports does; the outermost one names the export the application called.
// On 32-bit Windows, without a function table, the nearest export below
// each frame stands in for its function.
std::string calling_export() {
  const HMODULE module = own_module();
  if (!module) return "?";
  const auto base = reinterpret_cast<uintptr_t>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + static_cast<uintptr_t>(dos->e_lfanew));
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.VirtualAddress == 0) return "?";  // a program: no exports
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
  const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
  const uintptr_t size = nt->OptionalHeader.SizeOfImage;

  void* frames[64];
  const USHORT n = ::RtlCaptureStackBackTrace(0, 64, frames, nullptr);
  std::string name = "?";
  for (USHORT i = 0; i < n; ++i) {
    const auto at = reinterpret_cast<uintptr_t>(frames[i]) - 1;
    if (at < base || at >= base + size) continue;
    const uintptr_t start = function_start(at, base);
    const char* found = nullptr;
    [[maybe_unused]] uintptr_t best = 0;
    for (DWORD k = 0; k < exports->NumberOfNames; ++k) {
      const uintptr_t rva = functions[ordinals[k]];
#if defined(_WIN64)
      if (rva != start) continue;
#else
      if (rva > start || rva < best) continue;
      best = rva;
#endif
      found = reinterpret_cast<const char*>(base + names[k]);
    }
    if (found) name = found;
  }
  return name;
}

namespace win {

void os_error(const char* call, const char* what) { diag::os_error(static_cast<int>(::GetLastError()), call, what); }

}  // namespace win

}  // namespace kelvo::platform
