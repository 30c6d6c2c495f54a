/*
 * Routes packets under one mutex: to the attached input, into a bounded waiting list while armed,
 * or nowhere, in which case they may be tallied. Beside this it numbers the recorder's reports,
 * remembers the reported name and lets a coroutine wait for the stop. A caller arms, attaches and
 * detaches around a stream, and calls expect_stop_report() before awaiting stop_report(), since an
 * earlier stop would otherwise satisfy the wait at once.
 */
#include "plugins/quorvelle/actor/live_audio_path.h"

#include <algorithm>
#include <utility>

#include "plugins/quorvelle/protocol/text_protocol.h"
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
  // The drain runs under the lock, so a concurrent push() cannot overtake the packets that waited.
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
  if (!armed_) {
    if (unstreamed_lost_counting_) ++unstreamed_lost_;
    return;
  }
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
    // Takes the newest number given out, which note_report() has just raised for this stop.
    stop_report_number_ = reports_;
  }
  stop_report_.notify_waiters();
}

std::uint64_t LiveAudioPath::note_report(std::string_view text) {
  using Kind = protocol::McuNotification::Kind;
  constexpr std::string_view kFileNamePrefix = "MCU&FNAME&";
  const auto kind = protocol::parse_mcu_notification(text).kind;
  std::optional<std::string_view> name;
  if (kind == Kind::RecordingStarted) {
    name = protocol::recording_started_file_name(text);
  } else if (text.starts_with(kFileNamePrefix)) {
    const auto rest = text.substr(kFileNamePrefix.size());
    // The name ends at the next '&', or with the text if there is none: "MCU&FNAME&a&b" gives "a".
    name = rest.substr(0, rest.find('&'));
  } else if (kind != Kind::RecordingStopped) {
    return 0;
  }
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    number = ++reports_;
    // An empty name leaves the earlier one in place.
    if (name && !name->empty()) recording_name_ = std::string(*name);
  }
  // Called after the lock is released, because stop_reported() takes the same non-recursive mutex.
  if (kind == Kind::RecordingStopped) stop_reported();
  return number;
}

std::optional<std::string> LiveAudioPath::recording_name() const {
  std::lock_guard lock(mutex_);
  return recording_name_;
}

void LiveAudioPath::forget_recording_name() {
  std::lock_guard lock(mutex_);
  recording_name_.reset();
}

void LiveAudioPath::settle_reports_through_stop() {
  std::lock_guard lock(mutex_);
  // With start 1, name 2 and stop 3, this sets 3, so settled(2) holds and settled(4) does not. The
  // maximum keeps the mark from moving back.
  if (stop_reported_) settled_through_ = std::max(settled_through_, stop_report_number_);
}

bool LiveAudioPath::settled(std::uint64_t report) const {
  std::lock_guard lock(mutex_);
  return report != 0 && report <= settled_through_;
}

void LiveAudioPath::count_unstreamed_as_lost() {
  std::lock_guard lock(mutex_);
  unstreamed_lost_counting_ = true;
}

std::uint64_t LiveAudioPath::end_unstreamed_losses() {
  std::lock_guard lock(mutex_);
  unstreamed_lost_counting_ = false;
  return std::exchange(unstreamed_lost_, 0);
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
    // The flag is looked at before the deadline, so a report that arrives as time runs out still
    // counts, and a zero wait just polls.
    if (runtime::now() >= deadline) co_return false;
    auto waiting = runtime::timeout_at(deadline, std::move(notified));
    (void)co_await std::move(waiting);
  }
}

void LiveAudioPath::count_unconfirmed_end() {
  // Adds one, however many packets went missing; without a shared counter nothing is recorded.
  if (losses_) losses_->fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tavio::quorvelle
