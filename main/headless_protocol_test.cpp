// The tavio executable run black-box with --headless: lines in, lines out, logs apart.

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

#include "testing/temp_home.h"

extern char** environ;

namespace {

using nlohmann::json;

constexpr const char* kTavio = TAVIO_BINARY;

// Every run gets a private home, and crash reports would go to a closed loopback port.
class HermeticRuns : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<tavio::testing::TempHome>();
    ::setenv("TAVIO_CRASH_DSN", "http://0123456789abcdef@127.0.0.1:9/1", 1);
  }
  void TearDown() override {
    ::unsetenv("TAVIO_CRASH_DSN");
    home_.reset();
  }

 private:
  std::unique_ptr<tavio::testing::TempHome> home_;
};
const auto* const hermetic = ::testing::AddGlobalTestEnvironment(new HermeticRuns);

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::string> args = {"--headless"};
  // Standard input stays open after `input` (the program must end by itself).
  bool keep_input_open = false;
  // Sent once the first line of output arrived (0: none).
  int signal_after_first_line = 0;
};

// Runs tavio with `input` on standard input and collects both outputs.
Outcome run_tavio(const std::string& input, const RunOptions& options = {}) {
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> args = {kTavio};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, kTavio, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // A writer thread: a large input must not wait for us to read the answers.
  std::thread writer([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      ssize_t n = ::write(in[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (!options.keep_input_open) ::close(in[1]);
  });

  Outcome outcome;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  bool signalled = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (open > 0 && std::chrono::steady_clock::now() < until) {
    if (options.signal_after_first_line && !signalled &&
        outcome.out.find('\n') != std::string::npos) {
      ::kill(pid, options.signal_after_first_line);
      signalled = true;
    }
    if (::poll(fds, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? outcome.out : outcome.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  if (open > 0) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  writer.join();
  if (options.keep_input_open) ::close(in[1]);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

Outcome run_headless(const std::string& input) { return run_tavio(input); }

std::vector<json> lines(const std::string& text) {
  std::vector<json> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    out.push_back(json::parse(text.substr(start, nl - start)));
    start = nl + 1;
  }
  return out;
}

TEST(TavioHeadless, AnswersEachLineAndEndsWithTheInput) {
  auto outcome = run_headless(
      "{\"id\":1,\"cmd\":\"plugin:fs|read_file\",\"args\":{\"path\":\"/etc/passwd\"}}\n"
      "\n"
      "{\"id\":\"two\",\"cmd\":\"no_such_command\"}\n"
      "garbage\n");
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  auto got = lines(outcome.out);
  ASSERT_EQ(got.size(), 3u) << outcome.out;
  // Answers come when they are ready; callers match them by id.
  auto by_id = [&](const json& id) {
    for (const auto& line : got) {
      if (line["id"] == id) return line;
    }
    return json();
  };
  EXPECT_EQ(by_id(nullptr),
            json({{"id", nullptr},
                  {"err",
                   "invalid request: syntax error while parsing value - invalid literal; "
                   "last read: 'g' at line 1 column 1"}}));
  // The main window may read files, but only inside the product's file-system scope.
  EXPECT_EQ(by_id(1), json({{"id", 1}, {"err", "forbidden path: /etc/passwd"}}));
  EXPECT_EQ(by_id("two"), json({{"id", "two"}, {"err", "Command no_such_command not found"}}));
}

TEST(TavioHeadless, EmptyInputEndsAtOnce) {
  auto outcome = run_headless("");
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
}

// An over-long line is answered once and dropped up to its newline: a call hidden in its rest
// does not run, and the next line is read as usual.
TEST(TavioHeadless, AnOverLongLineIsAnsweredOnceAndItsRestIsNotRun) {
  std::string input = R"({"id":1,"cmd":"get_cpu_architecture","args":{"pad":")";
  input.append((64u << 20) + 4096, 'x');
  for (int i = 0; i < 64; ++i) input += R"({"id":2,"cmd":"get_cpu_architecture"})";
  input += "\n";
  input += R"({"id":3,"cmd":"get_cpu_architecture"})"
           "\n";
  auto outcome = run_headless(input);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  auto got = lines(outcome.out);
  ASSERT_EQ(got.size(), 2u) << outcome.out;
  EXPECT_EQ(got[0], json({{"id", nullptr}, {"err", "invalid request: line too long"}}));
  EXPECT_EQ(got[1]["id"], 3);
  EXPECT_TRUE(got[1].contains("ok")) << got[1];
}

TEST(TavioHeadless, ANulByteMakesTheWholeLineInvalid) {
  std::string input = R"({"id":1,"cmd":"get_cpu_architecture"})";
  input += '\0';
  input += R"({"id":2,"cmd":"get_cpu_architecture"})"
           "\n";
  auto outcome = run_headless(input);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  auto got = lines(outcome.out);
  ASSERT_EQ(got.size(), 1u) << outcome.out;
  EXPECT_EQ(got[0]["id"], 1);
  EXPECT_TRUE(got[0]["err"].get<std::string>().starts_with("invalid request: ")) << got[0];
}

// The page closes its own window while standard input stays open: what it sent before is
// answered, the close included, and the program ends.
TEST(TavioHeadless, ClosingTheMainWindowAnswersWhatWasSentFirst) {
  auto outcome = run_tavio(
      "{\"id\":1,\"cmd\":\"get_cpu_architecture\"}\n"
      "{\"id\":2,\"cmd\":\"plugin:window|close\",\"args\":{}}\n",
      {.keep_input_open = true});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  auto got = lines(outcome.out);
  std::vector<json> ids;
  for (const auto& line : got) {
    if (line.contains("id")) ids.push_back(line["id"]);
  }
  EXPECT_EQ(ids, (std::vector<json>{1, 2})) << outcome.out;
  for (const auto& line : got) EXPECT_FALSE(line.contains("err")) << line;
}

// A termination signal (a log-out) ends the program by its ordinary path: exit hooks run.
TEST(TavioHeadless, TerminationSignalsEndTheProgramTheOrdinaryWay) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    auto outcome = run_tavio("{\"id\":1,\"cmd\":\"get_cpu_architecture\"}\n",
                             {.keep_input_open = true, .signal_after_first_line = signo});
    EXPECT_EQ(outcome.exit_code, 0) << signo << outcome.err;
    EXPECT_NE(outcome.err.find("App exiting"), std::string::npos) << signo << outcome.err;
  }
}

TEST(TavioCommandLine, HelpListsTheSwitchesAndUnknownOnesAreNamed) {
  auto help = run_tavio("", {.args = {"--help"}});
  EXPECT_EQ(help.exit_code, 0) << help.err;
  for (const char* named : {"--headless", "--debug", "--gdt FILE", "taviovelmar://"})
    EXPECT_NE(help.out.find(named), std::string::npos) << named << help.out;
  EXPECT_EQ(help.out.find("GTK"), std::string::npos);

  auto unknown = run_tavio("", {.args = {"--headless", "--bogus"}});
  EXPECT_EQ(unknown.exit_code, 0) << unknown.err;
  EXPECT_NE(unknown.err.find("unknown switch --bogus"), std::string::npos) << unknown.err;
}

}  // namespace
