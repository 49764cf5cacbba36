// SPDX-License-Identifier: MIT
#include "tool_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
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
  // The process id keeps test programs that run side by side out of each other's folder. Tests of
  // one process share the name, so TearDown has to remove the folder before the next SetUp.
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
  return finish(spawn(program, std::move(args), file_size));
}

pid_t ToolTest::spawn(const std::string& program, std::vector<std::string> args, rlim_t file_size) {
  // argv[0] is the program's own path. The pointers gathered below point into the strings of args,
  // so args must not change again before execve.
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = path("stdout"), err = path("stderr");
  fs::remove(out);  // output_lines() reads this run's output only
  // Between fork and exec only calls that are safe in the child of a
  // threaded process.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit rather than exit, so that the child does not run the exit handlers or flush the stream
    // buffers it copied from the test process. finish() reports a failed setup or execve as exit
    // code 127.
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
  return pid;
}

ToolRun ToolTest::finish(pid_t pid, int signal) {
  // When fork fails pid is -1, and kill with -1 would signal every process this user may signal.
  // Such a run keeps exit at -1.
  if (pid > 0 && signal != 0) ::kill(pid, signal);
  ToolRun r;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit = WEXITSTATUS(status);
  r.out = slurp(path("stdout"));
  r.err = slurp(path("stderr"));
  return r;
}

pid_t ToolTest::spawn_kelvo(std::vector<std::string> args) {
  // The option goes in front of the subcommand, as in "--port LINK dump -o FILE".
  if (emu_) args.insert(args.begin(), {"--port", emu_->link()});
  return spawn(KELVO_TOOL_PATH, std::move(args), RLIM_INFINITY);
}

std::string ToolTest::output_lines(std::size_t lines) {
  std::string out;
  // At most 200 waits of 50 ms, about 10 seconds. Newlines are counted, so an unfinished last line
  // does not count but is still returned.
  for (int i = 0; i < 200; ++i) {
    out = slurp(path("stdout"));
    if (static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) >= lines) break;
    ::usleep(50 * 1000);
  }
  return out;
}

ToolRun ToolTest::kelvo(std::vector<std::string> args, rlim_t file_size) {
  if (emu_) args.insert(args.begin(), {"--port", emu_->link()});
  return run(KELVO_TOOL_PATH, std::move(args), file_size);
}

}  // namespace kelvo::e2e
