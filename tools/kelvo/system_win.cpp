// SPDX-License-Identifier: MIT
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "system.h"

namespace kelvo::tool::sys {

std::string check_appendable(const std::string& path) {
  const HANDLE h = ::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return error_text(static_cast<int>(::GetLastError()));
  ::CloseHandle(h);
  return "";
}

// The process's own variables, which the library reads (not only the C
// runtime's copy).
void set_environment(const char* name, const char* value) { ::SetEnvironmentVariableA(name, value); }

std::string error_text(int error) {
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0,
      nullptr);
  std::string words = n && text ? std::string(text, n) : "Windows error " + std::to_string(error);
  if (text) ::LocalFree(text);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) words.pop_back();
  return words;
}

std::tm local_time(std::time_t t) {
  std::tm tm{};
  ::localtime_s(&tm, &t);
  return tm;
}

void keep_running_past_file_size_limit() {}  // Windows raises no signal for it

}  // namespace kelvo::tool::sys
