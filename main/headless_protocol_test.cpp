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

// Runs tavio --headless with `input` on standard input and collects both outputs.
Outcome run_headless(const std::string& input) {
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::string program = kTavio;
  std::string flag = "--headless";
  char* argv[] = {program.data(), flag.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, kTavio, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  EXPECT_EQ(::write(in[1], input.data(), input.size()), ssize_t(input.size()));
  ::close(in[1]);

  Outcome outcome;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (open > 0 && std::chrono::steady_clock::now() < until) {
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
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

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

}  // namespace
