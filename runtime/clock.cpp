#include "runtime/clock.h"

#include <boost/asio/defer.hpp>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/consign.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

namespace tavio::runtime {

TimePoint RealClock::now() const { return SteadyClock::now(); }

namespace {

// The timer lives as long as the wait. The waiter's cancellation slot gets a handler that only
// reaches the timer while it exists, so a signal emitted after the wait has completed is a
// harmless no-op (the timer's own slot handler would point into the destroyed timer).
struct TimerCancel {
  std::weak_ptr<boost::asio::steady_timer> timer;

  void operator()(boost::asio::cancellation_type_t type) {
    if (type == boost::asio::cancellation_type::none) return;
    if (auto locked = timer.lock()) locked->cancel();
  }
};

}  // namespace

void RealClock::wait_until(TimePoint deadline, const boost::asio::any_io_executor& executor,
                           WaitHandler handler) {
  auto timer = std::make_shared<boost::asio::steady_timer>(executor, deadline);
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  if (slot.is_connected()) slot.template emplace<TimerCancel>(TimerCancel{timer});
  timer->async_wait(boost::asio::bind_cancellation_slot(
      boost::asio::cancellation_slot(), boost::asio::consign(std::move(handler), timer)));
}

namespace detail {
void post_completion(const boost::asio::any_io_executor& via, WaitHandler handler,
                     boost::system::error_code ec) {
  // Deferred: the waiter usually goes on from what just completed, so on a worker thread it
  // queues there instead of waking another thread.
  boost::asio::defer(via, boost::asio::append(std::move(handler), ec));
}
}  // namespace detail

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

}  // namespace tavio::runtime
