/*
 * Passes each packet on under one mutex according to state: into the attached input, into a
 * bounded waiting list while armed, or merely to the account's tally when neither holds. attach()
 * empties the list into the new input before push() can run again, which keeps packet order, while
 * detach() discards it and returns the input.
 */
#include "plugins/quorvelle/actor/live_audio_relay.h"

#include <algorithm>
#include <utility>

namespace tavio::quorvelle {

// A missing account is replaced by a fresh one, so push() can use account_ without a null check.
LiveAudioRelay::LiveAudioRelay(std::shared_ptr<std::atomic<std::uint64_t>> losses,
                               std::shared_ptr<RecorderAccount> account)
    : drops_(losses),
      losses_(std::move(losses)),
      account_(account ? std::move(account) : std::make_shared<RecorderAccount>()) {}

void LiveAudioRelay::arm() {
  std::lock_guard lock(mutex_);
  armed_ = true;
}

void LiveAudioRelay::attach(AudioSender input) {
  std::lock_guard lock(mutex_);
  drops_.end_of_stream();
  input_ = std::move(input);
  armed_ = false;
  auto waited = std::exchange(waiting_, {});
  for (auto& bytes : waited) deliver(std::move(bytes));
}

std::optional<AudioSender> LiveAudioRelay::detach() {
  std::lock_guard lock(mutex_);
  auto input = std::exchange(input_, std::nullopt);
  armed_ = false;
  waiting_.clear();
  drops_.end_of_stream();
  return input;
}

bool LiveAudioRelay::streaming() const {
  std::lock_guard lock(mutex_);
  return input_.has_value();
}

void LiveAudioRelay::push(AudioBytes bytes) {
  std::lock_guard lock(mutex_);
  if (input_) {
    deliver(std::move(bytes));
    // The account is called with mutex_ held, so it must not call back into this relay.
    account_->frame_streamed();
    return;
  }
  if (!armed_) {
    // Counted against its recording: only that recording's session hears of it.
    (void)account_->frame_without_stream();
    return;
  }
  if (waiting_.size() >= kLiveAudioWaitingCapacity) {
    drops_.note(PushOutcome::dropped);
    return;
  }
  waiting_.push_back(std::move(bytes));
}

void LiveAudioRelay::deliver(AudioBytes bytes) {
  // A stream processor that has gone loses the packet with its stream, which reports that.
  auto pushed = push_audio(*input_, std::move(bytes));
  if (pushed) drops_.note(*pushed);
}

}  // namespace tavio::quorvelle
