// SPDX-License-Identifier: MIT
#include "emulator_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace kelvo::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous: the machine may be loaded by other builds and tests.
constexpr auto kStartLimit = 10s;
constexpr auto kStopLimit = 5s;

// Reaps the child if it ends before `limit`.
bool reap_within(pid_t pid, Clock::duration limit, int& status) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
}

// OpenUSB takes a serial port on descriptor 0 for no reader (0 is its null
// handle), so a run with standard input closed would fail every test here.
const bool kStandardDescriptorsOpen = [] {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
  }
  return true;
}();

}  // namespace

EmulatorProcess::EmulatorProcess(const std::vector<std::string>& options, const std::string& dir) {
  if (dir.empty()) {
    char scratch[] = "/tmp/kelvo-emu-XXXXXX";
    if (!::mkdtemp(scratch)) return;
    dir_ = scratch;
    own_dir_ = true;
  } else {
    dir_ = dir;
  }
  link_ = dir_ + "/ttyKELVO1";

  std::vector<std::string> args = {KELVO_EMU_PATH, "--link", link_};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Its standard input and output are pipes: field commands go in, their
  // answers come out (after the pseudo-terminal's name; the tests go by the
  // link).
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  input_ = in[1];
  output_ = out[0];
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // A reader answers the handshake at once, and the library waits 20 ms for
  // it. On a loaded machine an ordinary process can miss that window, so the
  // emulator runs at a real-time priority where the system allows it.
  posix_spawnattr_t realtime;
  ::posix_spawnattr_init(&realtime);
  ::posix_spawnattr_setflags(&realtime, POSIX_SPAWN_SETSCHEDULER);
  ::posix_spawnattr_setschedpolicy(&realtime, SCHED_FIFO);
  sched_param priority{};
  priority.sched_priority = 1;
  ::posix_spawnattr_setschedparam(&realtime, &priority);
  int rc = ::posix_spawn(&pid_, KELVO_EMU_PATH, &actions, &realtime, argv.data(), environ);
  if (rc != 0) rc = ::posix_spawn(&pid_, KELVO_EMU_PATH, &actions, nullptr, argv.data(), environ);
  ::posix_spawnattr_destroy(&realtime);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    return;
  }
  ::setenv("KELVO_COM1", link_.c_str(), 1);

  const auto deadline = Clock::now() + kStartLimit;
  while (Clock::now() < deadline) {
    struct stat st {};
    if (::stat(link_.c_str(), &st) == 0) {
      ready_ = true;
      return;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // it gave up (bad option?)
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(2ms);
  }
}

EmulatorProcess::~EmulatorProcess() {
  stop();
  if (input_ >= 0) ::close(input_);
  if (output_ >= 0) ::close(output_);
  if (!link_.empty()) ::unlink(link_.c_str());  // left behind when it died on the signal
  if (own_dir_) ::rmdir(dir_.c_str());
}

bool EmulatorProcess::stop() {
  if (pid_ <= 0) return true;
  ::kill(pid_, SIGCONT);  // a stopped process holds SIGTERM until it runs again
  ::kill(pid_, SIGTERM);
  int status = 0;
  bool clean = false;
  if (reap_within(pid_, kStopLimit, status)) {
    // The link appears a moment before the handler is installed, so a very
    // early SIGTERM may end it the default way.
    clean = (WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
            (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  } else {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  return clean;
}

std::string EmulatorProcess::command(const std::string& line) {
  if (input_ < 0 || pid_ <= 0) return "";
  const std::string sent = line + "\n";
  if (::write(input_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) return "";
  const auto deadline = Clock::now() + kStartLimit;
  for (;;) {
    // Answers are "ok" or "error: ..."; the first line is the terminal's name.
    for (auto eol = pending_.find('\n'); eol != std::string::npos; eol = pending_.find('\n')) {
      const std::string answer = pending_.substr(0, eol);
      pending_.erase(0, eol + 1);
      if (answer == "ok" || answer.rfind("error", 0) == 0) return answer;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return "";
    pollfd p{output_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n <= 0) return "";
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace kelvo::test
