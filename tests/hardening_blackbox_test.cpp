// The real program under hostile input and as a new user meets it: line framing, NUL bytes,
// a close of the main window over IPC, termination signals, --help and unknown switches.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "testing/headless_driver.h"
#include "testing/temp_home.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::UniqueFd;
using tavio::testing::HeadlessDriver;

// Answer lines only (events aside).
std::vector<json> answers(const HeadlessDriver& tavio) {
  std::vector<json> out;
  for (const auto& line : tavio.output_lines()) {
    if (line.is_object() && line.contains("id")) out.push_back(line);
  }
  return out;
}

// An over-long line is answered once and dropped up to its newline: a call hidden in its rest
// does not run, and the next line is read as usual.
TEST(HardenedInput, AnOverLongLineIsAnsweredOnceAndItsRestIsNotRun) {
  HeadlessDriver tavio;
  std::string line = R"({"id":1,"cmd":"get_cpu_architecture","args":{"pad":")";
  line.append((64u << 20) + 4096, 'x');
  for (int i = 0; i < 64; ++i) line += R"({"id":2,"cmd":"get_cpu_architecture"})";
  tavio.send_raw(line);
  tavio.send_raw(R"({"id":3,"cmd":"get_cpu_architecture"})");
  EXPECT_TRUE(tavio.wait_answer(3, 60s).contains("ok"));
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  auto got = answers(tavio);
  ASSERT_EQ(got.size(), 2u) << json(got).dump();
  EXPECT_EQ(got[0], json({{"id", nullptr}, {"err", "invalid request: line too long"}}));
  EXPECT_EQ(got[1]["id"], 3);
}

TEST(HardenedInput, ANulByteMakesTheWholeLineInvalid) {
  HeadlessDriver tavio;
  std::string line = R"({"id":"a","cmd":"get_cpu_architecture"})";
  line += '\0';
  line += R"({"id":"b","cmd":"get_cpu_architecture"})";
  tavio.send_raw(line);
  auto answer = tavio.wait_answer("a");
  EXPECT_TRUE(answer["err"].get<std::string>().starts_with("invalid request: ")) << answer;
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  EXPECT_EQ(answers(tavio).size(), 1u) << json(answers(tavio)).dump();
}

// The page closes its own window while standard input stays open: what it sent before is
// answered, the close included, and the program ends by itself.
TEST(HardenedInput, ClosingTheMainWindowOverIpcAnswersWhatWasSentFirst) {
  HeadlessDriver tavio;
  tavio.send_raw(R"({"id":"arch","cmd":"get_cpu_architecture"})"
                 "\n"
                 R"({"id":"close","cmd":"plugin:window|close","args":{}})");
  EXPECT_TRUE(tavio.wait_answer("arch").contains("ok"));
  EXPECT_EQ(tavio.wait_answer("close"), json({{"id", "close"}, {"ok", nullptr}}));
  // The exit hooks run without the end of input.
  auto until = std::chrono::steady_clock::now() + 30s;
  while (tavio.stderr_text().find("App exiting") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(tavio.stderr_text().find("App exiting"), std::string::npos) << tavio.stderr_text();
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

// A wrong argument type is answered with the shell's own text, never the JSON library's.
TEST(HardenedInput, WrongArgumentTypesGetTheShellsText) {
  HeadlessDriver tavio({.env = {{"TAVIO_PLATFORM", "sim"}}});
  struct Case {
    const char* command;
    const char* key;
  };
  for (const Case& c : {Case{"plugin:audio-recorder|start_idle_stream", "deviceId"},
                        Case{"plugin:rpa|create_session", "sessionId"}}) {
    const auto answer = tavio.call(c.command, {{c.key, 5}});
    const std::string command = std::string(c.command).substr(std::string(c.command).find('|') + 1);
    EXPECT_EQ(answer.value("err", json()),
              json("invalid args `" + std::string(c.key) + "` for command `" + command +
                   "`: invalid type: integer `5`, expected a string"))
        << answer;
  }
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

TEST(HardenedInput, AnUnknownSwitchIsNamed) {
  HeadlessDriver tavio({.args = {"--bogus"}});
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  EXPECT_NE(exit.stderr_text.find("unknown switch --bogus"), std::string::npos) << exit.stderr_text;
}

struct Run {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the program with `args` in a private home; standard input stays open. `signo` is sent
// once the first line of output arrived.
Run run_program(std::vector<std::string> args, const std::string& input, int signo = 0) {
  tavio::testing::TempHome home;
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  UniqueFd standard_input(in[1]), output(out[0]), errors(err[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  args.insert(args.begin(), TAVIO_BINARY);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::setenv("TAVIO_CRASH_DSN", "http://0123456789abcdef@127.0.0.1:9/1", 1);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, TAVIO_BINARY, &actions, nullptr, argv.data(), environ), 0);
  ::unsetenv("TAVIO_CRASH_DSN");
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!input.empty()) {
    EXPECT_EQ(::write(standard_input.get(), input.data(), input.size()), ssize_t(input.size()));
  }
  Run run;
  pollfd fds[2] = {{output.get(), POLLIN, 0}, {errors.get(), POLLIN, 0}};
  int open = 2;
  bool signalled = signo == 0;
  bool ended = false;
  int status = 0;
  auto until = std::chrono::steady_clock::now() + 60s;
  while (open > 0 && std::chrono::steady_clock::now() < until) {
    // Once the program has ended and its output is read, what it wrote to standard error is all
    // in the pipe: the crash reporter it started may hold the pipe open for seconds more.
    if (!ended) ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (ended && fds[0].fd < 0) {
      if (fds[1].fd < 0) break;
      ::fcntl(fds[1].fd, F_SETFL, ::fcntl(fds[1].fd, F_GETFL) | O_NONBLOCK);
      char rest[4096];
      for (ssize_t n; (n = ::read(fds[1].fd, rest, sizeof rest)) > 0;) {
        run.err.append(rest, static_cast<std::size_t>(n));
      }
      break;
    }
    if (!signalled && run.out.find('\n') != std::string::npos) {
      ::kill(pid, signo);
      signalled = true;
    }
    if (::poll(fds, 2, 200) <= 0) continue;
    for (auto& f : fds) {
      if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = ::read(f.fd, buf, sizeof buf);
      if (n <= 0) {
        f.fd = -1;
        --open;
      } else {
        (&f == &fds[0] ? run.out : run.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  if (!ended) {
    if (open > 0) ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A termination signal (a log-out) ends the program by its ordinary path: exit hooks run and
// the exit code is that of a close.
TEST(HardenedSignals, TerminationSignalsEndTheProgramTheOrdinaryWay) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    auto run = run_program({"--headless"}, "{\"id\":1,\"cmd\":\"get_cpu_architecture\"}\n", signo);
    EXPECT_EQ(run.exit_code, 0) << signo << run.err;
    EXPECT_NE(run.err.find("App exiting"), std::string::npos) << signo << run.err;
  }
}

TEST(HardenedCommandLine, HelpListsTheSwitchesWithoutStartingAnything) {
  auto help = run_program({"--help"}, "");
  EXPECT_EQ(help.exit_code, 0) << help.err;
  for (const char* named : {"--headless", "--debug", "--gdt FILE", "taviovelmar://"})
    EXPECT_NE(help.out.find(named), std::string::npos) << named << help.out;
  EXPECT_EQ(help.err, "");
}

}  // namespace
