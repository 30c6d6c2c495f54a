#pragma once
// The one way a bulk download starts, for the UI's command and the automatic bulk sync alike:
// claim the single run slot (Starting), check that the session engine runs for this user and
// the recorder is not recording, resolve the data folder, the recording key and the link, spawn
// the run and publish its handle (Running). A refused start leaves the slot Idle; every claim
// advances `run_counter`, refused or not. Logs nothing of its own but the warning of a key store
// that cannot be read: the callers log the outcome.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/quorvelle/bulk_download/run_context.h"
#include "app/quorvelle/bulk_start/recording_key_source.h"
#include "app/quorvelle/bulk_sync_error.h"
#include "app/quorvelle/storage/sync_state.h"
#include "app/session_creation_engine/session_engine_state.h"
#include "shell/app_handle.h"

namespace tavio::app::quorvelle {

inline constexpr std::string_view kSessionEngineNotRunning = "Session engine not running";
inline constexpr std::string_view kSessionEngineOtherUser = "Session engine runs for another user";
inline constexpr std::string_view kKeyResolutionFailed = "Failed to resolve encryption key: ";

// What the start takes from the program; app_bulk_start_seams() fills it from the application,
// tests hand in fakes.
struct BulkStartSeams {
  // The recorder's recording state (null: no device manager, the check is skipped).
  DeviceManagerAccessor device_manager;
  // The shell's per-application data folder, or the resolver's error text.
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;
  // Blocking: the credential store's binding code (runs on the blocking pool).
  BindingCodeReader read_binding_code;
  TransportSelector select_transport;
  // Spawns the run; returns at once.
  std::function<void(BulkRunContext)> launch;
  // The run's own seams (events, device manager, link accessors) besides the ones above.
  std::function<void(BulkRunContext&)> fill_run_seams;
};

BulkStartSeams app_bulk_start_seams(shell::AppHandle app);

// The recording key from the credential store's binding code, read on the caller's blocking
// pool (the fall-back code when none is kept); Transfer "Failed to resolve encryption key: " and
// the reason for a stored code that is not a valid code or a store that cannot be read.
boost::asio::awaitable<std::expected<tavio::quorvelle::protocol::RecordingKey, BulkSyncError>>
read_recording_key(BindingCodeReader read);

// A copy of the running engine's handle; Transfer "Session engine not running" without one.
boost::asio::awaitable<std::expected<SessionEngineHandle, BulkSyncError>> running_engine_handle(
    SessionEngineState& engine_state);

boost::asio::awaitable<std::expected<void, BulkSyncError>> start_bulk_download(
    shell::AppHandle app, std::string user_id, std::string device_serial,
    std::shared_ptr<QuorvelleSyncState> sync_state, SessionEngineState& engine_state,
    BulkStartSeams seams);

// With the application's own seams.
boost::asio::awaitable<std::expected<void, BulkSyncError>> start_bulk_download(
    shell::AppHandle app, std::string user_id, std::string device_serial,
    std::shared_ptr<QuorvelleSyncState> sync_state, SessionEngineState& engine_state);

}  // namespace tavio::app::quorvelle
