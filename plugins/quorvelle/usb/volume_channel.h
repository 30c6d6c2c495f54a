#pragma once
// The recorder's USB volume as the whole program sees it: whether a confirmed recorder volume is
// mounted and where, in a watch cell that readers copy or wait on, and the last refusal to read
// a candidate volume. `UsbVolumeManager` is the managed state that carries it; copies of the
// shared pointer share one channel.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "runtime/watch.h"

namespace tavio::quorvelle {

struct UsbVolumeState {
  bool mounted = false;
  std::optional<std::string> mount_path;
  friend bool operator==(const UsbVolumeState&, const UsbVolumeState&) = default;
};

struct UsbAccessDenied {
  std::string mount_path;
  std::optional<std::string> drive_type;
  std::optional<std::int32_t> os_error;
  friend bool operator==(const UsbAccessDenied&, const UsbAccessDenied&) = default;
};

class UsbVolumeChannel {
 public:
  UsbVolumeChannel();

  // A copy of the current state; marks nothing seen.
  UsbVolumeState snapshot() const;
  // A receiver that counts as seen only the initial state: it reports a change at once when
  // anything has been published since the channel was made.
  runtime::watch::Receiver<UsbVolumeState> new_receiver() const;
  // Wakes every waiting receiver, also when the state is unchanged.
  void publish(bool mounted, std::optional<std::string> mount_path);
  // Keeps only the latest record.
  void record_access_denied(UsbAccessDenied record);
  std::optional<UsbAccessDenied> last_access_denied() const;

 private:
  using Cell =
      std::pair<runtime::watch::Sender<UsbVolumeState>, runtime::watch::Receiver<UsbVolumeState>>;
  explicit UsbVolumeChannel(Cell cell);

  runtime::watch::Sender<UsbVolumeState> sender_;
  // Never advanced, so publishing always has a receiver and new receivers start from it.
  runtime::watch::Receiver<UsbVolumeState> own_receiver_;
  mutable std::mutex denied_mutex_;
  std::optional<UsbAccessDenied> denied_;
};

class UsbVolumeManager {
 public:
  UsbVolumeManager() : channel_(std::make_shared<UsbVolumeChannel>()) {}
  UsbVolumeChannel& channel() const { return *channel_; }

 private:
  std::shared_ptr<UsbVolumeChannel> channel_;
};

}  // namespace tavio::quorvelle
