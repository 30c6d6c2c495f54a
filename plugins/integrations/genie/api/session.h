#pragma once
// Session renewal: however many tasks meet an expired session at once, one renews it and the
// others wait for that renewal; every operation is retried at most once after it.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "plugins/integrations/genie/api/error.h"
#include "plugins/integrations/genie/api/error_report.h"
#include "plugins/integrations/genie/api/soap.h"

namespace tavio::genie {

// True for the ApiError codes with which the server refuses a connection ID: 10128, -15777.
bool is_session_expired(const GenieError& error);

// Who renews: the first task that finds no renewal running becomes the renewer; the others
// wait until that renewal ends, whatever its outcome.
class RenewalState {
 public:
  class Ticket;

  RenewalState();
  ~RenewalState();
  RenewalState(const RenewalState&) = delete;
  RenewalState& operator=(const RenewalState&) = delete;

  // Tests the flag and sets it, or registers as a waiter of the running renewal, in one step.
  Ticket enter();
  bool in_progress() const;

 private:
  struct Completed;
  // A plain mutex: held only to test, set or clear the flag, never across a wait, so that a
  // renewer's guard can clear it synchronously however the renewer ends.
  mutable std::mutex mutex_;
  bool in_progress_ = false;
  std::unique_ptr<Completed> completed_;
};

class RenewalState::Ticket {
 public:
  Ticket(Ticket&& other) noexcept;
  Ticket& operator=(Ticket&&) = delete;
  // A renewer's ticket clears the flag and wakes the waiters on every exit path: success,
  // failure, exception or cancellation of the renewing task.
  ~Ticket();

  bool is_renewer() const { return renewer_ != nullptr; }
  // Waiters: completes when the renewal they registered for has ended.
  boost::asio::awaitable<void> wait_completed();
  // Renewers: ends the renewal now (the destructor does it otherwise).
  void finish();

 private:
  friend class RenewalState;
  struct Waiting;
  Ticket() = default;

  RenewalState* renewer_ = nullptr;
  std::unique_ptr<Waiting> waiting_;
};

namespace detail {
// After a failed attempt: renews when the error is session-expired; true means "retry once".
boost::asio::awaitable<bool> renew_for_retry(const SoapClient& soap, const GenieError& error);
}  // namespace detail

// Runs the operation attempt; on a session-expired error renews the session once and runs the
// attempt once more. A final failure is reported (report_genie_error) and returned.
// Pass the attempt as a named variable: g++ 12 destroys a lambda (or any braced temporary)
// written inside a co_await expression twice.
template <typename T>
boost::asio::awaitable<std::expected<T, GenieError>> with_session_renewal(
    SoapClient soap,
    std::function<boost::asio::awaitable<std::expected<T, GenieError>>()> attempt) {
  auto first = co_await attempt();
  if (first) co_return first;
  bool retry = co_await detail::renew_for_retry(soap, first.error());
  if (retry) {
    auto second = co_await attempt();
    if (!second) report_genie_error(second.error(), soap.crash_reports.get());
    co_return second;
  }
  report_genie_error(first.error(), soap.crash_reports.get());
  co_return first;
}

}  // namespace tavio::genie
