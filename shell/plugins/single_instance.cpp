/*
 * Lets a launch either pass its arguments to an instance that is already running or become that
 * instance by binding a Unix socket. During setup it takes a file lock, tries to hand over, and
 * only if nobody takes the arguments binds the socket and starts a server thread. That thread
 * polls the socket and a wake pipe, reads one JSON line per connection, answers it, and posts the
 * arguments to the main thread. Stopping writes to the pipe and joins the thread before the
 * listening socket is closed. When no socket can be set up, the app logs a warning and runs
 * without this feature.
 */
#include "shell/plugins/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/json_strict.h"
#include "base/log.h"
#include "shell/plugins/deep_link.h"
#include "shell/single_instance_client.h"
#include "shell/socket_lines.h"

namespace tavio::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kSingleInstanceTarget = "shell::single_instance";
// 1 << 20 is 1,048,576 bytes, the limit given to read_line for one hand-over line.
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kIoTimeoutMs = 5000;

// Owns one descriptor and closes it on destruction; -1 means empty. A move leaves -1 in the
// source, so a descriptor is closed by one owner only.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// std::_Exit neither runs exit handlers nor flushes stdio, so the log and the open streams are
// flushed by hand first.
void default_exit(int code) {
  log::flush();
  std::fflush(nullptr);
  // Other threads (the run time) are running; ending at once avoids tearing them down.
  std::_Exit(code);
}

// The private folder for the socket: created 0700, must be ours and closed to others.
Result<fs::path> private_folder(const fs::path& base, const std::string& name) {
  // An existing folder is accepted here and judged by the checks below, so EEXIST is not an error.
  fs::path dir = base / name;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return shell_error(ErrorKind::io,
                       "cannot create " + dir.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link planted under this name fails the S_ISDIR
  // test even when it points to a folder of this user.
  if (::lstat(dir.c_str(), &st) != 0) return shell_error(ErrorKind::io, std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return shell_error(ErrorKind::refused, dir.string() + " is not a folder of this user");
  }
  // 077 covers every group and other bit: a folder found with mode 0755 is set back to 0700, one
  // with 0700 is left alone.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return shell_error(ErrorKind::io, "cannot restrict " + dir.string());
  }
  return dir;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL, hence >=. With the 108-byte sun_path of Linux,
  // 107 characters fit and 108 are refused. The copy below relies on this check.
  if (path.native().size() >= sizeof(addr.sun_path)) {
    return shell_error(ErrorKind::invalid_argument, "socket path too long: " + path.string());
  }
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

class SingleInstancePlugin final : public Plugin {
 public:
  SingleInstancePlugin(SecondInstanceCallback callback, SingleInstanceOptions options)
      : callback_(std::move(callback)), options_(std::move(options)) {
    // An empty list means "not given", so the process's own arguments are filled in. After the
    // constructor cwd and exit_process are set too, and later code uses them unchecked.
    if (options_.args.empty()) options_.args = process_arguments();
    if (!options_.cwd) {
      std::error_code ec;
      options_.cwd = fs::current_path(ec).string();
    }
    if (!options_.exit_process) options_.exit_process = default_exit;
  }

  ~SingleInstancePlugin() override { stop(); }

  std::string_view name() const override { return "single-instance"; }

  // Returns success even when the socket cannot be set up: a missing folder or failed bind costs
  // the single-instance behaviour, not the start of the app.
  Result<> setup(const AppHandle& app) override {
    app_ = app;
    std::optional<fs::path> base = options_.runtime_dir;
    if (!base) {
      auto runtime = app.path().resolve(BaseDirectory::runtime);
      if (runtime) base = *runtime;
    }
    const AppInfo* info = app.info();
    if (!base || !info) {
      // Without a private runtime folder there is no safe place for the socket.
      TAVIO_WARN(kSingleInstanceTarget, "[single_instance] no runtime folder; running without single-instance");
      return {};
    }
    auto dir = private_folder(*base, info->identifier);
    if (!dir) {
      TAVIO_WARN(kSingleInstanceTarget, "[single_instance] running without single-instance: {}",
                 dir.error().message());
      return {};
    }
    socket_path_ = single_instance_socket(*base, info->identifier);
    // Launches that start together take turns, so two of them cannot both find the socket
    // stale and remove each other's.
    Fd lock(::open((*dir / "single-instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // The lock is held until setup returns, when the destructor of Fd closes the file. If the file
    // cannot be opened, setup goes on without the lock.
    if (lock.fd >= 0) {
      while (::flock(lock.fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
    // The second round serves a bind that found the name taken: round 0 sees no instance, listen
    // reports window_exists, round 1 hands over to whoever bound. If that fails as well, the loop
    // ends and the app runs without a socket.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (hand_over()) {
        options_.exit_process(0);
        return {};  // only reached when exit_process returns (tests)
      }
      auto listening = listen();
      if (listening) return {};
      if (listening.error().kind != ErrorKind::window_exists) {
        TAVIO_WARN(kSingleInstanceTarget, "[single_instance] running without single-instance: {}",
                   listening.error().message());
        return {};
      }
      // Someone else bound between our connect and bind: hand over to them.
    }
    return {};
  }

  bool on_command(Call&) override { return false; }
  std::vector<std::string> command_names() const override { return {}; }

  void on_run_event(const AppHandle&, const RunEvent& event) override {
    if (std::holds_alternative<run_events::Exit>(event)) stop();
  }

 private:
  // True when a running instance took our arguments.
  bool hand_over() {
    switch (hand_over_to_running_instance(socket_path_, options_.args, *options_.cwd)) {
      case HandOver::taken:
        return true;
      case HandOver::unconfirmed:
        TAVIO_WARN(kSingleInstanceTarget, "[single_instance] the running instance did not confirm");
        return true;  // it is there; a second instance must still not start
      case HandOver::foreign_peer:
        TAVIO_WARN(kSingleInstanceTarget, "[single_instance] the socket is held by another user");
        return false;
      case HandOver::stale_socket:
        // A socket file nobody listens on: left by an instance that did not end cleanly.
        TAVIO_INFO(kSingleInstanceTarget, "[single_instance] removing a stale socket");
        ::unlink(socket_path_.c_str());
        return false;
      case HandOver::no_instance:
        return false;
    }
    return false;
  }

  Result<> listen() {
    auto addr = socket_address(socket_path_);
    if (!addr) return std::unexpected(addr.error());
    // Non-blocking, so that accept4 in serve returns an error instead of hanging when a client has
    // gone between poll and accept.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.fd < 0) return shell_error(ErrorKind::io, std::strerror(errno));
    if (::bind(fd.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
      // window_exists serves here as the signal for "name already taken"; setup retries on this
      // kind and gives up on others.
      if (errno == EADDRINUSE) return shell_error(ErrorKind::window_exists, "socket in use");
      return shell_error(ErrorKind::io, std::string("bind: ") + std::strerror(errno));
    }
    ::chmod(socket_path_.c_str(), 0600);
    if (::listen(fd.fd, 8) != 0)
      return shell_error(ErrorKind::io, std::string("listen: ") + std::strerror(errno));
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return shell_error(ErrorKind::io, std::strerror(errno));
    wake_read_ = Fd(pipe_fds[0]);
    wake_write_ = Fd(pipe_fds[1]);
    listener_ = std::move(fd);
    // Set only once this process has bound the path and listens on it, so stop never unlinks
    // another instance's socket. The descriptors must also be in place before the thread starts,
    // since serve reads them without a lock.
    owns_socket_ = true;
    server_ = std::thread([this] { serve(); });
    return {};
  }

  // Runs on the server thread and handles one connection at a time, until stop wakes it or poll
  // fails.
  void serve() {
    while (true) {
      pollfd fds[2] = {{listener_.fd, POLLIN, 0}, {wake_read_.fd, POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      // The wake pipe is checked before the listener, so a client that is waiting when stop is
      // called is not accepted any more.
      if (r < 0 || (fds[1].revents & (POLLIN | POLLHUP))) return;
      if (!(fds[0].revents & POLLIN)) continue;
      Fd client(::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (client.fd < 0) continue;
      handle(client.fd);
    }
  }

  void handle(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies the peer's user id, so the client cannot claim another one in its
    // message.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      TAVIO_WARN(kSingleInstanceTarget, "[single_instance] refused a connection from another user");
      return;
    }
    auto line = read_line(fd, kMaxMessage, kIoTimeoutMs);
    if (!line) return;
    auto parsed = tavio::json::parse_strict(*line);
    // On a non-const JSON object, operator[] adds a null for a missing key, so an absent "args" or
    // "cwd" simply fails its type test.
    if (!parsed || !parsed->is_object() || !(*parsed)["args"].is_array() ||
        !(*parsed)["cwd"].is_string()) {
      TAVIO_WARN(kSingleInstanceTarget, "[single_instance] ignored a malformed hand-over");
      return;
    }
    std::vector<std::string> args;
    for (const auto& a : (*parsed)["args"]) {
      if (a.is_string()) args.push_back(a.get<std::string>());
    }
    std::string cwd = (*parsed)["cwd"].get<std::string>();
    // Confirmed before the main thread has run anything, so the second launch need not wait for
    // the callback.
    send_all(fd, "ok\n", kIoTimeoutMs);
    AppHandle app = app_;
    auto callback = callback_;
    // The closure carries copies and not the plugin itself, so it does not depend on the plugin
    // still existing when it runs. The links see args first because the callback then moves them
    // away.
    auto delivered = app.run_on_main_thread(
        [app, callback, args = std::move(args), cwd = std::move(cwd)]() mutable {
          if (auto links = app.try_state<DeepLinks>()) links->handle_second_launch(args);
          if (callback) callback(app, std::move(args), std::move(cwd));
        });
    if (!delivered)
      TAVIO_WARN(kSingleInstanceTarget, "[single_instance] second launch arrived after the loop ended");
  }

  // Runs on the Exit event and again from the destructor. A repeat does nothing: the thread is no
  // longer joinable, owns_socket_ is false and the descriptor is -1.
  void stop() {
    if (server_.joinable()) {
      char b = 1;
      (void)!::write(wake_write_.fd, &b, 1);
      // Joining comes before listener_.reset(), as serve polls that descriptor until it returns.
      server_.join();
    }
    if (owns_socket_) {
      ::unlink(socket_path_.c_str());
      owns_socket_ = false;
    }
    listener_.reset();
  }

  SecondInstanceCallback callback_;
  SingleInstanceOptions options_;
  AppHandle app_;
  fs::path socket_path_;
  Fd listener_;
  Fd wake_read_;
  Fd wake_write_;
  std::thread server_;
  bool owns_socket_ = false;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceCallback callback,
                                                    SingleInstanceOptions options) {
  return std::make_unique<SingleInstancePlugin>(std::move(callback), std::move(options));
}

}  // namespace tavio::shell
