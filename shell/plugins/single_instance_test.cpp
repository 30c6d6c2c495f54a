// Single instance between two real processes: hand-over of arguments and working folder,
// recovery from a stale socket, and the private socket folder.

#include "shell/plugins/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "shell/single_instance_client.h"
#include "shell/testing_support/temp_dir.h"
#include "testing/time_bounds.h"

extern char** environ;

namespace tavio::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kProbe = TAVIO_SINGLE_INSTANCE_PROBE;
constexpr int kWaitMs = 15000;  // an upper bound only; the tests normally finish in milliseconds

class Probe {
 public:
  Probe(std::vector<std::string> args, const fs::path& cwd) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    args.insert(args.begin(), kProbe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, kProbe, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Probe() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  // The next line the probe prints, or none when it ends or stays silent.
  std::optional<std::string> line() {
    while (true) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        auto l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, kWaitMs) <= 0) return std::nullopt;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // The exit code, or none when it does not end in time.
  std::optional<int> wait() {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      // Polling a child's end: no event to wait on for a process we did not fork ourselves.
      ::usleep(1000);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

TEST(SingleInstance, ASecondLaunchHandsOverItsArgumentsAndFolderAndEndsWithZero) {
  test::TempDir runtime;
  test::TempDir work;
  Probe first({runtime.path().string()}, work.path());
  ASSERT_EQ(first.line(), "ready");

  Probe second({runtime.path().string(), "taviovelmar://auth/callback?code=1", "--gdt", "/x.gdt"},
               work.path());
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(second.line(), std::nullopt);  // it never got as far as running

  auto handed = first.line();
  ASSERT_TRUE(handed);
  auto got = json::parse(*handed);
  EXPECT_EQ(got["args"], json({kProbe, runtime.path().string(),
                               "taviovelmar://auth/callback?code=1", "--gdt", "/x.gdt"}));
  EXPECT_EQ(got["cwd"], work.path().string());

  struct stat st {};
  ASSERT_EQ(::stat((runtime.path() / "com.Tavio.probe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Probe last({runtime.path().string(), "quit"}, work.path());
  EXPECT_EQ(last.wait(), 0);
  EXPECT_TRUE(first.line());
  EXPECT_EQ(first.wait(), 0);
  // The first instance took its socket with it.
  EXPECT_FALSE(fs::exists(runtime.path() / "com.Tavio.probe/single-instance.sock"));
}

TEST(SingleInstance, ASocketLeftByACrashedInstanceIsTakenOver) {
  test::TempDir runtime;
  auto dir = runtime.path() / "com.Tavio.probe";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::all);  // too open: gets closed to others
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    auto path = (dir / "single-instance.sock").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // the file stays, nobody listens
  }
  Probe first({runtime.path().string()}, runtime.path());
  ASSERT_EQ(first.line(), "ready");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Probe second({runtime.path().string(), "quit"}, runtime.path());
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(first.line());
  EXPECT_EQ(first.wait(), 0);
}

// What a launch does before anything heavy: hand over when an instance listens in a private
// folder of this user, and nothing otherwise.
TEST(SingleInstance, AnEarlyHandOverReachesTheRunningInstance) {
  test::TempDir runtime;
  Probe first({runtime.path().string()}, runtime.path());
  ASSERT_EQ(first.line(), "ready");
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string previous = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  auto start = std::chrono::steady_clock::now();
  bool handed = hand_over_early("com.Tavio.probe", {"tavio", "taviovelmar://auth/callback"});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(handed);
  // Only a hang is caught here; how fast a second launch hands over is measured in bench/
  // (tavio_bench_second_launch).
  EXPECT_LT(took, testing::kBusyMachineAllowance);
  auto got = first.line();
  ASSERT_TRUE(got);
  EXPECT_EQ(json::parse(*got)["args"], json({"tavio", "taviovelmar://auth/callback"}));
  // Nobody of that name: the launch goes on to start.
  EXPECT_FALSE(hand_over_early("com.Tavio.absent", {"tavio"}));
  // A socket folder others can enter is no place to hand a sign-in link to.
  fs::permissions(runtime.path() / "com.Tavio.probe", fs::perms::all);
  EXPECT_FALSE(is_private_socket_folder(runtime.path() / "com.Tavio.probe"));
  EXPECT_FALSE(hand_over_early("com.Tavio.probe", {"tavio", "secret"}));
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  fs::permissions(runtime.path() / "com.Tavio.probe", fs::perms::owner_all);
  Probe last({runtime.path().string(), "quit"}, runtime.path());
  EXPECT_EQ(last.wait(), 0);
  EXPECT_TRUE(first.line());
  EXPECT_EQ(first.wait(), 0);
}

}  // namespace
}  // namespace tavio::shell
