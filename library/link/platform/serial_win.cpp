// SPDX-License-Identifier: MIT
// Serial ports on Windows: CreateFile on \\.\COMn, a full DCB (115200 8N1,
// no flow control, DTR and RTS raised), COMMTIMEOUTS for millisecond waits.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kelvo_L.h"
#include "library/diag/trace.h"
#include "library/link/platform/platform.h"
#include "library/link/platform/windows.h"

namespace kelvo::platform {
namespace {

// An open port: its system handle, bytes read ahead, its line's schedule
// since this side last wrote (as on POSIX) and the time-outs last set. A
// port runs one exchange at a time (its reader's lock).
struct Port {
  HANDLE system = INVALID_HANDLE_VALUE;
  int baud = 115200;
  uint8_t bytes[256];
  size_t pos = 0;
  size_t len = 0;
  int64_t answer_from_ns = 0;  // when our last written byte is through
  size_t received = 0;         // bytes read from the port since then
  DWORD read_ms = 0;           // the COMMTIMEOUTS in force (0: none set yet)
  DWORD write_ms = 0;
};

std::mutex g_ports_lock;
std::map<int, std::unique_ptr<Port>> g_ports;

Port* port(int handle) {
  std::lock_guard<std::mutex> hold(g_ports_lock);
  const auto it = g_ports.find(handle);
  return it == g_ports.end() ? nullptr : it->second.get();
}

int64_t line_ns(const Port& p, size_t bytes) { return static_cast<int64_t>(bytes) * 10'000'000'000LL / p.baud; }

std::string port_path(int port_index) {
  const std::string n = std::to_string(port_index + 1);
  const std::string named = environment(("KELVO_COM" + n).c_str());
  // The \\.\ form names COM10 and above as well as COM1..COM9.
  return named.empty() ? "\\\\.\\COM" + n : named;
}

// Reads return at the first byte (or with the bytes already queued) and
// writes give up after write_ms; set only when they change.
bool set_timeouts(Port& p, DWORD read_ms, DWORD write_ms) {
  read_ms = std::max<DWORD>(read_ms, 1);  // 0 would mean "return at once" only with other fields
  write_ms = std::max<DWORD>(write_ms, 1);
  if (read_ms == p.read_ms && write_ms == p.write_ms) return true;
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;
  t.ReadTotalTimeoutMultiplier = MAXDWORD;
  t.ReadTotalTimeoutConstant = read_ms;
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = write_ms;
  if (!::SetCommTimeouts(p.system, &t)) {
    win::os_error("set time-outs of", "port");
    p.read_ms = p.write_ms = 0;
    return false;
  }
  p.read_ms = read_ms;
  p.write_ms = write_ms;
  return true;
}

int remaining_ms(uint64_t deadline) {
  const uint64_t now = now_ms();
  return now >= deadline ? 0 : static_cast<int>(deadline - now);
}

// "COM12" as the device name \\.\COM12 (a bare name reaches COM1..COM9 only).
std::string device_name(const char* path) {
  const std::string name = path;
  const bool com = name.size() > 3 && (name[0] | 0x20) == 'c' && (name[1] | 0x20) == 'o' && (name[2] | 0x20) == 'm' &&
                   name.find_first_not_of("0123456789", 3) == std::string::npos;
  return com ? "\\\\.\\" + name : name;
}

int serial_open_path(const char* path_text, int baud) {
  const std::string device = device_name(path_text);
  const char* path = device.c_str();
  const HANDLE h = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Access denied counts as in use, as the port's status always has;
    // kelvo_last_os_error and the trace tell the two apart.
    const DWORD err = ::GetLastError();
    win::os_error("open", path);
    return (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_BUSY) ? KL_E_IN_USE
                                                                                                : KL_E_OPEN;
  }
  // A whole DCB, not the current one edited: a port left at a speed the
  // system cannot read back fails GetCommState.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = static_cast<DWORD>(baud);
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  if (!::SetCommState(h, &dcb)) {
    win::os_error("apply settings to", path);
    ::CloseHandle(h);
    return KL_E_SET_SETTINGS;
  }
  ::SetupComm(h, 4096, 4096);
  ::PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
  auto record = std::make_unique<Port>();
  record->system = h;
  record->baud = baud;
  if (!set_timeouts(*record, 1, 1)) {
    ::CloseHandle(h);
    return KL_E_SET_SETTINGS;
  }
  const int handle = win::adopt(h);
  if (handle < 0) {
    ::CloseHandle(h);
    return KL_E_OPEN;
  }
  {
    std::lock_guard<std::mutex> hold(g_ports_lock);
    g_ports[handle] = std::move(record);
  }
  trace::event("opened %s at %d baud", path, baud);
  return handle;
}

int serial_open(int port_index, int baud) { return serial_open_path(port_path(port_index).c_str(), baud); }

// Drops stale input; output holds only bytes this side meant to send.
void serial_purge(int fd) {
  Port* p = port(fd);
  if (!p) return;
  ::PurgeComm(p->system, PURGE_RXCLEAR);
  p->pos = p->len = 0;
}

int serial_write(int fd, const uint8_t* bytes, size_t count, int timeout_ms) {
  Port* p = port(fd);
  if (!p) return KL_E_TIMEOUT;
  const uint64_t deadline = now_ms() + static_cast<uint64_t>(timeout_ms);
  size_t done = 0;
  while (done < count) {
    const int left = remaining_ms(deadline);
    if (left == 0 || !set_timeouts(*p, p->read_ms, static_cast<DWORD>(left))) return KL_E_TIMEOUT;
    DWORD n = 0;
    if (!::WriteFile(p->system, bytes + done, static_cast<DWORD>(count - done), &n, nullptr)) {
      win::os_error("write", "port");
      return KL_E_TIMEOUT;
    }
    done += n;
  }
  p->answer_from_ns = win::now_ns() + line_ns(*p, count);
  p->received = 0;
  return 0;
}

int serial_read_byte(int fd, int timeout_ms) {
  Port* p = port(fd);
  if (!p) return KL_E_TIMEOUT;
  if (p->pos < p->len) return p->bytes[p->pos++];
  const uint64_t deadline = now_ms() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    // Ask for what is queued, or else for one byte: a read of more than is
    // there waits out its whole time-out on some systems (Wine), even with
    // "return at the first byte" time-outs.
    COMSTAT status{};
    DWORD errors = 0;
    DWORD want = 1;
    if (::ClearCommError(p->system, &errors, &status) && status.cbInQue > 0)
      want = std::min<DWORD>(status.cbInQue, sizeof p->bytes);
    if (!set_timeouts(*p, static_cast<DWORD>(remaining_ms(deadline)), p->write_ms)) return KL_E_TIMEOUT;
    DWORD n = 0;
    if (!::ReadFile(p->system, p->bytes, want, &n, nullptr)) {
      win::os_error("read", "port");
      return KL_E_TIMEOUT;
    }
    if (n > 0) {
      p->pos = 1;
      p->len = n;
      p->received += n;
      return p->bytes[0];
    }
    if (remaining_ms(deadline) == 0) return KL_E_TIMEOUT;
  }
}

// Sleeps until the line can have carried the bytes still missing (as on
// POSIX), ending a little early so as not to end late: bytes still on their
// way then are left to the read's wait.
void serial_await_bytes(int fd, size_t count) {
  constexpr int64_t kEarlyNs = 500'000;
  const Port* p = port(fd);
  if (!p || p->baud <= 0) return;
  const size_t here = p->len - p->pos;
  if (count <= here) return;
  const int64_t due = p->answer_from_ns + line_ns(*p, p->received + count - here) - kEarlyNs;
  if (due > win::now_ns()) win::sleep_until_ns(due);
}

int serial_close(int fd) {
  std::unique_ptr<Port> record;
  {
    std::lock_guard<std::mutex> hold(g_ports_lock);
    const auto it = g_ports.find(fd);
    if (it == g_ports.end()) return -1;
    record = std::move(it->second);
    g_ports.erase(it);
  }
  forget_descriptor(fd);
  if (::CloseHandle(record->system)) return 0;
  win::os_error("close", "port");
  return -1;
}

const SerialOps kWindows{serial_open,        serial_purge, serial_write,    serial_read_byte,
                         serial_await_bytes, serial_close, owns_descriptor, serial_open_path};
const SerialOps* g_serial = &kWindows;

}  // namespace

const SerialOps& serial() { return *g_serial; }
void set_serial_ops(const SerialOps* ops) { g_serial = ops ? ops : &kWindows; }

}  // namespace kelvo::platform
