/*
 * Decides whether the recorder is free for a file transfer by combining the current link's account
 * with the Wi-Fi holds still alive. One mutex covers the link number, the account pointer and the
 * hold list, and the methods ending in _locked expect it to be held. A single Notify tells of new
 * links, texts read and ended holds; the two coroutines wait on it and look again after each wake.
 */
#include "plugins/quorvelle/actor/recorder_guard.h"

#include <algorithm>
#include <charconv>

#include "runtime/notify.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

RecorderGuard::RecorderGuard() : changed_(std::make_shared<runtime::Notify>()) {}

std::uint64_t RecorderGuard::link_began(std::shared_ptr<RecorderAccount> account) {
  {
    std::lock_guard lock(mutex_);
    account_ = std::move(account);
    ++link_;
  }
  changed_->notify_waiters();
  return link_;
}

void RecorderGuard::link_ended(std::uint64_t link) {
  std::lock_guard lock(mutex_);
  // A late end of an older link is ignored: once a second link has made link_ 2, link_ended(1)
  // leaves the second link's account in place.
  if (link == link_) account_.reset();
}

std::shared_ptr<RecorderAccount> RecorderGuard::account() const {
  std::lock_guard lock(mutex_);
  return account_;
}

void RecorderGuard::account_changed() { changed_->notify_waiters(); }

std::optional<DeviceRecordingState> RecorderGuard::reported() const {
  std::lock_guard lock(mutex_);
  if (!account_) return std::nullopt;
  return account_->said();
}

void RecorderGuard::note_wifi_hold(const std::shared_ptr<const WifiLinkHold>& hold) {
  if (!hold) return;
  hold->wake_at_end(changed_);
  std::lock_guard lock(mutex_);
  // Stored as a weak pointer, so the guard keeps no hold alive: it ends when its last owner lets
  // go.
  holds_.push_back(hold);
}

bool RecorderGuard::wifi_held() const {
  std::lock_guard lock(mutex_);
  return wifi_held_locked();
}

bool RecorderGuard::wifi_held_locked() const {
  // Ended holds are dropped on each look, which is why a const method changes the mutable list.
  std::erase_if(holds_, [](const auto& hold) { return hold.expired(); });
  return !holds_.empty();
}

QuorvelleError wifi_link_active() {
  return QuorvelleError::sync(
      "the recorder is held by a Wi-Fi link: wait until the Wi-Fi transfer has finished, or end "
      "the Wi-Fi link, then retry");
}

bool RecorderGuard::recorder_busy_locked() const { return account_ && account_->may_record(); }

DeviceRecordingState RecorderGuard::recording_state(DeviceRecordingState known) const {
  std::lock_guard lock(mutex_);
  if (known != DeviceRecordingState::Idle || !recorder_busy_locked()) return known;
  return account_->said().value_or(DeviceRecordingState::Recording);
}

std::optional<QuorvelleError> RecorderGuard::download_refusal(DeviceRecordingState known,
                                                              bool streaming) const {
  std::lock_guard lock(mutex_);
  if (streaming || known != DeviceRecordingState::Idle) {
    return QuorvelleError::internal("RECORDING_ACTIVE");
  }
  if (recorder_busy_locked()) {
    if (!account_->said()) return QuorvelleError::internal("RECORDER_STATE_UNKNOWN");
    return QuorvelleError::internal("RECORDING_ACTIVE");
  }
  if (wifi_held_locked()) return wifi_link_active();
  // Reached only when nothing refuses, and still under the lock that the checks were made under.
  if (account_) account_->transfer_allowed();
  return std::nullopt;
}

boost::asio::awaitable<void> RecorderGuard::recording_reported() const {
  for (;;) {
    // Registered before the look, so a report in between still wakes this wait.
    auto notified = changed_->notified();
    {
      std::lock_guard lock(mutex_);
      if (account_ && account_->said() && *account_->said() != DeviceRecordingState::Idle) {
        co_return;
      }
    }
    co_await std::move(notified);
  }
}

boost::asio::awaitable<bool> RecorderGuard::wifi_released(runtime::Duration limit) const {
  // Saturating, so a very large limit cannot overflow the deadline.
  const auto deadline = runtime::saturating_add(runtime::now(), limit);
  for (;;) {
    auto notified = changed_->notified();
    if (!wifi_held()) co_return true;
    // Checked after the holds, so a hold that ends right at the limit still gives true, and a zero
    // limit still looks once.
    if (runtime::now() >= deadline) co_return false;
    // The result is dropped because a wake and a timeout both lead to another look.
    auto waiting = runtime::timeout_at(deadline, std::move(notified));
    (void)co_await std::move(waiting);
  }
}

}  // namespace tavio::quorvelle
