#pragma once
// While a pass has a recorder transfer, the recorder's state events may cancel the run: a lost
// or reconnecting Bluetooth LE link (except during a USB transfer, which does not use it) and
// a live recording that the transfer cannot share the recorder with.

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "app/quorvelle/bulk_download/run_context.h"
#include "shell/app_handle.h"

namespace tavio::app::quorvelle {

inline constexpr std::string_view kDeviceStateChangedEvent = "quorvelle:state_changed";

struct WatcherCells {
  runtime::CancellationToken cancel_token;
  std::shared_ptr<CancelReasonCell> cancel_reason;
  // The pass's current transfer kind and needs_ble_link, which re-selection updates.
  std::shared_ptr<LiveTransferCells> live;

  static WatcherCells for_pass(const ActiveTransfer& pass) {
    return {pass.cancel_token, pass.cancel_reason, pass.live};
  }
};

// One "quorvelle:state_changed" payload; one that does not read as a device state is ignored.
void on_device_state_event(const nlohmann::json& payload, const WatcherCells& cells);

shell::Result<shell::ListenerId> watch_device_state(const shell::AppHandle& app,
                                                    WatcherCells cells);

}  // namespace tavio::app::quorvelle
