/*
 * Pairs a poll with each send or receive, so a silent peer costs at most the timeout per wait, and
 * loops because a stream socket may move fewer bytes than asked.
 */
#include "shell/socket_lines.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace tavio::shell {
namespace {

bool wait_fd(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

}  // namespace

bool send_all(int fd, std::string_view data, int timeout_ms) {
  while (!data.empty()) {
    if (!wait_fd(fd, POLLOUT, timeout_ms)) return false;
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
    // process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> read_line(int fd, std::size_t max_bytes, int timeout_ms) {
  std::string out;
  char buf[4096];
  while (out.size() <= max_bytes) {
    if (!wait_fd(fd, POLLIN, timeout_ms)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    out.append(buf, static_cast<std::size_t>(n));
    auto nl = out.find('\n');
    // Whatever followed the newline in the buffer is discarded, so this suits a peer that sends
    // one line and then waits.
    if (nl != std::string::npos) return out.substr(0, nl);
  }
  return std::nullopt;
}

}  // namespace tavio::shell
