// SPDX-License-Identifier: MIT
// `kelvo dump` run as its own process on a reader's port, for the benchmarks
// of whole-card dumps (KELVO_TOOL_PATH names the program).
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace kelvo::bench {

// True when `kelvo --quiet --port PORT dump -o OUT` exits 0.
inline bool tool_dump(const std::string& port, const std::string& out) {
  std::vector<std::string> args = {KELVO_TOOL_PATH, "--quiet", "--port", port, "dump", "-o", out};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, KELVO_TOOL_PATH, nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kelvo::bench
