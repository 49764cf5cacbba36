// SPDX-License-Identifier: MIT
#include "tool_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

extern char** environ;

namespace kelvo::e2e {

namespace fs = std::filesystem;

// Far longer than any run of the tests takes.
constexpr unsigned kRunLimitSeconds = 60;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void ToolTest::SetUp() {
  dir_ = fs::temp_directory_path() / ("kelvo-tool-" + std::to_string(::getpid()));
  fs::create_directories(dir_);
}

void ToolTest::TearDown() {
  fs::remove_all(dir_);
  E2eTest::TearDown();
}

void ToolTest::put(const std::string& name, const std::string& content) const {
  std::ofstream(path(name), std::ios::binary) << content;
}

ToolRun ToolTest::run(const std::string& program, std::vector<std::string> args, rlim_t file_size) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = path("stdout"), err = path("stderr");
  // Between fork and exec only calls that are safe in the child of a
  // threaded process.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0) ::_exit(127);
    ::dup2(in, STDIN_FILENO);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    const rlimit limit{file_size, file_size};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::alarm(kRunLimitSeconds);
    ::execve(program.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  ToolRun r;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit = WEXITSTATUS(status);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

ToolRun ToolTest::kelvo(std::vector<std::string> args, rlim_t file_size) {
  if (emu_) args.insert(args.begin(), {"--port", emu_->link()});
  return run(KELVO_TOOL_PATH, std::move(args), file_size);
}

}  // namespace kelvo::e2e
