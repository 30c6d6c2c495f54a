/*
 * Lets commands wait for the recorder's lock in the order of their arrival and logs how long each
 * wait took. A place is reserved while a call is dispatched, travels in its context, and is handed
 * to the timed lock, which returns the guard.
 */
#include "app/ipc/recording/recorder_lock.h"

#include <chrono>
#include <string>

#include "base/duration_text.h"
#include "base/log.h"
#include "runtime/time.h"

namespace tavio::app {

namespace {

constexpr std::chrono::milliseconds kSlowLock{100};

}  // namespace

boost::asio::awaitable<RecorderGuard> lock_recorder_timed(const RecordingState& state,
                                                          std::string_view label,
                                                          runtime::LockPlace place) {
  // Copied because the name is used again after the wait, when the caller's characters may be
  // gone.
  const std::string name(label);
  TAVIO_DEBUG(kRecordingCommandLog, "[Lock] {} - attempting to acquire lock...", name);
  const auto start = runtime::now();
  auto guard = co_await state.recorder->lock(std::move(place));
  const auto waited = runtime::now() - start;
  const auto text = format_duration(waited);
  // The cast drops the fraction: 100.9ms counts as 100 and stays at debug, 101ms warns.
  if (std::chrono::duration_cast<std::chrono::milliseconds>(waited) > kSlowLock) {
    TAVIO_WARN(kRecordingCommandLog, "[Lock] {} - lock acquired (took {} - SLOW!)", name, text);
  } else {
    TAVIO_DEBUG(kRecordingCommandLog, "[Lock] {} - lock acquired (took {})", name, text);
  }
  co_return std::move(guard);
}

runtime::LockPlace take_place(const CommandContext& ctx) {
  if (!ctx.place) return {};
  // The context is const but the place behind its pointer is not, so copies of a context share one
  // place.
  return std::move(*ctx.place);
}

runtime::LockPlace reserve_recorder(const shell::AppHandle& app) {
  auto state = app.try_state<RecordingState>();
  if (!state) return {};
  return state->recorder->reserve();
}

}  // namespace tavio::app
