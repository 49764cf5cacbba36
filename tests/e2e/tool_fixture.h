// SPDX-License-Identifier: MIT
// The command-line tool `kelvo` and kelvo-emu run as programs, with a
// scratch folder for their files: the fixture of the tool's end-to-end
// tests.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace kelvo::e2e {

struct ToolRun {
  int exit = -1;  // -1: ended by a signal
  std::string out, err;
};

std::string slurp(const std::filesystem::path& p);

class ToolTest : public E2eTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void put(const std::string& name, const std::string& content) const;

  // A program run to its end with standard input from /dev/null, under a
  // file-size limit when one is given. An alarm ends a run that would not
  // end by itself (so a program that hangs fails the test).
  ToolRun run(const std::string& program, std::vector<std::string> args, rlim_t file_size = RLIM_INFINITY);
  // kelvo with the arguments, on the emulator's terminal when one runs.
  ToolRun kelvo(std::vector<std::string> args, rlim_t file_size = RLIM_INFINITY);
  // kelvo started as kelvo() starts it, left running; finish() sends it the
  // signal (0: none) and waits for its end. One program runs at a time.
  pid_t spawn_kelvo(std::vector<std::string> args);
  ToolRun finish(pid_t pid, int signal = 0);
  // The standard output of the running program once it holds `lines` lines
  // (or what it holds after a generous wait).
  std::string output_lines(std::size_t lines);

  std::filesystem::path dir_;

 private:
  pid_t spawn(const std::string& program, std::vector<std::string> args, rlim_t file_size);
};

}  // namespace kelvo::e2e
