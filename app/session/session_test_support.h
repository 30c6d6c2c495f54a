#pragma once
// What the online session's tests share: a session on virtual time with its events recorded, and
// a coroutine wait for a condition on the state.

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/session/online_session_events.h"
#include "app/session/online_session_state.h"
#include "runtime/time.h"

namespace tavio::app::testing_support {

class RecordedEvents {
 public:
  OnlineSessionEvents sink() {
    return OnlineSessionEvents(
        [this](std::string_view name, const nlohmann::ordered_json& payload) {
          std::lock_guard lock(mutex_);
          events_.emplace_back(std::string(name), payload);
        });
  }
  std::vector<std::pair<std::string, nlohmann::ordered_json>> named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, nlohmann::ordered_json>> out;
    for (const auto& e : events_)
      if (e.first == name) out.push_back(e);
    return out;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.first);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

// Polls the state on the run time's clock until `done` holds for it (at most `limit`).
inline boost::asio::awaitable<bool> state_reaches(
    const QuorvelleOnlineSession& session, std::function<bool(const OnlineSessionState&)> done,
    runtime::Duration limit = std::chrono::seconds(120)) {
  const auto until = runtime::now() + limit;
  for (;;) {
    {
      auto state = co_await session.inner->lock();
      if (done(*state)) co_return true;
    }
    if (runtime::now() >= until) co_return false;
    co_await runtime::sleep(std::chrono::milliseconds(10));
  }
}

}  // namespace tavio::app::testing_support
