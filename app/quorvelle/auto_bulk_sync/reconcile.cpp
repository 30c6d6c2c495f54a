// The device plugin's headers name `quorvelle::` from inside tavio::app: they come first.
#include "plugins/quorvelle/quorvelle_manager.h"
#include "plugins/quorvelle/usb/volume_channel.h"
// (separate block: the order above matters)
#include <nlohmann/json.hpp>
#include <utility>

#include "app/quorvelle/auto_bulk_sync/reconcile.h"
#include "app/quorvelle/bulk_download/run_handle.h"
#include "app/quorvelle/bulk_start/start_bulk_download.h"
#include "app/quorvelle/transfer_select/select_transport.h"
#include "base/log.h"

namespace tavio::app::quorvelle {

namespace {

constexpr const char* kReconcileTarget = "app::quorvelle::auto_bulk_sync";

using tavio::quorvelle::ConnectionKind;
using tavio::quorvelle::DeviceRecordingState;

// Copies taken under the manager's locks, so the rest of the pass works on one fixed pair without
// holding either lock.
struct Credentials {
  std::optional<std::string> serial;
  std::optional<std::string> user_id;
};

// Never two of the manager's locks at once: the serial first, then the user.
boost::asio::awaitable<Credentials> copy_credentials(AutoBulkSyncManager& manager) {
  Credentials out;
  {
    // The inner block ends before the next lock is awaited, so this guard is gone by then.
    auto serial = co_await manager.device_serial.lock();
    out.serial = *serial;
  }
  {
    auto user = co_await manager.user_id.lock();
    out.user_id = *user;
  }
  co_return out;
}

// needs_auth is kept for the case where the user id is the one thing lacking; closed covers every
// other refusal.
enum class Gate { open, needs_auth, closed };

// Decides on copied values alone, without locks or waits. With a serial, a resting recorder and a
// Connected link, a missing user id gives needs_auth; with the serial missing too it gives closed.
Gate gate(const ReconcileSnapshots& snapshots, const Credentials& credentials, bool setup_active) {
  const auto& device = snapshots.device;
  // Either route is enough: a link that is reconnecting still passes while the USB volume is
  // mounted.
  const bool reachable =
      device.connection_state.kind == ConnectionKind::Connected || snapshots.usb_mounted;
  const bool rest = !setup_active && !device.ota_in_progress && !device.bulk_sync_active &&
                    device.recording_state == DeviceRecordingState::Idle && reachable;
  // The serial and the recorder's state are tested before the user id, so the UI is not asked for
  // a user when something else would stop the run anyway.
  if (!credentials.serial || !rest) return Gate::closed;
  return credentials.user_id ? Gate::open : Gate::needs_auth;
}

// The serial and the user id are logged as present or absent, not by value.
void log_skip(const ReconcileSnapshots& snapshots, const Credentials& credentials,
              bool setup_active) {
  const auto& device = snapshots.device;
  TAVIO_DEBUG(kReconcileTarget,
              "[auto_bulk_sync] reconcile: skip (recording={}, ota={}, bulk_sync_active={}, "
              "ble={}, usb={}, serial={}, auth={}, setup_active={})",
              tavio::quorvelle::to_log_text(device.recording_state), device.ota_in_progress,
              device.bulk_sync_active, tavio::quorvelle::to_log_text(device.connection_state),
              snapshots.usb_mounted, credentials.serial.has_value(),
              credentials.user_id.has_value(), setup_active);
}

// A claimed slot counts as running; a published run only while it says so.
boost::asio::awaitable<bool> run_in_progress(const std::shared_ptr<QuorvelleSyncState>& sync) {
  // No sync state reads as no run; start_run() meets the same null after the probe and logs it.
  if (!sync) co_return false;
  // The guard lives until the coroutine returns, so the slot stays locked while the handle's
  // snapshot is awaited.
  auto slot = co_await sync->run_slot.lock();
  switch (slot->state) {
    case RunSlot::State::idle:
      co_return false;
    case RunSlot::State::starting:
      co_return true;
    case RunSlot::State::running:
      if (!slot->handle) co_return false;
      co_return co_await bulk_state_snapshot(*slot->handle);
  }
  // Reached only if the state holds a value outside the three listed.
  co_return false;
}

// Logs the probe's answer; false when the recorder surely holds nothing.
bool worth_starting(const std::expected<ProbeOutcome, ProbeError>& probed,
                    const std::string& user_id) {
  // A failed probe tells nothing about what the recorder holds, so the pass goes on to a start.
  if (!probed) {
    TAVIO_WARN(kReconcileTarget,
               "[auto_bulk_sync] reconcile: probe failed ({}) \u2014 falling through to bulk sync",
               probed.error().debug());
    return true;
  }
  // Zero means empty only after a complete listing: {0, true} ends the pass, while {0, false} goes
  // on to a start.
  if (probed->count == 0 && probed->fully_listed) {
    TAVIO_INFO(kReconcileTarget,
               "[auto_bulk_sync] reconcile: probe found 0 files \u2014 skipping (user={})",
               user_id);
    return false;
  }
  TAVIO_INFO(kReconcileTarget,
             "[auto_bulk_sync] reconcile: probe found {} file(s) (fully_listed={}) \u2014 "
             "triggering bulk sync",
             probed->count, probed->fully_listed);
  return true;
}

// True when a run started, or one was found already going.
boost::asio::awaitable<bool> start_run(const ReconcileSeams& seams, const std::string& user_id,
                                       const std::string& serial) {
  // Both states are looked up before anything is started, and a missing one is logged under its
  // own name.
  auto sync = seams.sync_state();
  if (!sync) {
    TAVIO_WARN(kReconcileTarget, "[auto_bulk_sync] QuorvelleSyncState not available");
    co_return false;
  }
  auto engine = seams.session_engine();
  if (!engine) {
    TAVIO_WARN(kReconcileTarget, "[auto_bulk_sync] SessionEngineState not available");
    co_return false;
  }
  auto started = co_await seams.start(user_id, serial, std::move(sync), std::move(engine));
  if (started) {
    TAVIO_INFO(kReconcileTarget, "[auto_bulk_sync] Bulk sync started successfully");
    co_return true;
  }
  // run_in_progress() let go of the slot before the probe, so another start may have claimed it
  // since. A run is under way all the same, hence true.
  if (started.error().kind() == BulkSyncError::Kind::already_running) {
    TAVIO_DEBUG(kReconcileTarget, "[auto_bulk_sync] Bulk sync already running (race)");
    co_return true;
  }
  TAVIO_ERROR(kReconcileTarget, "[auto_bulk_sync] Failed to start bulk sync: {}",
              started.error().debug());
  co_return false;
}

// The coroutine's frame owns the engine pointer: start_bulk_download() gets a plain reference,
// which has to stay valid until the awaited start ends.
boost::asio::awaitable<std::expected<void, BulkSyncError>> start_for_app(
    shell::AppHandle app, std::string user_id, std::string serial,
    std::shared_ptr<QuorvelleSyncState> sync, std::shared_ptr<SessionEngineState> engine) {
  co_return co_await start_bulk_download(std::move(app), std::move(user_id), std::move(serial),
                                         std::move(sync), *engine);
}

}  // namespace

// The lambdas keep their own copies of the handle and look a state up when called, so a pass sees
// what is registered at that moment, not what was there when the seams were built.
ReconcileSeams app_reconcile_seams(shell::AppHandle app) {
  ReconcileSeams seams;
  seams.snapshots = [app]() -> std::optional<ReconcileSnapshots> {
    auto device = app.try_state<tavio::quorvelle::QuorvelleManager>();
    auto usb = app.try_state<tavio::quorvelle::UsbVolumeManager>();
    if (!device || !usb) return std::nullopt;
    return ReconcileSnapshots{device->snapshot(), usb->channel().snapshot().mounted};
  };
  seams.setup_active = [app] {
    auto setup = app.try_state<QuorvelleSetupState>();
    // Without a set-up state, set-up counts as not active.
    return setup && setup->active.load();
  };
  seams.sync_state = [app] { return app.try_state<QuorvelleSyncState>(); };
  seams.session_engine = [app] { return app.try_state<SessionEngineState>(); };
  // The transport is selected anew for each probe.
  seams.probe = [app] { return probe_device_recordings(select_program_transport(app)); };
  seams.start = [app](std::string user_id, std::string serial,
                      std::shared_ptr<QuorvelleSyncState> sync,
                      std::shared_ptr<SessionEngineState> engine) {
    return start_for_app(app, std::move(user_id), std::move(serial), std::move(sync),
                         std::move(engine));
  };
  seams.emit = [app](std::string_view event, nlohmann::json payload) {
    (void)app.emit(event, std::move(payload));
  };
  return seams;
}

// Both arguments are references and the pass suspends several times, so the caller has to keep
// them alive until it ends.
boost::asio::awaitable<void> reconcile(AutoBulkSyncManager& manager, const ReconcileSeams& seams) {
  // try_lock() does not wait for the other pass. The guard stays in the coroutine's frame across
  // the awaits below, and whichever return is taken frees it.
  auto pass = manager.reconcile_lock.try_lock();
  if (!pass) {
    TAVIO_DEBUG(kReconcileTarget, "[auto_bulk_sync] Reconcile already in progress \u2014 skipping");
    co_return;
  }
  // Read once: the gate and the skip line use this same copy, even if the device changes during
  // the pass.
  auto snapshots = seams.snapshots();
  if (!snapshots) co_return;
  const auto credentials = co_await copy_credentials(manager);
  const bool setup_active = seams.setup_active();

  switch (gate(*snapshots, credentials, setup_active)) {
    case Gate::open:
      break;
    case Gate::needs_auth:
      TAVIO_INFO(kReconcileTarget,
                 "[auto_bulk_sync] Preconditions met except auth \u2014 requesting from frontend");
      // Nothing here remembers the request, so each pass that ends at this gate sends it again.
      // The payload is JSON null.
      seams.emit(kTokenNeededEvent, nullptr);
      log_skip(*snapshots, credentials, setup_active);
      co_return;
    case Gate::closed:
      log_skip(*snapshots, credentials, setup_active);
      co_return;
  }
  // Gate::open implies that both values are present. The references point into this frame's
  // credentials, so they hold across the awaits below.
  const std::string& user_id = *credentials.user_id;
  const std::string& serial = *credentials.serial;

  // Checked ahead of the probe, so a recorder that a run is already reading is not probed as well.
  if (co_await run_in_progress(seams.sync_state())) {
    TAVIO_DEBUG(kReconcileTarget,
                "[auto_bulk_sync] reconcile: orchestrator already starting/running \u2014 skip");
    co_return;
  }
  if (!worth_starting(co_await seams.probe(), user_id)) co_return;

  TAVIO_INFO(kReconcileTarget, "[auto_bulk_sync] reconcile: triggering bulk sync (user={})",
             user_id);
  const bool started = co_await start_run(seams, user_id, serial);

  std::optional<runtime::TimePoint> seen;
  {
    auto marker = co_await manager.last_recording_seen.lock();
    // The marker is taken whether or not the run started, so a failed start clears it without an
    // event. Passes that returned earlier leave it in place.
    seen = std::exchange(*marker, std::nullopt);
  }
  // The UI drops its notice of a recording left unfinished once a run picks the device up.
  if (seen && started) seams.emit(kInterruptedSessionClearedEvent, nlohmann::json::object());
}

}  // namespace tavio::app::quorvelle
