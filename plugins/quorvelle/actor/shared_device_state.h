#pragma once
// The publication channel of the device state: one current value with a version, a publishing
// end shared by the current actor instance and its supervisor, and any number of watchers that
// read the latest value or wait for the next change (a slow watcher sees only the latest).

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <utility>

#include "plugins/quorvelle/actor/device_state.h"
#include "runtime/channel_error.h"
#include "runtime/watch.h"

namespace tavio::quorvelle {

class DeviceStateWatcher;

class SharedDeviceState {
 public:
  // A new channel holding `initial`, and its first watcher.
  static std::pair<SharedDeviceState, DeviceStateWatcher> channel(DeviceState initial = {});

  // The actor's publication: compares `next` with the actor's own copy `own`; equal, nothing
  // happens. Otherwise logs a change of connection state, stores `next` into `own` and
  // publishes it (a channel without watchers keeps its old value).
  void update(DeviceState& own, DeviceState next) const;

  // The supervisor's publication: changes the channel's current value in place and publishes it
  // whether or not anything differs, without the connection-status line.
  template <typename F>
  void publish_modified(F&& modify) const {
    tx_->send_modify(std::forward<F>(modify));
  }

  // The current value.
  DeviceState current() const { return tx_->borrow(); }
  // A watcher whose first wait ends at the next publication.
  DeviceStateWatcher watch() const;

 private:
  explicit SharedDeviceState(std::shared_ptr<runtime::watch::Sender<DeviceState>> tx)
      : tx_(std::move(tx)) {}
  std::shared_ptr<runtime::watch::Sender<DeviceState>> tx_;
};

class DeviceStateWatcher {
 public:
  // A copy of the current value; does not count as having seen a change.
  DeviceState snapshot() const { return rx_.borrow(); }
  // Waits for a publication newer than the last one this watcher saw; "closed" once the
  // publishing end is gone and nothing newer is left.
  boost::asio::awaitable<std::expected<void, runtime::ChannelError>> changed() {
    return rx_.changed();
  }
  // Whether a publication newer than the last one seen exists (does not mark it seen).
  bool changed_now() const {
    auto changed = rx_.has_changed();
    return changed && *changed;
  }
  // The current value, marked seen.
  DeviceState take_latest() { return rx_.borrow_and_update(); }
  // For a select that waits on changes beside other sources.
  runtime::watch::Receiver<DeviceState>& receiver() { return rx_; }

 private:
  friend class SharedDeviceState;
  explicit DeviceStateWatcher(runtime::watch::Receiver<DeviceState> rx) : rx_(std::move(rx)) {}
  runtime::watch::Receiver<DeviceState> rx_;
};

// The debug form of an optional text as the connection-status line shows it:
// None, or Some("D1").
std::string optional_debug_text(const std::optional<std::string>& value);

}  // namespace tavio::quorvelle
