#pragma once
// A loopback listener for the Wi-Fi link's tests. It takes one connection and plays a script on
// it: bytes, pauses, and at the end either a close or silence until the server goes. Connections
// that arrive while the port is only bound (not listening) are refused, which makes a refusing
// endpoint that can start answering later.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace tavio::quorvelle::wifi::test {

inline const std::string kOldMarker("\xCB\xCB\x02\x0F\x04", 5);
inline const std::string kNewMarker("\xBA\x5A\x02\x8F\x04", 5);

struct Step {
  std::string bytes;
  std::chrono::milliseconds pause{0};  // after the bytes
  std::size_t repeat = 1;              // the bytes sent this many times
};

class ScriptedServer {
 public:
  // Bound at once; `listen_now` false leaves it refusing until listen().
  explicit ScriptedServer(std::vector<Step> steps, bool close_at_end = true, bool listen_now = true)
      : steps_(std::move(steps)), close_at_end_(close_at_end) {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    if (listen_now) listen();
  }

  ~ScriptedServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  void listen() {
    ::listen(listener_.get(), 16);
    thread_ = std::thread([this] { serve(); });
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_.load(); }

 private:
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void serve() {
    // Every connection is taken (probes connect and close at once); the script plays on the
    // first one.
    std::vector<UniqueFd> connections;
    while (wait_readable(listener_.get())) {
      UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.valid()) continue;
      ++accepted_;
      if (connections.empty()) play(connection.get());
      connections.push_back(std::move(connection));
      if (close_at_end_) connections.back().reset();
    }
  }

  void play(int fd) {
    for (const auto& step : steps_) {
      for (std::size_t i = 0; i < step.repeat && !stop_; ++i) {
        std::string_view rest = step.bytes;
        while (!rest.empty() && !stop_) {
          const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
          if (n <= 0) return;
          rest.remove_prefix(static_cast<std::size_t>(n));
        }
      }
      const auto until = std::chrono::steady_clock::now() + step.pause;
      while (!stop_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

  std::vector<Step> steps_;
  bool close_at_end_;
  UniqueFd listener_;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace tavio::quorvelle::wifi::test
