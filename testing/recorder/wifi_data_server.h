#pragma once
// The recorder's Wi-Fi data socket, on 127.0.0.1 and a port the system picks: it accepts one
// client at a time and writes the queued file bytes (each followed by its end marker, as the
// recorder puts them) to the client connected at that moment, or to the next one.

#include <time.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace tavio::testing::recorder {

// A transfer broken off part-way, applied to the next file the socket writes.
struct WifiCut {
  enum class Kind {
    close,  // the first `after_bytes` bytes, then the connection is closed
    stall,  // the first `after_bytes` bytes, then nothing more of that file
    reset,  // the connection is reset before the file; the file waits for the next client
    // the first `after_bytes` bytes, then (once the client has surely read them) the connection
    // is reset; the rest of that file is lost
    reset_part_way,
  };
  Kind kind = Kind::close;
  std::size_t after_bytes = 0;
};

// What the socket's thread spent since it started: its processor time, and the time it spent in
// sends to a client (which a slow reader stretches).
struct WifiSendCost {
  std::chrono::nanoseconds cpu{};
  std::chrono::nanoseconds sending{};
  // Nothing queued and no send under way: the figures above are final for now.
  bool idle = true;
};

class WifiDataServer {
 public:
  // Port 0: one the system picks.
  explicit WifiDataServer(std::uint16_t port = 0);
  ~WifiDataServer();
  WifiDataServer(const WifiDataServer&) = delete;
  WifiDataServer& operator=(const WifiDataServer&) = delete;

  std::uint16_t port() const { return port_; }
  void send(std::vector<std::uint8_t> bytes);
  // Closes the connected client, if any (the hotspot went away).
  void drop_client();
  // Cuts are used one per file, in order.
  void cut_next_transfer(WifiCut cut);
  std::size_t clients_accepted() const;
  WifiSendCost send_cost() const;

 private:
  void run();
  void wake();

  UniqueFd listener_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::deque<std::vector<std::uint8_t>> queue_;
  std::deque<WifiCut> cuts_;
  bool stop_ = false;
  bool drop_ = false;
  std::size_t accepted_ = 0;
  std::chrono::nanoseconds sending_{};
  bool in_send_ = false;
  std::thread thread_;
  clockid_t thread_clock_{};
  bool has_thread_clock_ = false;
};

}  // namespace tavio::testing::recorder
