#include "testing/recorder/wifi_data_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>

namespace tavio::testing::recorder {
namespace {

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

WifiDataServer::WifiDataServer(std::uint16_t port) {
  listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const int reuse = 1;
  if (listener_.valid())
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  socklen_t length = sizeof address;
  int pipe_fds[2];
  if (!listener_.valid() ||
      ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 4) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("recorder Wi-Fi data socket cannot listen on 127.0.0.1");
  }
  wake_read_ = UniqueFd(pipe_fds[0]);
  wake_write_ = UniqueFd(pipe_fds[1]);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

WifiDataServer::~WifiDataServer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake();
  thread_.join();
}

void WifiDataServer::send(std::vector<std::uint8_t> bytes) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(bytes));
  }
  wake();
}

void WifiDataServer::drop_client() {
  {
    std::lock_guard lock(mu_);
    drop_ = true;
  }
  wake();
}

std::size_t WifiDataServer::clients_accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

void WifiDataServer::wake() {
  const char byte = 1;
  (void)::write(wake_write_.get(), &byte, 1);
}

void WifiDataServer::run() {
  UniqueFd client;
  while (true) {
    pollfd fds[3] = {{listener_.get(), POLLIN, 0},
                     {wake_read_.get(), POLLIN, 0},
                     {client.valid() ? client.get() : -1, POLLIN, 0}};
    ::poll(fds, 3, -1);
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (::read(wake_read_.get(), drain, sizeof drain) > 0) {
      }
    }
    if (fds[0].revents & POLLIN) {
      UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (accepted.valid()) {
        client = std::move(accepted);  // a new client replaces the old one
        std::lock_guard lock(mu_);
        ++accepted_;
      }
    }
    if (client.valid() && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      char ignored[256];
      if (::recv(client.get(), ignored, sizeof ignored, MSG_DONTWAIT) == 0) client.reset();
    }
    std::deque<std::vector<std::uint8_t>> pending;
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
      if (drop_) {
        client.reset();
        drop_ = false;
      }
      if (client.valid()) pending.swap(queue_);
    }
    for (auto& bytes : pending) {
      if (!write_all(client.get(), bytes)) {
        client.reset();
        break;
      }
    }
  }
}

}  // namespace tavio::testing::recorder
