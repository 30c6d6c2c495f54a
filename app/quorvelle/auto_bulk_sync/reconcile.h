#pragma once
// One decision pass of the automatic bulk sync: on fresh snapshots, check that the recorder is
// within reach and idle and that the user and serial are known (asking the UI for a missing
// user id), that no run is starting or running, probe the recorder and start a bulk download
// through the one start routine. Single flight: a pass while another runs returns at once. Never
// fails; every outcome is logged.

// The device plugin's headers name `quorvelle::` from inside tavio::app: they come first.
#include "plugins/quorvelle/actor/device_state.h"
// (separate block: the order above matters)
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/quorvelle/bulk_download/probe.h"
#include "app/quorvelle/bulk_sync_error.h"
#include "app/quorvelle/integration_state.h"
#include "app/quorvelle/storage/sync_state.h"
#include "app/session_creation_engine/session_engine_state.h"
#include "shell/app_handle.h"

namespace tavio::app::quorvelle {

inline constexpr std::string_view kTokenNeededEvent = "quorvelle:auto_bulk_sync_token_needed";
inline constexpr std::string_view kInterruptedSessionClearedEvent =
    "quorvelle:interrupted_session_cleared";

struct ReconcileSnapshots {
  tavio::quorvelle::DeviceState device;
  bool usb_mounted = false;
};

// What a pass reads and calls; app_reconcile_seams() takes them from the program.
struct ReconcileSeams {
  // Empty when the device plugin or the USB watcher is not there: the pass ends silently.
  std::function<std::optional<ReconcileSnapshots>()> snapshots;
  std::function<bool()> setup_active;
  std::function<std::shared_ptr<QuorvelleSyncState>()> sync_state;
  std::function<std::shared_ptr<SessionEngineState>()> session_engine;
  std::function<boost::asio::awaitable<std::expected<ProbeOutcome, ProbeError>>()> probe;
  std::function<boost::asio::awaitable<std::expected<void, BulkSyncError>>(
      std::string user_id, std::string device_serial, std::shared_ptr<QuorvelleSyncState>,
      std::shared_ptr<SessionEngineState>)>
      start;
  // To every window; a failure is ignored.
  std::function<void(std::string_view event, nlohmann::json payload)> emit;
};

ReconcileSeams app_reconcile_seams(shell::AppHandle app);

boost::asio::awaitable<void> reconcile(AutoBulkSyncManager& manager, const ReconcileSeams& seams);

}  // namespace tavio::app::quorvelle
