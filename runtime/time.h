#pragma once
// Time on the clock of the runtime the caller runs on (real time, or a test's virtual time);
// outside every runtime, real time.
// - sleep / sleep_until complete once the time has come; a cancelled sleep throws
//   operation_aborted.
// - timeout / timeout_at run an operation against a deadline. When the deadline passes the
//   operation is cancelled and then awaited: a value it still produced is returned, never
//   dropped; otherwise Elapsed. Other failures of the operation are rethrown.
// - Interval ticks periodically; ticks missed while its owner was busy either come at once
//   (burst) or are dropped so the next tick falls on the period's grid (skip).

#include <boost/asio/awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "runtime/clock.h"

namespace tavio::runtime {

// The current runtime's clock, else the real clock.
Clock& current_clock();
TimePoint now();

// `from + by`, held at the largest time point instead of overflowing.
TimePoint saturating_add(TimePoint from, Duration by);

boost::asio::awaitable<void> sleep(Duration duration);
boost::asio::awaitable<void> sleep_until(TimePoint deadline);

struct Elapsed {
  // "deadline has elapsed"
  std::string to_string() const;
  friend bool operator==(const Elapsed&, const Elapsed&) = default;
};

namespace detail {

// How a raced operation ended, seen where it was caught: telling a cancellation from a failure
// then needs no rethrow.
struct OperationEnd {
  std::exception_ptr error;
  bool aborted = false;  // error is operation_aborted

  void record(std::exception_ptr caught, const boost::system::system_error* as_system_error);
};

// Runs `operation` (which records its own end in `end`) against `deadline`: true when it
// completed, false when the deadline cancelled it. Rethrows the operation's other failures,
// and operation_aborted when the caller itself was cancelled (after the operation has ended).
boost::asio::awaitable<bool> run_until(TimePoint deadline, boost::asio::awaitable<void> operation,
                                       OperationEnd& end);

// The operation's own frame catches: one frame fewer to unwind through than a wrapper around it.
template <typename T>
boost::asio::awaitable<void> store_into(boost::asio::awaitable<T> operation, std::optional<T>& out,
                                        OperationEnd& end) {
  try {
    out.emplace(co_await std::move(operation));
  } catch (const boost::system::system_error& e) {
    end.record(std::current_exception(), &e);
  } catch (...) {
    end.record(std::current_exception(), nullptr);
  }
}

}  // namespace detail

template <typename T>
boost::asio::awaitable<std::expected<T, Elapsed>> timeout_at(TimePoint deadline,
                                                             boost::asio::awaitable<T> operation) {
  std::optional<T> value;
  detail::OperationEnd end;
  const bool completed = co_await detail::run_until(
      deadline, detail::store_into(std::move(operation), value, end), end);
  if (!completed) co_return std::unexpected(Elapsed{});
  co_return std::move(*value);
}

boost::asio::awaitable<std::expected<void, Elapsed>> timeout_at(
    TimePoint deadline, boost::asio::awaitable<void> operation);

// The deadline is taken when the returned awaitable starts.
template <typename T>
boost::asio::awaitable<std::expected<T, Elapsed>> timeout(Duration duration,
                                                          boost::asio::awaitable<T> operation) {
  co_return co_await timeout_at(saturating_add(now(), duration), std::move(operation));
}

enum class MissedTicks {
  burst,  // ticks that fell due while the owner was busy come one after another at once
  skip,   // one late tick, then the next tick on the grid of the period after it was taken
};

class Interval {
 public:
  // The first tick is due at once, later ones every `period` (which must be positive). Ticks
  // follow the clock current where the interval is made; it must not outlive that runtime.
  explicit Interval(Duration period, MissedTicks missed = MissedTicks::burst);
  Interval(TimePoint first_tick, Duration period, MissedTicks missed);

  // Waits for the next tick and returns the time it was due. A cancelled wait keeps the tick
  // for the next call.
  boost::asio::awaitable<TimePoint> tick();

  // The next tick becomes due one period from now.
  void reset();

  Duration period() const { return period_; }
  TimePoint next_due() const { return next_; }

 private:
  Clock* clock_;
  TimePoint next_;
  Duration period_;
  MissedTicks missed_;
};

}  // namespace tavio::runtime
