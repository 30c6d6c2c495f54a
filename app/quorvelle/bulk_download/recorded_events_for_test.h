/*
 * Collects emitted events under a mutex so that a test can compare them afterwards. The sink
 * appends; the readers work on a copy taken under the same lock.
 */
#pragma once
// Records the bulk download's events as (name, compact payload) in emit order, for tests.

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/quorvelle/bulk_download/events.h"

namespace tavio::app::quorvelle::test {

class RecordedEvents {
 public:
  // The sink captures this object by pointer, so the recorder must outlive every copy of the sink.
  EventSink sink() {
    return [this](std::string_view name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(name), payload.dump());
    };
  }
  std::vector<std::pair<std::string, std::string>> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> named(std::string_view name) const {
    std::vector<std::string> out;
    // Takes no lock here: all() locks, and this mutex cannot be locked twice by one thread.
    for (auto& [n, p] : all()) {
      if (n == name) out.push_back(p);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace tavio::app::quorvelle::test
