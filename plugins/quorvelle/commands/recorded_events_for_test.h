#pragma once
// The UI events a command emitted, in order.

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/quorvelle/usb/forward_volume_events.h"

namespace tavio::quorvelle::test {

class RecordedEvents {
 public:
  UiEmit emitter() {
    return [this](std::string_view event, nlohmann::json payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), std::move(payload));
    };
  }
  std::vector<std::pair<std::string, nlohmann::json>> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : all()) out.push_back(name);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace tavio::quorvelle::test
