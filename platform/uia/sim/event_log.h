#pragma once
// The simulated platform's timeline: every input event, pause, focus change and element
// action, in order, stamped with the virtual time it happened at. Tests compare a command's
// whole timeline at once.

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace tavio::platform::uia::sim {

struct SimEvent {
  std::chrono::milliseconds at{0};  // virtual time since the simulation started
  std::string what;
  friend bool operator==(const SimEvent&, const SimEvent&) = default;
};

class EventLog {
 public:
  void add(std::chrono::milliseconds at, std::string what);
  std::vector<SimEvent> events() const;
  // The texts alone, in order.
  std::vector<std::string> texts() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<SimEvent> events_;
};

}  // namespace tavio::platform::uia::sim
