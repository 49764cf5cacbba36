// SPDX-License-Identifier: MIT
#include "emulator/transport/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvo::emu {
namespace {

// Where the symbolic link at path points; "" when it is none.
std::string link_target(const std::string& path) {
  char target[256];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  // readlink adds no terminating zero, so n alone gives the length. A full buffer may mean a
  // truncated target and counts as no link.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return "";
  return std::string(target, static_cast<std::size_t>(n));
}

// /dev/pts/N, a pseudo-terminal's name.
bool is_pty_name(const std::string& name) {
  const std::string prefix = "/dev/pts/";
  // At least one digit must follow the prefix: /dev/pts/7 passes, /dev/pts/ and /dev/pts/ptmx do
  // not.
  return name.size() > prefix.size() && name.rfind(prefix, 0) == 0 &&
         name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

}  // namespace

bool open_pty(Pty& pty) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  char name[128];
  // The slave can be opened only after the grant and unlock, so this order matters.
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    ::close(master);
    return false;
  }
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    ::close(master);
    return false;
  }
  // Raw mode stops echo, line buffering and character translation, so binary bytes such as 0x03 or
  // 0x0D pass unchanged.
  termios tio{};
  ::tcgetattr(slave, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave, TCSANOW, &tio);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  // Filled in only once both ends are open; a failed call leaves pty as it was.
  pty.master = master;
  pty.slave = slave;
  pty.path = name;
  return true;
}

void close_pty(Pty& pty) {
  if (pty.slave >= 0) ::close(pty.slave);
  if (pty.master >= 0) ::close(pty.master);
  // Resetting to -1 makes a second close do nothing. The path stays, so unlink_pty still works
  // afterwards.
  pty.slave = pty.master = -1;
}

bool link_pty(const Pty& pty, const std::string& path, std::string* error) {
  struct stat st {};
  // lstat looks at the link itself, so a link whose terminal is gone is still found; symlink would
  // fail on it.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode) || !is_pty_name(link_target(path))) {
      *error = path + " exists and is not a link to a pseudo-terminal; it is left as it is";
      return false;
    }
    ::unlink(path.c_str());  // a link an earlier run left
  }
  if (::symlink(pty.path.c_str(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void unlink_pty(const Pty& pty, const std::string& path) {
  // If another run has since pointed the link from /dev/pts/3 to /dev/pts/5, it stays.
  if (link_target(path) == pty.path) ::unlink(path.c_str());
}

}  // namespace kelvo::emu
