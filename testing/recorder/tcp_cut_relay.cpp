/*
 * Accepts loopback clients on one thread and gives each its own thread that copies bytes to and
 * from a fresh upstream connection. Bytes from upstream are counted per connection, and an atomic
 * flag shared by the threads decides which connection takes the cut. A wake pipe sits in every
 * poll, so one byte from the destructor ends the acceptor and the relays together.
 */
#include "testing/recorder/tcp_cut_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "testing/recorder/loopback_socket.h"

namespace tavio::testing {

TcpCutRelay::TcpCutRelay(int upstream_port, std::size_t cut_after, Cut how, Repeat repeat)
    : upstream_port_(upstream_port), cut_after_(cut_after), how_(how), repeat_(repeat) {
  std::uint16_t bound = 0;
  listener_ = listen_on_loopback(0, 8, bound);
  int pipe_fds[2];
  // Returning here leaves `port_` at 0 and no acceptor running, which the destructor allows for
  // with its validity and joinable checks.
  if (!listener_.valid() || ::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  wake_read_ = UniqueFd(pipe_fds[0]);
  wake_write_ = UniqueFd(pipe_fds[1]);
  port_ = bound;
  acceptor_ = std::thread([this] { accept_loop(); });
}

TcpCutRelay::~TcpCutRelay() {
  stop_ = true;
  // Never drained: every thread's poll sees it.
  if (wake_write_.valid()) (void)::write(wake_write_.get(), "x", 1);
  // The acceptor is joined first: once it has ended, nothing adds to `threads_` while the loop
  // below joins them.
  if (acceptor_.joinable()) acceptor_.join();
  std::lock_guard lock(threads_mutex_);
  for (auto& thread : threads_) thread.join();
}

void TcpCutRelay::accept_loop() {
  while (!stop_) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.valid()) continue;
    ++connections_;
    if (cut_done_) ++after_cut_;
    // Settled at accept time. With `Repeat::once`, a connection accepted before the cut may still
    // compete for it later.
    const bool may_cut = !cut_done_ || repeat_ == Repeat::every_connection;
    std::lock_guard lock(threads_mutex_);
    threads_.emplace_back([this, may_cut, fd = client.release()] { relay(UniqueFd(fd), may_cut); });
  }
}

void TcpCutRelay::relay(UniqueFd client, bool may_cut) {
  UniqueFd upstream = connect_to_loopback(static_cast<std::uint16_t>(upstream_port_));
  if (!upstream.valid()) return;
  // Every wait, sends included, ends when the relay is destroyed: a peer that stopped reading
  // never holds a thread the destructor joins.
  const int wake = wake_read_.get();
  std::size_t passed = 0;
  bool holding = false;
  char buffer[16384];
  while (!stop_) {
    pollfd fds[3] = {
        {client.get(), POLLIN, 0}, {upstream.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 || (fds[2].revents & POLLIN)) return;
    // Any event counts, hang-up and error included; the read then returns zero or less and ends
    // the relay.
    if (fds[0].revents != 0) {
      const auto n = ::read(client.get(), buffer, sizeof buffer);
      if (n <= 0 || !send_all(upstream.get(), buffer, static_cast<std::size_t>(n), wake)) return;
    }
    if (fds[1].revents != 0) {
      auto n = ::read(upstream.get(), buffer, sizeof buffer);
      if (n <= 0) return;
      if (holding) continue;  // taken from the recorder, never passed on
      std::size_t count = static_cast<std::size_t>(n);
      bool cutting = false;
      // With a cut after 70000 bytes, 65536 passed and 16384 just read, the sum 81920 reaches the
      // limit, so 70000 - 65536 = 4464 bytes still go out.
      if (may_cut && passed + count >= cut_after_) {
        bool expected = false;
        // Connections can reach the limit at the same time. The exchange lets one of them win;
        // with `Repeat::once` the others carry on uncut.
        cutting = cut_done_.compare_exchange_strong(expected, true) ||
                  repeat_ == Repeat::every_connection;
        if (cutting) count = cut_after_ - passed;
      }
      // `count` is 0 when the cut falls exactly at what has already passed, for instance with
      // `cut_after` 0.
      if (count > 0 && !send_all(client.get(), buffer, count, wake)) return;
      passed += count;
      if (cutting && how_ == Cut::hold) {
        holding = true;
      } else if (cutting) {
        if (how_ == Cut::reset) {
          // Closed with nothing lingering: the peer gets a reset, not an orderly end.
          const linger abort_on_close{1, 0};
          ::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
        }
        // Leaving the function destroys both UniqueFd objects.
        return;  // both ends close here
      }
    }
  }
}

}  // namespace tavio::testing
