#include "platform/uia/sim/event_log.h"

namespace tavio::platform::uia::sim {

void EventLog::add(std::chrono::milliseconds at, std::string what) {
  std::lock_guard lock(mutex_);
  events_.push_back({at, std::move(what)});
}

std::vector<SimEvent> EventLog::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> EventLog::texts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(events_.size());
  for (const auto& e : events_) out.push_back(e.what);
  return out;
}

void EventLog::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace tavio::platform::uia::sim
