// SPDX-License-Identifier: MIT
// kelvo-emu as a child process: the one launcher of the end-to-end tests,
// the demo tests and whatever else needs a reader on a pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::test {

// Starts kelvo-emu with `--link <dir>/ttyKELVO1` and the given options and
// points KELVO_COM1 at the link. Without a folder it makes a scratch one,
// removed again at the end. The destructor stops it (SIGTERM, waitpid).
class EmulatorProcess {
 public:
  explicit EmulatorProcess(const std::vector<std::string>& options, const std::string& dir = {});
  ~EmulatorProcess();
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  // True once the link is there and the emulator still runs.
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  const std::string& link() const { return link_; }

  // Stops the emulator; true when it ended on the signal or with status 0.
  bool stop();

  // A line on the emulator's standard input ("remove", "insert mf1k",
  // "insert image FILE", "save FILE"); its answer ("ok", "error: ..."), or
  // "" when none came within a few seconds.
  std::string command(const std::string& line);

 private:
  std::string dir_;
  bool own_dir_ = false;
  std::string link_;
  pid_t pid_ = -1;
  bool ready_ = false;
  int input_ = -1;   // the emulator's standard input
  int output_ = -1;  // its standard output: the terminal's name, then answers
  std::string pending_;
};

}  // namespace kelvo::test
