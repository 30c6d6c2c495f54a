#pragma once
// What the start-up tests share: the parts the program is built from, with a crash-report
// client that sends nothing, and the real program run as a child process.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/lib/run.h"

extern char** environ;

namespace tavio::app::test {

class NullCrashClient final : public shell::CrashReportClient {
  void add_breadcrumb(const nlohmann::json&) override {}
  void send_envelope(const nlohmann::json&) override {}
  void capture_event(const nlohmann::json&) override {}
};

// The built-in configuration, a crash-report client that sends nothing and an empty simulated
// audio platform.
inline StartupParts startup_parts() {
  StartupParts parts;
  parts.config = AppConfig::builtin();
  parts.crash_client = std::make_shared<NullCrashClient>();
  parts.audio =
      platform::audio::make_audio_platform(platform::audio::AudioPlatformOptions::sim()).value();
  return parts;
}

// Polls `done` until it holds or `limit` has passed.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The real program: standard input from /dev/null, standard output and standard error
// collected on threads of their own while it runs. The destructor kills a program that still
// runs.
class RunningProgram {
 public:
  explicit RunningProgram(std::vector<std::string> args) {
    int out[2], err[2];
    if (::pipe(out) != 0) return;
    if (::pipe(err) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    args.insert(args.begin(), TAVIO_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, TAVIO_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_reader_ = collect(out[0], output_);
    err_reader_ = collect(err[0], errors_);
  }
  ~RunningProgram() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }
  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }
  std::string errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  // Generous: a sanitizer build starting a web view on a small, busy machine is slow.
  bool wait_for_output(std::string_view text,
                       std::chrono::milliseconds limit = std::chrono::seconds(90)) const {
    return eventually([&] { return output().find(text) != std::string::npos; }, limit);
  }

  // The exit code, or none when the program died by a signal or still runs after `limit`.
  // Once it has ended, everything it wrote has been collected.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    if (!started()) return std::nullopt;
    int status = 0;
    if (!ended_ && eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) {
      ended_ = true;
      if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
      join_readers();
    }
    return exit_code_;
  }

  void terminate() {
    if (!started() || ended_) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ended_ = true;
  }

 private:
  std::thread collect(int fd, std::string& into) {
    return std::thread([this, fd, &into] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard lock(mutex_);
        into.append(buf, static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  }
  // The readers end once every writer is gone, the program's crash reporter included.
  void join_readers() {
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
  }

  pid_t pid_ = -1;
  bool ended_ = false;
  std::optional<int> exit_code_;
  mutable std::mutex mutex_;
  std::string output_;
  std::string errors_;
  std::thread out_reader_;
  std::thread err_reader_;
};

}  // namespace tavio::app::test
