/*
 * Blocks a thread by repeating an attempt under the mutex until it succeeds or the wait gives up.
 */
#include "runtime/channel_wait.h"

namespace tavio::runtime::detail {

bool wait_blocking_until(std::mutex& mutex, WaitQueue& queue,
                         std::optional<std::chrono::steady_clock::duration> timeout,
                         FunctionRef<bool()> attempt) {
  // Fixed once, so wake-ups whose attempt fails do not extend the time-out.
  auto deadline = deadline_after(timeout);
  std::unique_lock lock(mutex);
  for (;;) {
    // Tried before the first wait, so an operation that can complete at once never blocks.
    if (attempt()) return true;
    if (!wait_blocking(lock, queue, deadline)) return false;
  }
}

}  // namespace tavio::runtime::detail
