// SPDX-License-Identifier: MIT
// What the tool needs of the system beyond standard C++, on POSIX
// (system_posix.cpp) or Windows (system_win.cpp).
#pragma once

#include <ctime>
#include <string>

namespace kelvo::tool::sys {

// Opens the file at path for appending (creating it readable by its owner
// only) and closes it again: "" when it can be written, else why not.
std::string check_appendable(const std::string& path);
// Sets a variable in this process's environment, where the library reads it.
void set_environment(const char* name, const char* value);
// The system's words for an error number the library recorded
// (kelvo_last_os_error: errno, or on Windows GetLastError).
std::string error_text(int error);
std::tm local_time(std::time_t t);
// A write past a file-size limit fails instead of ending the tool.
void keep_running_past_file_size_limit();

}  // namespace kelvo::tool::sys
