#pragma once
// A loopback TCP relay in front of another loopback listener (the recorder's Wi-Fi data socket):
// every connection made to it gets a connection of its own upstream, and bytes pass both ways.
// The first connection that carries `cut_after` bytes from upstream is cut right there, as a
// link that drops mid-file: both ends are closed (FIN) or reset (RST), or both stay open and
// nothing more is passed on (hold: a transfer that stays under way). Every later connection
// passes everything, or, with `Repeat::every_connection`, is cut the same way once it has
// carried as much (a link that never carries a whole large file). Destroying the relay ends its
// threads whatever they wait for, a send to a peer that stopped reading included.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace tavio::testing {

class TcpCutRelay {
 public:
  enum class Cut { close, reset, hold };
  enum class Repeat { once, every_connection };

  TcpCutRelay(int upstream_port, std::size_t cut_after, Cut how, Repeat repeat = Repeat::once);
  ~TcpCutRelay();
  TcpCutRelay(const TcpCutRelay&) = delete;
  TcpCutRelay& operator=(const TcpCutRelay&) = delete;

  // 0 when the relay could not listen.
  int port() const { return port_; }
  bool cut() const { return cut_done_.load(); }
  // Connections accepted so far, and of those the ones accepted after the cut.
  std::size_t connections() const { return connections_.load(); }
  std::size_t connections_after_cut() const { return after_cut_.load(); }

 private:
  void accept_loop();
  void relay(UniqueFd client, bool may_cut);

  int upstream_port_;
  std::size_t cut_after_;
  Cut how_;
  Repeat repeat_;
  UniqueFd listener_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_done_{false};
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> after_cut_{0};
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace tavio::testing
