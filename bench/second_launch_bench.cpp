// How long a second `tavio` takes to hand its deep link to the running instance and end,
// against the floor of starting the program for minimal work (`tavio --help`). The running
// instance is a real `tavio` on the display named by DISPLAY (scripts/services.sh starts one).
// The "ratio_to_floor" counter of SecondLaunchHandOver is the hand-over time over the floor.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/private_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kTavio = TAVIO_BINARY;

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, kTavio, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Seconds from start to exit of one run; negative when it failed.
double timed_run(std::vector<std::string> args) {
  auto start = Clock::now();
  pid_t pid = spawn(std::move(args));
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A private home and runtime folder, and the first instance running in it.
class FirstInstance {
 public:
  FirstInstance() {
    pid_ = spawn({kTavio});
    auto socket = home_.root() / "run" / "com.Tavio.dev" / "single-instance.sock";
    auto until = Clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && !fs::exists(socket) && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ready_ = pid_ > 0 && fs::exists(socket);
  }
  ~FirstInstance() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }

 private:
  tavio::bench::PrivateHome home_{"tavio-bench-"};
  pid_t pid_ = -1;
  bool ready_ = false;
};

double floor_seconds = 0;

void MinimalStart(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    double s = timed_run({kTavio, "--help"});
    if (s < 0) {
      state.SkipWithError("tavio --help failed");
      return;
    }
    state.SetIterationTime(s);
    total += s;
  }
  floor_seconds = total / static_cast<double>(state.iterations());
}
BENCHMARK(MinimalStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void SecondLaunchHandOver(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no DISPLAY: the first instance needs one (source scripts/services.sh)");
    return;
  }
  FirstInstance first;
  if (!first.ready()) {
    state.SkipWithError("the first instance did not start");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    double s = timed_run({kTavio, "taviovelmar://auth/callback?code=bench"});
    if (s < 0) {
      state.SkipWithError("the second launch failed");
      return;
    }
    state.SetIterationTime(s);
    total += s;
  }
  double mean = total / static_cast<double>(state.iterations());
  state.counters["mean_ms"] = mean * 1000;
  if (floor_seconds > 0) state.counters["ratio_to_floor"] = mean / floor_seconds;
}
BENCHMARK(SecondLaunchHandOver)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
