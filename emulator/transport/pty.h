// SPDX-License-Identifier: MIT
// A pseudo-terminal whose slave end stands in for the reader's serial port.
#pragma once

#include <string>

namespace kelvo::emu {

struct Pty {
  int master = -1;
  int slave = -1;  // kept open so the master never sees a hang-up
  std::string path;
};

// Opens a raw pseudo-terminal. Returns false when the system refuses.
bool open_pty(Pty& pty);
void close_pty(Pty& pty);

// Makes path a symbolic link to the pseudo-terminal. Something already at
// path is replaced only when it is a link to a pseudo-terminal (one an
// earlier run left); anything else is refused, false with *error.
bool link_pty(const Pty& pty, const std::string& path, std::string* error);
// Removes the link at path while it still points at this pseudo-terminal.
void unlink_pty(const Pty& pty, const std::string& path);

}  // namespace kelvo::emu
