// `tavio --headless` from outside, each against the floor of a minimal C++ program that speaks
// the same line protocol (this benchmark started again with "--reference-echo": it answers
// every command line with {"id":N,"ok":null}):
// - StartupToFirstAnswer: from starting the program to reading the answer to its first command;
// - IpcRoundTrip: one synchronous command and its answer, on a running program (p50, p99).
// "ratio" is tavio ÷ reference.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bench/private_home.h"
#include "bench/side_by_side.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kTavio = TAVIO_BINARY;
constexpr const char* kReferenceSwitch = "--reference-echo";
std::string self_path;

// The floor: read a command line, answer it, until standard input ends.
int reference_echo() {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto command = nlohmann::json::parse(line, nullptr, false);
    nlohmann::json answer = {{"id", command.is_object() ? command.value("id", 0) : 0},
                             {"ok", nullptr}};
    std::cout << answer.dump() << '\n' << std::flush;
  }
  return 0;
}

// A child speaking the line protocol on its standard input and output.
class LineChild {
 public:
  explicit LineChild(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~LineChild() {
    if (to_ >= 0) ::close(to_);
    if (pid_ > 0) {
      // Closing standard input ends it; a program that does not end in time is killed.
      for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        ::usleep(10'000);
      }
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (from_ >= 0) ::close(from_);
  }

  // Sends a command and reads lines until the answer with its id; false on failure.
  bool call(int id, const std::string& command) {
    std::string line = nlohmann::json{{"id", id}, {"cmd", command}, {"args", nlohmann::json::object()}}.dump() + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    const std::string marker = "{\"id\":" + std::to_string(id) + ",";
    for (;;) {
      auto newline = buffer_.find('\n');
      while (newline != std::string::npos) {
        bool answer = buffer_.compare(0, marker.size(), marker) == 0;
        buffer_.erase(0, newline + 1);
        if (answer) return true;
        newline = buffer_.find('\n');
      }
      pollfd fd{from_, POLLIN, 0};
      if (::poll(&fd, 1, 30'000) <= 0) return false;
      char chunk[4096];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

// A synchronous command every build answers.
constexpr const char* kCommand = "get_cpu_architecture";

void StartupToFirstAnswer(benchmark::State& state) {
  tavio::bench::PrivateHome home("tavio-bench-headless-");
  tavio::bench::SideBySide compare(1, tavio::bench::SideBySide::Work::in_children);
  bool failed = false;
  // The child ends after the measurement: its shutdown is not part of start-up.
  std::optional<LineChild> ours, reference;
  auto first_answer = [&](std::optional<LineChild>& child, std::vector<std::string> args) {
    child.emplace(std::move(args));
    if (!child->call(1, kCommand)) failed = true;
  };
  for (auto _ : state) {
    compare.round([&] { first_answer(ours, {kTavio, "--headless"}); },
                  [&] { first_answer(reference, {self_path, kReferenceSwitch}); });
    ours.reset();
    reference.reset();
    if (failed) {
      state.SkipWithError("no answer");
      return;
    }
  }
  compare.report(state);
}
BENCHMARK(StartupToFirstAnswer)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void IpcRoundTrip(benchmark::State& state) {
  tavio::bench::PrivateHome home("tavio-bench-headless-");
  LineChild tavio({kTavio, "--headless"});
  LineChild reference({self_path, kReferenceSwitch});
  int id = 0;
  std::vector<double> ours, floor;
  auto timed = [&](LineChild& child, std::vector<double>& into) {
    auto start = Clock::now();
    bool ok = child.call(++id, kCommand);
    into.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    return ok;
  };
  if (!tavio.call(++id, kCommand)) {  // start-up out of the measurement
    state.SkipWithError("tavio did not answer");
    return;
  }
  for (auto _ : state) {
    if (!timed(tavio, ours) || !timed(reference, floor)) {
      state.SkipWithError("no answer");
      return;
    }
  }
  auto percentile = [](std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
  };
  state.counters["p50_us"] = percentile(ours, 0.5);
  state.counters["p99_us"] = percentile(ours, 0.99);
  state.counters["reference_p50_us"] = percentile(floor, 0.5);
  state.counters["reference_p99_us"] = percentile(floor, 0.99);
  state.counters["ratio"] = percentile(ours, 0.5) / percentile(floor, 0.5);
}
BENCHMARK(IpcRoundTrip)->UseRealTime()->Iterations(5000);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == kReferenceSwitch) return reference_echo();
  self_path = fs::canonical("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
