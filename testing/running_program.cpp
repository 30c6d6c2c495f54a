#include "testing/running_program.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavio::testing {

RunningProgram::RunningProgram(const std::string& program, std::vector<std::string> args,
                               const std::vector<std::pair<std::string, std::string>>& env) {
  int out[2], err[2];
  if (::pipe(out) != 0) return;
  if (::pipe(err) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : env) replaced = replaced || key == name;
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  out_reader_ = collect(out[0], output_);
  err_reader_ = collect(err[0], errors_);
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  join_readers();
}

std::string RunningProgram::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

std::string RunningProgram::errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

bool RunningProgram::wait_for_output(std::string_view text, std::chrono::milliseconds limit) const {
  return eventually([&] { return output().find(text) != std::string::npos; }, limit);
}

std::optional<int> RunningProgram::wait_exit(std::chrono::milliseconds limit) {
  if (!started()) return std::nullopt;
  int status = 0;
  if (!ended_ && eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) {
    ended_ = true;
    if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
    join_readers();
  }
  return exit_code_;
}

void RunningProgram::terminate() {
  if (!started() || ended_) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  ended_ = true;
}

std::thread RunningProgram::collect(int fd, std::string& into) {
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

void RunningProgram::join_readers() {
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

}  // namespace tavio::testing
