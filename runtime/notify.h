#pragma once
// Wakes waiting tasks. notify_waiters() wakes every task registered at that moment and stores
// nothing; notify_one() wakes the longest-waiting task, or stores a single permit for the next
// one when none waits. A task registers when it calls notified(), before it awaits the result,
// so "register, release a lock, then wait" cannot miss a notification in between.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>

namespace tavio::runtime {

class Notify {
 public:
  Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  // Registers now; the returned awaitable completes on the next notification.
  boost::asio::awaitable<void> notified();
  void notify_one();
  void notify_waiters();

 private:
  struct State;
  static boost::asio::awaitable<void> wait_notified(std::shared_ptr<State> state,
                                                    std::uint64_t generation);
  std::shared_ptr<State> state_;
};

}  // namespace tavio::runtime
