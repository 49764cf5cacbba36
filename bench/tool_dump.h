// SPDX-License-Identifier: MIT
// `kelvo` run as its own process on a reader's port, for the benchmarks of
// whole-card work (KELVO_TOOL_PATH names the program).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace kelvo::bench {

// `kelvo --quiet --port PORT ARGS...` run to its end, its standard output
// dropped: its exit status, or -1 when it could not start or ended by a
// signal.
inline int run_tool(const std::string& port, std::vector<std::string> command) {
  std::vector<std::string> args = {KELVO_TOOL_PATH, "--quiet", "--port", port};
  args.insert(args.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, KELVO_TOOL_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when `kelvo --quiet --port PORT dump -o OUT` exits 0.
inline bool tool_dump(const std::string& port, const std::string& out) {
  return run_tool(port, {"dump", "-o", out}) == 0;
}

}  // namespace kelvo::bench
