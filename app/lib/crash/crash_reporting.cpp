#include "app/lib/crash/crash_reporting.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/context/app_identity.h"
#include "app/lib/crash/crash_handler.h"
#include "app/lib/crash/crash_reporter.h"
#include "app/lib/crash/private_folder.h"
#include "base/hex_digit.h"
#include "base/self_executable.h"
#include "shell/path_resolver.h"

extern char** environ;

namespace tavio::app::crash {
namespace {

shell::PathResolver resolver() {
  return shell::PathResolver(std::string(context::kAppIdentifier),
                             shell::PathResolver::Environment::from_process());
}

std::string random_name() {
  unsigned char bytes[8];
  RAND_bytes(bytes, sizeof bytes);
  return "reporter-" + std::to_string(::getpid()) + "-" + lower_hex(bytes) + ".sock";
}

pid_t spawn_reporter(const std::string& executable, const std::string& name) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = executable;
  std::string flag(kCrashReporterSwitch);
  std::string socket_name = name;
  char* argv[] = {program.data(), flag.data(), socket_name.data(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int connect_to(const std::filesystem::path& path, pid_t reporter,
               std::chrono::milliseconds limit) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof addr.sun_path) return -1;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      ucred cred{};
      socklen_t len = sizeof cred;
      // Hand crash data only to the reporter we started.
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.pid == reporter &&
          cred.uid == ::getuid()) {
        return fd;
      }
      ::close(fd);
      return -1;
    }
    ::close(fd);
    int status = 0;
    if (::waitpid(reporter, &status, WNOHANG) == reporter) return -1;  // it gave up
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

}  // namespace

class ReporterLink {
 public:
  void finish(bool connected) {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      connected_ = connected;
    }
    changed_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return done_; });
    return connected_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool connected_ = false;
};

bool CrashGuard::wait_for_reporter(std::chrono::milliseconds limit) const {
  return link && link->wait(limit);
}

std::optional<std::string> crash_reporter_socket_arg(std::span<const std::string> args) {
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == kCrashReporterSwitch) return args[i + 1];
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> product_folders() {
  auto r = resolver();
  std::vector<std::filesystem::path> out;
  for (auto dir : {shell::BaseDirectory::app_local_data, shell::BaseDirectory::app_data,
                   shell::BaseDirectory::app_config, shell::BaseDirectory::app_log,
                   shell::BaseDirectory::app_cache}) {
    if (auto p = r.resolve(dir)) out.push_back(*p);
  }
  for (auto dir : {shell::BaseDirectory::local_data, shell::BaseDirectory::data}) {
    if (auto p = r.resolve(dir)) out.push_back(*p / "Tavio_data");
  }
  return out;
}

std::filesystem::path crash_reports_dir() {
  auto dir = resolver().resolve(shell::BaseDirectory::app_local_data);
  return (dir ? *dir : std::filesystem::temp_directory_path()) / "crashes";
}

CrashGuard init_crash_reporting(std::string_view endpoint, CrashReportingOptions options) {
  auto client_options = client_options_for(endpoint);
  if (!client_options) {
    std::fprintf(stderr, "the crash-report client should have been initialised: %s\n",
                 client_options.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  client_options->product_folders = product_folders();

  if (auto name = crash_reporter_socket_arg(options.args)) {
    ReporterOptions reporter{*client_options, crash_reports_dir()};
    int code = run_crash_reporter_server(*name, reporter);
    std::fflush(nullptr);
    std::_Exit(code);
  }

  CrashGuard guard;
  guard.client = std::make_shared<CrashClient>(*client_options);
  auto folder = private_socket_folder();
  if (!folder) return guard;
  auto name = random_name();
  pid_t pid = spawn_reporter(
      options.executable.empty() ? self_executable_path() : options.executable, name);
  if (pid < 0) return guard;
  // Under a restricted ptrace policy only a chosen process may read our memory after a crash.
  ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(pid), 0, 0, 0);
  install_crash_handler(options.ack_limit);
  guard.reporter_pid = pid;
  guard.link = std::make_shared<ReporterLink>();
  std::thread([link = guard.link, path = *folder / name, pid, limit = options.connect_limit] {
    int fd = connect_to(path, pid, limit);
    if (fd < 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    } else {
      set_crash_reporter_socket(fd);
    }
    link->finish(fd >= 0);
  }).detach();
  return guard;
}

}  // namespace tavio::app::crash
