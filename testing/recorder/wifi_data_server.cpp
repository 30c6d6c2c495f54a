/*
 * Serves queued files to one client at a time from a single background thread. Callers change the
 * queue, the planned cuts and the flags under `mu_`, then wake the thread through a pipe where it
 * has to act. The client socket is a local of `run`, so other threads ask for it to be dropped
 * instead of closing it. Each file takes at most one cut from the front of the list.
 */
#include "testing/recorder/wifi_data_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "testing/recorder/loopback_socket.h"

namespace tavio::testing::recorder {
namespace {

// Serves two waits: the least age of a connection before it is reset, and the pause between a
// partial send and its reset.
constexpr auto kResetSettle = std::chrono::milliseconds(100);

}  // namespace

WifiDataServer::WifiDataServer(std::uint16_t port) {
  std::uint16_t bound = 0;
  listener_ = listen_on_loopback(port, 4, bound);
  int pipe_fds[2];
  // Non-blocking ends let the drain loop in `run` stop at an empty pipe, and keep `wake` from
  // blocking on a full one.
  if (!listener_.valid() || ::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("recorder Wi-Fi data socket cannot listen on 127.0.0.1");
  }
  wake_read_ = UniqueFd(pipe_fds[0]);
  wake_write_ = UniqueFd(pipe_fds[1]);
  port_ = bound;
  thread_ = std::thread([this] { run(); });
  // The processor-time clock of the serving thread, so `send_cost` can read that thread's use from
  // outside. Without it the `cpu` figure stays zero.
  has_thread_clock_ = ::pthread_getcpuclockid(thread_.native_handle(), &thread_clock_) == 0;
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

void WifiDataServer::cut_next_transfer(WifiCut cut) {
  // No wake is needed: a cut has an effect only once there is a file to send.
  std::lock_guard lock(mu_);
  cuts_.push_back(cut);
}

void WifiDataServer::drop_client() {
  {
    std::lock_guard lock(mu_);
    // A request for the serving thread, which closes the client before it takes the next file.
    drop_ = true;
  }
  wake();
}

std::size_t WifiDataServer::clients_accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

WifiSendCost WifiDataServer::send_cost() const {
  WifiSendCost cost;
  timespec used{};
  if (has_thread_clock_ && ::clock_gettime(thread_clock_, &used) == 0) {
    cost.cpu = std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
  }
  std::lock_guard lock(mu_);
  cost.sending = sending_;
  // A file leaves the queue before it is sent, so an empty queue alone would report idle during
  // the last send.
  cost.idle = queue_.empty() && !in_send_;
  return cost;
}

void WifiDataServer::wake() {
  const char byte = 1;
  (void)::write(wake_write_.get(), &byte, 1);
}

void WifiDataServer::run() {
  UniqueFd client;
  std::chrono::steady_clock::time_point accepted_at;
  int wait_ms = -1;
  while (true) {
    // poll skips a negative descriptor, so the client's slot is harmless while nobody is
    // connected.
    pollfd fds[3] = {{listener_.get(), POLLIN, 0},
                     {wake_read_.get(), POLLIN, 0},
                     {client.valid() ? client.get() : -1, POLLIN, 0}};
    ::poll(fds, 3, wait_ms);
    // A timeout holds for one round; the reset branch below sets it again if it still has to wait.
    wait_ms = -1;
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (::read(wake_read_.get(), drain, sizeof drain) > 0) {
      }
    }
    if (fds[0].revents & POLLIN) {
      UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (accepted.valid()) {
        client = std::move(accepted);  // a new client replaces the old one
        accepted_at = std::chrono::steady_clock::now();
        std::lock_guard lock(mu_);
        ++accepted_;
      }
    }
    if (client.valid() && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      char ignored[256];
      // Zero means the client closed its side; bytes it sent are thrown away. MSG_DONTWAIT matters
      // because the event may belong to a client replaced just above, and the new one may have
      // nothing to read.
      if (::recv(client.get(), ignored, sizeof ignored, MSG_DONTWAIT) == 0) client.reset();
    }
    while (true) {
      std::vector<std::uint8_t> bytes;
      std::optional<WifiCut> cut;
      {
        std::lock_guard lock(mu_);
        if (stop_) return;
        if (drop_) {
          client.reset();
          drop_ = false;
        }
        // Without a client the files stay queued, and the accept of the next one brings the loop
        // back here.
        if (!client.valid() || queue_.empty()) break;
        // The cut is looked at without being taken, because the branch may have to wait and come
        // round again.
        if (!cuts_.empty() && cuts_.front().kind == WifiCut::Kind::reset) {
          // A client is reset only once its connect has surely completed, so that it sees a
          // reset read rather than a failed connect.
          const auto age = std::chrono::steady_clock::now() - accepted_at;
          if (age < kResetSettle) {
            // Rounded up so that poll does not return just short of the limit: at an age of 30.6
            // ms, 69.4 ms remain and the wait is 70 ms.
            wait_ms = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(kResetSettle - age).count());
            break;
          }
        }
        if (!cuts_.empty()) {
          cut = cuts_.front();
          cuts_.pop_front();
        }
        if (cut && cut->kind == WifiCut::Kind::reset) {
          // The file stays queued for whoever connects next.
          const linger abort_on_close{1, 0};
          ::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
          client.reset();
          break;
        }
        bytes = std::move(queue_.front());
        queue_.pop_front();
        // Set under the same lock as the pop, so `send_cost` sees the file either queued or in
        // sending.
        in_send_ = true;
      }
      // A cut beyond the end of the file is clamped: `after_bytes` 500 on a 200-byte file sends
      // all 200.
      const std::size_t count = cut ? std::min(cut->after_bytes, bytes.size()) : bytes.size();
      const auto send_started = std::chrono::steady_clock::now();
      // Sent without the lock, as a slow reader can hold this up while other threads queue files
      // or ask for figures.
      const bool sent = send_all(client.get(), bytes.data(), count);
      {
        std::lock_guard lock(mu_);
        sending_ += std::chrono::steady_clock::now() - send_started;
        in_send_ = false;
      }
      if (sent && cut && cut->kind == WifiCut::Kind::reset_part_way) {
        // The bytes sent are read before the reset comes, as from a link that carried them
        // before it broke.
        std::this_thread::sleep_for(kResetSettle);
        const linger abort_on_close{1, 0};
        ::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
        client.reset();
      }
      // A stall matches none of these branches: the client stays connected, the rest of the file
      // is gone, and the next queued file follows on the same connection. After a failed send the
      // file is not put back.
      if (!sent || (cut && cut->kind == WifiCut::Kind::close)) client.reset();
    }
  }
}

}  // namespace tavio::testing::recorder
