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

}  // namespace kelvo::emu
