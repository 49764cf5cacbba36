// SPDX-License-Identifier: MIT
// Start-up time of Demo, from starting its process to its first painted
// window, beside a bare Qt window's (a Qt Widgets program that shows one empty
// window of the same size), in one run, alternating the two.
//   bench_demo_start [rounds]
//
// Demo starts as it does for a user: in a folder with its key files, the
// serial port pointed at kelvo-emu with a Mifare Classic 1K card, so its
// background connection runs while the window comes up. Without a display
// both programs draw on Qt's offscreen platform; that leaves out the display
// server's share of a start, so the ratio is higher there than on a desktop
// (xvfb-run gives an X server).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "emulator_process.h"
#include "report.h"
#include "usage.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kDefaultRounds = 15;

using kelvo::bench::monotonic_ns;

struct Paint {
  double ms = -1;  // start to first paint; negative when it did not come
  int width = 0, height = 0;
};

// Starts `argv` in `dir` and reads the time of its first paint off its output.
Paint time_start(const std::vector<std::string>& argv, const fs::path& dir) {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addclose(&actions, out[0]);
  ::posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const fs::path here = fs::current_path();
  fs::current_path(dir);
  pid_t pid = 0;
  const long long start = monotonic_ns();
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  fs::current_path(here);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return {};
  }
  std::string text;
  char buffer[128];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Paint p;
  long long painted = 0;
  if (std::sscanf(text.c_str(), "%lld %d %d", &painted, &p.width, &p.height) == 3 && WIFEXITED(status) &&
      WEXITSTATUS(status) == 0)
    p.ms = static_cast<double>(painted - start) / 1e6;
  return p;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
  const fs::path dir = fs::temp_directory_path() / ("bench_demo_start." + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const char* name : {"m1pas.pwd", "mlpas.pwd"})
    fs::copy_file(fs::path(KELVO_SAMPLES) / name, dir / name, fs::copy_options::overwrite_existing);

  // kelvo-emu with a Mifare Classic 1K card, linked in the folder; KELVO_COM1
  // points there.
  kelvo::test::EmulatorProcess emu({"--card", "mf1k"}, dir.string());
  if (!emu.ready()) {
    std::fprintf(stderr, "cannot start kelvo-emu\n");
    return 1;
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!std::getenv("QT_QPA_PLATFORM") && !(display && *display) && !(wayland && *wayland))
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

  auto finish = [&](int rc) {
    emu.stop();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return rc;
  };

  // A first start of each warms the file cache and gives the window size.
  const Paint first = time_start({KELVO_DEMO_FIRST_PAINT}, dir);
  if (first.ms < 0) {
    std::fprintf(stderr, "Demo did not paint its window\n");
    return finish(1);
  }
  const std::vector<std::string> bare = {KELVO_BARE_FIRST_PAINT, std::to_string(first.width),
                                         std::to_string(first.height)};
  time_start(bare, dir);

  std::vector<double> demo_ms, bare_ms;
  for (int r = 0; r < rounds; ++r) {
    const Paint d = time_start({KELVO_DEMO_FIRST_PAINT}, dir);
    const Paint b = time_start(bare, dir);
    if (d.ms < 0 || b.ms < 0) {
      std::fprintf(stderr, "round %d: a program did not paint its window\n", r);
      return finish(1);
    }
    demo_ms.push_back(d.ms);
    bare_ms.push_back(b.ms);
  }
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  std::printf("start to first painted window, %d rounds, %dx%d, Qt platform %s\n", rounds, first.width,
              first.height, platform ? platform : "default");
  std::printf("Demo         %8.1f ms median, %.1f ms best\n", median(demo_ms),
              *std::min_element(demo_ms.begin(), demo_ms.end()));
  std::printf("bare window  %8.1f ms median, %.1f ms best\n", median(bare_ms),
              *std::min_element(bare_ms.begin(), bare_ms.end()));
  std::printf("Demo / bare = %.2f (goal within 1.5x)\n", median(demo_ms) / median(bare_ms));
  kelvo::bench::table_row("Demo start", "Demo / bare window", median(demo_ms) / median(bare_ms), "x", 1.5);
  return finish(0);
}
