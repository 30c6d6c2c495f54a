#pragma once
// The line the UI's calls on the recorder keep, so that they reach the device manager in the
// order they arrived, as the manager serves its messages. A call takes its place as it arrives
// (on the dispatching thread, before its task exists: tasks start in no particular order) and
// holds its turn while its body works, to its answer: a call right behind a "connect" then finds
// the link that connect made and the binding code it stored. A body that must let later calls
// overtake it (a scan, which a later "stop_scan" ends) leaves the line early.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "runtime/async_mutex.h"

namespace tavio::quorvelle {

// Managed by the plugin; the application's own device commands join the same line.
struct DeviceCallLine {
  runtime::AsyncMutex<> lock;
};

// A call's turn, held until it is dropped or left.
class LineTurn {
 public:
  LineTurn() = default;
  LineTurn(std::shared_ptr<DeviceCallLine> line, runtime::AsyncMutex<>::Guard guard)
      : line_(std::move(line)), guard_(std::move(guard)) {}

  // Lets the next call in line go.
  void leave() { guard_.reset(); }

 private:
  // Declared first: the guard goes before the line it points into.
  std::shared_ptr<DeviceCallLine> line_;
  std::optional<runtime::AsyncMutex<>::Guard> guard_;
};

// A place at the end of the line now; empty without a line.
runtime::LockPlace reserve_line_place(const std::shared_ptr<DeviceCallLine>& line);

// Waits for the turn of `place` (an empty place queues now); without a line the turn is empty
// and comes at once.
boost::asio::awaitable<LineTurn> take_line_turn(std::shared_ptr<DeviceCallLine> line,
                                                runtime::LockPlace place);

}  // namespace tavio::quorvelle
