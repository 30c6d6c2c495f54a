/*
 * Keeps virtual time and a map of pending waits, both behind one mutex. A wait that is not yet due
 * enters the map in wait_until() and leaves it once: advance_to() takes it when due, its
 * cancellation handler takes it early, or drop_pending() discards it. Whichever removes the entry
 * under the lock owns the handler, so a wait cannot complete twice. Completions are handed off
 * after the lock is released.
 */
#include "runtime/virtual_clock.h"

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace tavio::runtime {

namespace {

// Deadline first, then arrival, so equal deadlines complete first-come first-served.
using WaitKey = std::pair<TimePoint, std::uint64_t>;

struct PendingWait {
  boost::asio::any_io_executor executor;
  WaitHandler handler;
};

void complete(PendingWait wait, boost::system::error_code ec) {
  detail::post_completion(wait.executor, std::move(wait.handler), ec);
}

}  // namespace

struct VirtualClock::State {
  mutable std::mutex mutex;
  TimePoint now;
  std::uint64_t next_sequence = 0;
  std::map<WaitKey, PendingWait> waits;

  // Lookup and removal share one lock, so when a cancellation races with advance_to() just one of
  // them gets the wait; the other finds nothing.
  std::optional<PendingWait> take(const WaitKey& key) {
    std::lock_guard lock(mutex);
    auto it = waits.find(key);
    if (it == waits.end()) return std::nullopt;
    PendingWait wait = std::move(it->second);
    waits.erase(it);
    return wait;
  }
};

// Installed in the waiter's cancellation slot; a wait already completed is left alone.
struct VirtualClock::CancelWait {
  // Weak, so a signal that outlives the clock finds no state and does nothing.
  std::weak_ptr<VirtualClock::State> state;
  WaitKey key;

  void operator()(boost::asio::cancellation_type_t type) {
    if ((type &
         (boost::asio::cancellation_type::terminal | boost::asio::cancellation_type::partial |
          boost::asio::cancellation_type::total)) == boost::asio::cancellation_type::none) {
      return;
    }
    auto locked = state.lock();
    if (!locked) return;
    if (auto wait = locked->take(key))
      complete(std::move(*wait), boost::asio::error::operation_aborted);
  }
};

VirtualClock::VirtualClock(TimePoint start) : state_(std::make_shared<State>()) {
  state_->now = start;
}

VirtualClock::~VirtualClock() { drop_pending(); }

TimePoint VirtualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

void VirtualClock::wait_until(TimePoint deadline, const boost::asio::any_io_executor& executor,
                              WaitHandler handler) {
  // Read before the handler is moved from below.
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  std::unique_lock lock(state_->mutex);
  // The bound is inclusive, like the one in advance_to(), so no wait is queued with a deadline
  // that has already been reached.
  if (deadline <= state_->now) {
    lock.unlock();
    complete(PendingWait{executor, std::move(handler)}, {});
    return;
  }
  WaitKey key{deadline, state_->next_sequence++};
  // Hooked up before the wait becomes visible, so no other thread can complete it first.
  if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{state_, key});
  state_->waits.emplace(key, PendingWait{executor, std::move(handler)});
}

void VirtualClock::advance_to(TimePoint time) {
  std::vector<PendingWait> due;
  {
    std::lock_guard lock(state_->mutex);
    if (time > state_->now) state_->now = time;
    // The largest sequence number makes the bound cover each wait due exactly now: at time 5, keys
    // (5, 0) and (5, 7) are taken and (6, 1) stays.
    auto end = state_->waits.upper_bound(WaitKey{state_->now, UINT64_MAX});
    for (auto it = state_->waits.begin(); it != end; ++it) due.push_back(std::move(it->second));
    state_->waits.erase(state_->waits.begin(), end);
  }
  // The map's key order carries over into `due`, so completions are handed off by deadline, then
  // arrival.
  for (auto& wait : due) complete(std::move(wait), {});
}

std::optional<TimePoint> VirtualClock::next_deadline() const {
  std::lock_guard lock(state_->mutex);
  if (state_->waits.empty()) return std::nullopt;
  return state_->waits.begin()->first.first;
}

std::size_t VirtualClock::pending_waits() const {
  std::lock_guard lock(state_->mutex);
  return state_->waits.size();
}

void VirtualClock::drop_pending() {
  std::map<WaitKey, PendingWait> dropped;
  {
    std::lock_guard lock(state_->mutex);
    dropped.swap(state_->waits);
  }
  // Destroyed outside the lock: a handler's destruction may start another wait.
}

}  // namespace tavio::runtime
