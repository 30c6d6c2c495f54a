#include "plugins/quorvelle/actor/recorder_guard.h"

#include <algorithm>
#include <charconv>

#include "plugins/quorvelle/protocol/text_protocol.h"
#include "runtime/notify.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

namespace {

using Kind = protocol::McuNotification::Kind;

// The recording state a recorder text reports, if it reports one.
std::optional<DeviceRecordingState> reported_state(std::string_view text) {
  switch (protocol::parse_mcu_notification(text).kind) {
    case Kind::RecordingStarted:
    case Kind::RecordingResumed:
      return DeviceRecordingState::Recording;
    case Kind::RecordingPaused:
      return DeviceRecordingState::Paused;
    case Kind::RecordingStopped:
      return DeviceRecordingState::Idle;
    default:
      break;
  }
  return reported_recording_state(text);
}

}  // namespace

RecorderGuard::RecorderGuard() : changed_(std::make_shared<runtime::Notify>()) {}

std::uint64_t RecorderGuard::link_began() {
  std::lock_guard lock(mutex_);
  reported_.reset();
  return ++link_;
}

void RecorderGuard::link_ended(std::uint64_t link) {
  std::lock_guard lock(mutex_);
  if (link == link_) reported_.reset();
}

void RecorderGuard::note_report(std::uint64_t link, std::string_view text) {
  const auto state = reported_state(text);
  if (!state) return;
  {
    std::lock_guard lock(mutex_);
    if (link != link_) return;
    reported_ = state;
  }
  changed_->notify_waiters();
}

std::optional<DeviceRecordingState> RecorderGuard::reported() const {
  std::lock_guard lock(mutex_);
  return reported_;
}

void RecorderGuard::note_wifi_hold(const std::shared_ptr<const WifiLinkHold>& hold) {
  if (!hold) return;
  hold->wake_at_end(changed_);
  std::lock_guard lock(mutex_);
  holds_.push_back(hold);
}

bool RecorderGuard::wifi_held() const {
  std::lock_guard lock(mutex_);
  return wifi_held_locked();
}

bool RecorderGuard::wifi_held_locked() const {
  std::erase_if(holds_, [](const auto& hold) { return hold.expired(); });
  return !holds_.empty();
}

bool RecorderGuard::recorder_busy_locked() const {
  return reported_ && *reported_ != DeviceRecordingState::Idle;
}

DeviceRecordingState RecorderGuard::recording_state(DeviceRecordingState known) const {
  std::lock_guard lock(mutex_);
  if (known == DeviceRecordingState::Idle && recorder_busy_locked()) return *reported_;
  return known;
}

std::optional<QuorvelleError> RecorderGuard::download_refusal(DeviceRecordingState known,
                                                              bool streaming) const {
  std::lock_guard lock(mutex_);
  if (streaming || known != DeviceRecordingState::Idle || recorder_busy_locked()) {
    return QuorvelleError::internal("RECORDING_ACTIVE");
  }
  if (wifi_held_locked()) return QuorvelleError::internal("WIFI_LINK_ACTIVE");
  return std::nullopt;
}

boost::asio::awaitable<void> RecorderGuard::recording_reported() const {
  for (;;) {
    // Registered before the look, so a report in between still wakes this wait.
    auto notified = changed_->notified();
    {
      std::lock_guard lock(mutex_);
      if (recorder_busy_locked()) co_return;
    }
    co_await std::move(notified);
  }
}

boost::asio::awaitable<bool> RecorderGuard::wifi_released(runtime::Duration limit) const {
  const auto deadline = runtime::saturating_add(runtime::now(), limit);
  for (;;) {
    auto notified = changed_->notified();
    if (!wifi_held()) co_return true;
    if (runtime::now() >= deadline) co_return false;
    auto waiting = runtime::timeout_at(deadline, std::move(notified));
    (void)co_await std::move(waiting);
  }
}

}  // namespace tavio::quorvelle
