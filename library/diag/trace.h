// SPDX-License-Identifier: MIT
// The wire trace and the record of the link's last failed system call.
// KELVO_TRACE, read at each OpenUSB, names where the trace goes: a file
// path (appended to), or "-" or "stderr". Unset, the trace is off and every
// call here returns at its first test. Key bytes never reach the trace.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvo::trace {

// Reads KELVO_TRACE and opens, keeps or closes the trace accordingly.
void configure();

extern std::atomic<bool> g_on;
inline bool on() { return g_on.load(std::memory_order_relaxed); }

// The format the trace's vsnprintf reads: C99's (with %zu), which MinGW's
// C++ runtime gives too, not msvcrt's.
#if defined(_WIN32)
#define KELVO_PRINTF_FORMAT gnu_printf
#else
#define KELVO_PRINTF_FORMAT printf
#endif

// One event line: what happened, in words.
void event(const char* format, ...) __attribute__((format(KELVO_PRINTF_FORMAT, 1, 2)));

// A request frame going out: `frame` as built, its data at data_at. The
// command code and data decide which bytes are keys.
void request(std::span<const uint8_t> frame, size_t data_at, uint8_t code, std::span<const uint8_t> data);

// A reply frame (or as much of one as came) and what became of it. Key
// bytes that the last request's reply carries are hidden.
void reply(std::span<const uint8_t> frame, size_t data_at, const char* result);

}  // namespace kelvo::trace

namespace kelvo::diag {

// Records errno of a failed system call of the link (and traces it).
void os_error(int error, const char* call, const char* what);
// Puts back an error recorded earlier, without tracing it again.
void keep_os_error(int error);
// The last one recorded; clear_os_error starts afresh (at OpenUSB).
int last_os_error();
void clear_os_error();

}  // namespace kelvo::diag
