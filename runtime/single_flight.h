#pragma once
// At most one operation per key in flight. The first caller for a key (the leader) runs its
// operation; callers that arrive while it runs wait and receive a copy of its result, errors
// included. If the leader's task goes away before a result, one waiter runs its own operation
// instead and the others wait for that one. The next call after a result starts afresh.
//
// Operations are passed as awaitables (not as callables): only the leader's is ever awaited.
// (A capturing lambda written inside a co_await expression is destroyed twice by g++ 12.)

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "runtime/wait_queue.h"

namespace tavio::runtime {

template <typename T>
class SingleFlight {
 public:
  SingleFlight() : state_(std::make_shared<State>()) {}
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

  boost::asio::awaitable<T> run(std::string key, boost::asio::awaitable<T> operation) {
    auto state = state_;
    for (;;) {
      std::shared_ptr<Flight> flight;
      bool leader = false;
      {
        std::lock_guard lock(state->mutex);
        auto& slot = state->flights[key];
        if (!slot || slot->abandoned) {
          slot = std::make_shared<Flight>();
          leader = true;
        }
        flight = slot;
      }
      if (leader) {
        Leadership leadership{state, key, flight};
        T result = co_await std::move(operation);
        leadership.publish(result);
        co_return result;
      }
      detail::WaitTarget target{.mutex = std::shared_ptr<std::mutex>(state, &state->mutex),
                                .queue = &flight->waiters,
                                .ready = &Flight::settled,
                                .ready_arg = flight.get()};
      co_await detail::wait(target, [] {});
      std::lock_guard lock(state->mutex);
      if (flight->result) co_return *flight->result;
      // Abandoned: try again, perhaps as the new leader.
    }
  }

 private:
  struct Flight {
    std::optional<T> result;
    bool abandoned = false;
    detail::WaitQueue waiters;  // readiness, under the group's mutex

    static bool settled(void* arg) {
      auto* flight = static_cast<Flight*>(arg);
      return flight->result.has_value() || flight->abandoned;
    }
  };

  struct State {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Flight>> flights;

    void finish(const std::string& key, const std::shared_ptr<Flight>& flight) {
      flight->waiters.wake_all();
      auto it = flights.find(key);
      if (it != flights.end() && it->second == flight) flights.erase(it);
    }
  };

  // Marks the flight abandoned if the leader leaves (cancelled, failed) without a result.
  struct Leadership {
    std::shared_ptr<State> state;
    std::string key;
    std::shared_ptr<Flight> flight;
    bool published = false;

    void publish(const T& result) {
      std::lock_guard lock(state->mutex);
      flight->result.emplace(result);
      state->finish(key, flight);
      published = true;
    }

    ~Leadership() {
      if (published) return;
      std::lock_guard lock(state->mutex);
      flight->abandoned = true;
      state->finish(key, flight);
    }
  };

  std::shared_ptr<State> state_;
};

}  // namespace tavio::runtime
