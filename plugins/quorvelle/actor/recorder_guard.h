#pragma once
// Whether the recorder can serve a file transfer now. Two things say it cannot: the recorder
// may record or be paused (its live audio shares the notifications a transfer's bytes come on),
// or a Wi-Fi link holds it (it answers file requests over its hotspot). What the recorder does is
// the current link's account's (read by the link's notify task, so a busy device-manager actor
// or a stop the recorder never confirmed does not hide it): until the recorder has said on this
// link that it is idle, it counts as recording. The device manager's own recording state and
// live stream count beside it.
//
// One guard per device plugin, shared by every device-manager instance (a supervisor's
// replacement forgets no hold), the links' notify tasks, and the bulk download's link requests.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "plugins/quorvelle/actor/device_manager_records.h"
#include "plugins/quorvelle/actor/device_state.h"
#include "plugins/quorvelle/actor/recorder_account.h"
#include "plugins/quorvelle/error/quorvelle_error.h"
#include "runtime/clock.h"

namespace tavio::runtime {
class Notify;
}

namespace tavio::quorvelle {

// How long a download's link request waits for a Wi-Fi set-up that still holds the recorder (an
// abandoned one rolls back, a torn-down link restores the user's network) before it is refused.
inline constexpr std::chrono::seconds kWifiHoldWait{60};

// A download refused while a Wi-Fi set-up or link holds the recorder, which then answers file
// requests only over its hotspot: a refusal the user can act on, not an internal fault.
QuorvelleError wifi_link_active();

class RecorderGuard {
 public:
  RecorderGuard();

  // A link begins, with its account; what an earlier link heard says nothing of this one. The
  // number names the link at its end.
  std::uint64_t link_began(std::shared_ptr<RecorderAccount> account);
  void link_ended(std::uint64_t link);
  // The current link's account; none between links.
  std::shared_ptr<RecorderAccount> account() const;
  // The current link's account read a recorder text.
  void account_changed();
  // What the recorder last said on the current link; none before it said anything.
  std::optional<DeviceRecordingState> reported() const;

  // Downloads are refused until `hold` and every other hold are let go.
  void note_wifi_hold(const std::shared_ptr<const WifiLinkHold>& hold);
  bool wifi_held() const;

  // The recording state to act on: `known` (the device manager's), unless the recorder itself
  // reports that it records or is paused.
  DeviceRecordingState recording_state(DeviceRecordingState known) const;
  // Why a download cannot be served now: "RECORDING_ACTIVE", "RECORDER_STATE_UNKNOWN" (the
  // recorder has not said on this link what it does) or wifi_link_active(). `known` is the device
  // manager's recording state, `streaming` whether its live stream runs.
  std::optional<QuorvelleError> download_refusal(DeviceRecordingState known, bool streaming) const;

  // Completes once the recorder reports a recording or a pause (at once when it has).
  boost::asio::awaitable<void> recording_reported() const;
  // Completes once no Wi-Fi hold is left (true) or `limit` has passed (false).
  boost::asio::awaitable<bool> wifi_released(runtime::Duration limit) const;

 private:
  bool recorder_busy_locked() const;
  bool wifi_held_locked() const;

  mutable std::mutex mutex_;
  std::uint64_t link_ = 0;
  std::shared_ptr<RecorderAccount> account_;
  mutable std::vector<std::weak_ptr<const WifiLinkHold>> holds_;
  // Told on every report and at the end of every hold.
  std::shared_ptr<runtime::Notify> changed_;
};

}  // namespace tavio::quorvelle
