#include "plugins/quorvelle/actor/live_audio_path.h"

#include <utility>

#include "runtime/time.h"

namespace tavio::quorvelle {

LiveAudioPath::LiveAudioPath(std::shared_ptr<std::atomic<std::uint64_t>> losses)
    : drops_(losses), losses_(std::move(losses)) {}

void LiveAudioPath::arm() {
  std::lock_guard lock(mutex_);
  armed_ = true;
}

void LiveAudioPath::attach(AudioSender input) {
  std::lock_guard lock(mutex_);
  drops_.end_of_stream();
  input_ = std::move(input);
  armed_ = false;
  auto waited = std::exchange(waiting_, {});
  for (auto& bytes : waited) deliver(std::move(bytes));
}

std::optional<AudioSender> LiveAudioPath::detach() {
  std::lock_guard lock(mutex_);
  auto input = std::exchange(input_, std::nullopt);
  armed_ = false;
  waiting_.clear();
  drops_.end_of_stream();
  return input;
}

bool LiveAudioPath::streaming() const {
  std::lock_guard lock(mutex_);
  return input_.has_value();
}

void LiveAudioPath::push(AudioBytes bytes) {
  std::lock_guard lock(mutex_);
  if (input_) {
    deliver(std::move(bytes));
    return;
  }
  if (!armed_) return;
  if (waiting_.size() >= kLiveAudioWaitingCapacity) {
    drops_.note(PushOutcome::dropped);
    return;
  }
  waiting_.push_back(std::move(bytes));
}

void LiveAudioPath::deliver(AudioBytes bytes) {
  // A stream processor that has gone loses the packet with its stream, which reports that.
  auto pushed = push_audio(*input_, std::move(bytes));
  if (pushed) drops_.note(*pushed);
}

void LiveAudioPath::expect_stop_report() {
  std::lock_guard lock(mutex_);
  stop_reported_ = false;
}

void LiveAudioPath::stop_reported() {
  {
    std::lock_guard lock(mutex_);
    stop_reported_ = true;
  }
  stop_report_.notify_waiters();
}

boost::asio::awaitable<bool> LiveAudioPath::stop_report(runtime::Duration wait) {
  const auto deadline = runtime::saturating_add(runtime::now(), wait);
  for (;;) {
    // Registered before the look, so a report in between still wakes this wait.
    auto notified = stop_report_.notified();
    {
      std::lock_guard lock(mutex_);
      if (stop_reported_) co_return true;
    }
    if (runtime::now() >= deadline) co_return false;
    auto waiting = runtime::timeout_at(deadline, std::move(notified));
    (void)co_await std::move(waiting);
  }
}

void LiveAudioPath::count_unconfirmed_end() {
  if (losses_) losses_->fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tavio::quorvelle
