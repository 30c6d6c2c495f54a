/*
 * Closes Genie sessions that are no longer used, within a time limit, on the given runtime. One
 * bounded coroutine does the work and logs how it ended; one entry point starts it and returns,
 * the other also waits for it through a promise.
 */
#include "plugins/integrations/genie/commands/session_closer.h"

#include <future>
#include <memory>

#include "base/log.h"
#include "runtime/time.h"

namespace tavio::genie {
namespace {

constexpr std::string_view kSessionCloserTarget = "genie::connection";

boost::asio::awaitable<void> close_bounded(GenieClient client, std::chrono::milliseconds limit,
                                           std::shared_ptr<std::promise<void>> done) {
  auto closing = client.close();
  auto outcome = co_await runtime::timeout(limit, std::move(closing));
  // An empty outer result means the limit ran out; the inner one is the answer of the close
  // itself.
  if (!outcome) {
    TAVIO_WARN(kSessionCloserTarget, "Closing an unused Genie session timed out");
  } else if (!*outcome) {
    TAVIO_DEBUG(kSessionCloserTarget, "Closing an unused Genie session failed: {}", outcome->error().message());
  } else {
    TAVIO_DEBUG(kSessionCloserTarget, "Unused Genie session closed");
  }
  // Reached after a timeout or a failed close as well, so a waiter is released in those cases too.
  // The background path passes no promise.
  if (done) done->set_value();
}

}  // namespace

void close_in_background(runtime::Runtime& runtime, GenieClient client,
                         std::chrono::milliseconds limit) {
  runtime.spawn_detached(close_bounded(std::move(client), limit, nullptr), "genie-session-close");
}

void close_and_wait(runtime::Runtime& runtime, GenieClient client,
                    std::chrono::milliseconds limit) {
  // Shared, because the wait below can give up first; the task's copy then keeps the promise alive
  // until it is set.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // The calling thread then blocks, for at most about 3500 ms with a limit of 3000.
  runtime.spawn_detached(close_bounded(std::move(client), limit, done), "genie-session-close");
  // A little beyond the task's own limit, for a run time that is slow to start it.
  (void)finished.wait_for(limit + std::chrono::milliseconds(500));
}

}  // namespace tavio::genie
