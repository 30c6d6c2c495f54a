#pragma once
// The run time's source of time. Every wait, deadline and elapsed-time measurement reads the
// clock of the runtime it runs on, so a test's virtual clock governs all of them at once.
// Time points are steady (monotonic); a clock never goes backwards.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>

namespace tavio::runtime {

using SteadyClock = std::chrono::steady_clock;
using Duration = SteadyClock::duration;
using TimePoint = SteadyClock::time_point;
using WaitHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

class Clock {
 public:
  virtual ~Clock() = default;

  virtual TimePoint now() const = 0;

  // Completes `handler` on its associated executor (else `executor`) with no error once now()
  // has reached `deadline`, or with operation_aborted if its cancellation slot is emitted first.
  virtual void wait_until(TimePoint deadline, const boost::asio::any_io_executor& executor,
                          WaitHandler handler) = 0;

  virtual bool is_virtual() const { return false; }
};

// Real steady time, backed by the executor's own timers.
class RealClock final : public Clock {
 public:
  TimePoint now() const override;
  void wait_until(TimePoint deadline, const boost::asio::any_io_executor& executor,
                  WaitHandler handler) override;
};

// The process's real clock, for code that runs outside every runtime.
Clock& real_clock();

namespace detail {
// Runs `handler` with `ec` on its associated executor (else `via`), never inside the caller.
void post_completion(const boost::asio::any_io_executor& via, WaitHandler handler,
                     boost::system::error_code ec);
}  // namespace detail

// Asynchronous form of Clock::wait_until for any completion token (use_awaitable, deferred...).
template <typename Token>
auto async_wait_until(Clock& clock, const boost::asio::any_io_executor& executor,
                      TimePoint deadline, Token&& token) {
  return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
      [clock = &clock, executor, deadline](auto handler) {
        clock->wait_until(deadline, executor, WaitHandler(std::move(handler)));
      },
      token);
}

}  // namespace tavio::runtime
