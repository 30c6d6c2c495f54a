#include "app/quorvelle/bulk_download/orchestrator.h"

#include "app/quorvelle/bulk_download/chunked_discovery.h"
#include "app/quorvelle/bulk_download/discovery.h"
#include "app/quorvelle/bulk_download/guards.h"
#include "app/quorvelle/bulk_download/left_behind_parts.h"
#include "app/quorvelle/bulk_download/per_file_loop.h"
#include "app/quorvelle/bulk_download/stale_copies.h"
#include "app/quorvelle/bulk_download/state_watcher.h"
#include "app/quorvelle/storage/kept_keys.h"
#include "app/quorvelle/storage/store_paths.h"
#include "base/log.h"
#include "base/redacted_file_name.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kOrchestratorTarget = "app::quorvelle::bulk_download::orchestrator";
constexpr std::string_view kBesideChunkedReason = "whole_file_beside_chunked_sessions";

struct RunTotals {
  std::string reason = "complete";
  std::uint32_t total_discovered = 0;
  std::uint32_t downloaded = 0;
  std::uint32_t skipped = 0;
  std::uint32_t failed = 0;
  std::uint32_t decrypt_failed = 0;
};

// How a pass ended: early (nothing counted), after the chunked road, or after the whole-file road.
enum class PassEnd { Early, Chunked, Legacy };

struct PassResult {
  PassEnd end = PassEnd::Early;
  std::string reason;
  std::uint32_t discovered = 0;
  std::uint32_t downloaded = 0;
  std::uint32_t skipped = 0;
  std::uint32_t failed = 0;
  std::uint32_t decrypt_failed = 0;
  std::uint32_t unsyncable = 0;  // also counted in `failed`
};

std::string_view recording_state_text(DeviceRecordingState state) {
  return state == DeviceRecordingState::Paused ? "Paused" : "Recording";
}

boost::asio::awaitable<void> clean_stale_rows(const BulkRunContext& context) {
  auto store = co_await context.sync_state->storage.lock();
  auto removed = store->delete_in_flight_records();
  if (!removed) {
    TAVIO_WARN(kOrchestratorTarget, "[bulk_download] Failed to cleanup stale records: {}",
               removed.error().message());
  } else if (*removed > 0) {
    TAVIO_INFO(kOrchestratorTarget, "[bulk_download] Cleaned up {} stale download records",
               *removed);
  }
}

// The chunk source of the pass, or none: the whole-file road then.
boost::asio::awaitable<std::optional<ChunkSource>> chunk_source_for(
    const ActiveTransfer& pass, const std::shared_ptr<DeviceManagerAccess>& device_manager) {
  if (pass.kind == TransferTransport::Usb) co_return ChunkSource::transfer(pass.transfer);
  if (device_manager) {
    auto link = co_await device_manager->request_sync_manager();
    if (link && *link) co_return ChunkSource::ble(std::move(*link));
  }
  TAVIO_INFO(kOrchestratorTarget,
             "[bulk_download/chunked] No SyncManager available — falling through to legacy path "
             "for this run");
  co_return std::nullopt;
}

boost::asio::awaitable<PassResult> run_legacy_path(const BulkRunContext& context,
                                                   ActiveTransfer& pass) {
  PassResult result;
  auto discovery = co_await discover_legacy_files(context, pass);
  if (!discovery) {
    result.reason = discovery.error();
    co_return result;
  }
  co_await process_discovered_files(pass, context, discovery->files);
  if (discovery->fully_listed && !pass.cancel_token.is_cancelled() &&
      pass.reason != kDeviceDisconnectedReason) {
    co_await reconcile_orphans(context, pass, *discovery);
  }
  result.end = PassEnd::Legacy;
  result.reason = pass.reason;
  result.discovered =
      static_cast<std::uint32_t>(std::min<std::size_t>(discovery->files.size(), UINT32_MAX));
  result.downloaded = pass.downloaded;
  result.skipped = pass.skipped;
  result.failed = pass.failed;
  result.decrypt_failed = pass.decrypt_failed;
  result.unsyncable = pass.unsyncable;
  co_return result;
}

// A recorder with chunked sessions is read only as chunked sessions: the whole files beside them
// stay on it, and the UI learns which ones and why.
boost::asio::awaitable<void> name_whole_files_left(const BulkRunContext& context,
                                                   const ActiveTransfer& pass,
                                                   const std::vector<std::string>& directories) {
  for (const auto& dir : directories) {
    if (pass.cancel_token.is_cancelled()) co_return;
    auto listed = co_await run_cancellable(pass.cancel_token, pass.transfer->list_files(dir));
    if (!listed || !*listed) continue;
    for (const auto& entry : **listed) {
      TAVIO_INFO(kOrchestratorTarget,
                 "[bulk_download/chunked] Leaving whole file {}/{} on the device beside its "
                 "chunked sessions",
                 dir, redacted_file_name(entry.filename));
      emit_event(context.events, kFileSkippedEvent,
                 to_json(FileSkippedPayload{entry.filename, std::string(kBesideChunkedReason)}));
    }
  }
}

boost::asio::awaitable<PassResult> run_chunked_attempt(
    const BulkRunContext& context, ActiveTransfer& pass,
    const std::shared_ptr<DeviceManagerAccess>& device_manager) {
  TAVIO_INFO(kOrchestratorTarget, "[bulk_download] Attempting chunked path ({} transport)",
             transport_text(pass.kind));
  PassResult result;
  result.end = PassEnd::Chunked;
  auto dirs = co_await run_cancellable(pass.cancel_token, pass.transfer->list_dirs());
  if (!dirs) {
    result.reason = current_cancel_reason(*context.handle);
    co_return result;
  }
  if (!*dirs) {
    TAVIO_ERROR(kOrchestratorTarget, "[bulk_download/chunked] list_directories failed: {}",
                dirs->error().display());
    result.reason = "discovery_failed";
    co_return result;
  }
  auto source = co_await chunk_source_for(pass, device_manager);
  if (!source) co_return co_await run_legacy_path(context, pass);
  ChunkedPathContext chunked{context.events,        context.sync_state,
                             context.engine,        context.user_id,
                             context.device_serial, context.app_data_dir,
                             context.recording_key, configured_fallback_key(),
                             pass.cancel_token,     std::string(transport_text(pass.kind)),
                             std::move(*source)};
  // A USB volume is not known to be the connected recorder's: its sessions are its own.
  chunked.recorders_listing = listing_is_the_recorders(context);
  if (chunked.recorders_listing) {
    chunked.recorder_serial = connected_recorder_serial(context.device_manager);
  }
  const std::vector<std::string> directories = **dirs;
  auto outcome = co_await run_chunked_path(std::move(**dirs), chunked);
  if (outcome.legacy_fallthrough) {
    TAVIO_INFO(kOrchestratorTarget,
               "[bulk_download] Chunked LIST_SESS probe indicated legacy firmware — falling "
               "through to legacy LIST_DIRS path in the same pass");
    co_return co_await run_legacy_path(context, pass);
  }
  // An empty recorder was seen whole: the rows of recordings that left it by another road (a
  // stop whose end a kill cut short after its delete) are settled as the whole-file road settles
  // them, or the interrupted session stays listed until the recorder holds a recording again.
  if (directories.empty()) co_await reconcile_orphans(context, pass, DiscoveryResult{});
  // This pass listed no whole files the way a comparison saw them.
  if (context.compared) context.compared->keep_listed(context.user_id, {});
  co_await name_whole_files_left(context, pass, directories);
  result.downloaded = outcome.downloaded;
  result.skipped = outcome.skipped;
  result.failed = outcome.failed;
  result.discovered =
      saturating_sum(saturating_sum(outcome.downloaded, outcome.skipped), outcome.failed);
  // A stop between sessions ends the run with the canceller's reason (a disconnect or a live
  // recording says so), like a stop on the whole-file road.
  if (outcome.reason == "cancelled") {
    result.reason = current_cancel_reason(*context.handle);
  } else {
    result.reason = outcome.reason.value_or(pass.reason);
  }
  co_return result;
}

boost::asio::awaitable<PassResult> run_pass(const BulkRunContext& context) {
  PassResult early;
  auto device_manager = context.device_manager ? context.device_manager() : nullptr;
  if (device_manager) {
    const auto state = device_manager->recording_state();
    if (state != DeviceRecordingState::Idle) {
      TAVIO_INFO(kOrchestratorTarget, "[bulk_download] Device is {} at download start — aborting",
                 recording_state_text(state));
      early.reason = "live_recording_active";
      co_return early;
    }
  }
  auto opened = co_await context.transfer_source->open();
  if (!opened) {
    TAVIO_ERROR(kOrchestratorTarget, "[bulk_download] Failed to create initial transport: {}",
                opened.error().debug());
    early.reason = "device_disconnected";
    co_return early;
  }
  if (device_manager) co_await device_manager->request_for_bulk_download(true);
  auto cache =
      storage::offline_cache_path(context.app_data_dir, context.user_id, rows_serial(context));
  ActiveTransfer pass = ActiveTransfer::for_pass(context, std::move(*opened), context.transfer_kind,
                                                 cache ? *cache : std::filesystem::path{});
  if (auto listener = watch_device_state(context.app, WatcherCells::for_pass(pass))) {
    pass.listener = *listener;
  }
  co_await clean_stale_rows(context);
  if (!pass.offline_cache.empty()) {
    const auto removed =
        co_await remove_left_behind_part_files(*context.sync_state, pass.offline_cache);
    if (removed > 0) {
      TAVIO_INFO(kOrchestratorTarget, "[bulk_download] Removed {} partial download(s) left behind",
                 removed);
    }
  }
  // Copies of audio the service answered before a crash: even a recorder with nothing left on
  // it must not leave them behind.
  co_await drop_stale_copies_of_uploaded("bulk_download", context.sync_state, context.app_data_dir,
                                         context.user_id, context.device_serial);
  // Wi-Fi recorders are always read whole.
  PassResult result;
  if (pass.kind == TransferTransport::Wifi) {
    result = co_await run_legacy_path(context, pass);
  } else {
    result = co_await run_chunked_attempt(context, pass, device_manager);
  }
  if (pass.listener) context.app.unlisten(*pass.listener);
  co_return result;
}

}  // namespace

boost::asio::awaitable<void> BulkDownloadOrchestrator::run(BulkRunContext context) {
  co_await set_running(*context.handle, true);
  auto guards = co_await arm_run_guards(context);
  // Keys of recordings sent since the last run go before this run keeps or reads any.
  if (context.sync_state) co_await release_unneeded_keys(*context.sync_state);
  RunTotals totals;
  constexpr int kMaxPasses = 2;
  for (int pass_index = 0; pass_index < kMaxPasses; ++pass_index) {
    const bool retry_pass = pass_index != 0;
    const PassResult pass = co_await run_pass(context);
    if (pass.end == PassEnd::Early) {
      if (!retry_pass) totals.reason = pass.reason;
      break;
    }
    if (!retry_pass) totals.total_discovered = pass.discovered;
    totals.downloaded = saturating_sum(totals.downloaded, pass.downloaded);
    totals.skipped = saturating_sum(totals.skipped, pass.skipped);
    totals.failed = pass.failed;
    totals.decrypt_failed = pass.decrypt_failed;
    totals.reason = pass.reason;
    // Whole files that failed get one more pass (a name that cannot be synced fails there too);
    // a chunked pass is never repeated.
    if (pass.end == PassEnd::Legacy && !retry_pass && pass.failed > pass.unsyncable &&
        !context.handle->cancel_token.is_cancelled()) {
      TAVIO_INFO(kOrchestratorTarget,
                 "[bulk_download] Pass {} finished with {} failures — auto-retrying once",
                 pass_index, pass.failed);
      emit_event(context.events, kAutoRetryScheduledEvent,
                 to_json(AutoRetryScheduledPayload{pass.failed, pass.decrypt_failed}));
      continue;
    }
    break;
  }
  const bool nothing_counted = totals.total_discovered == 0 && totals.downloaded == 0 &&
                               totals.skipped == 0 && totals.failed == 0;
  if (totals.reason == "complete" && nothing_counted) totals.reason = "no_files";
  // A retry pass that finds the recorder empty (its files deleted meanwhile) ends a run that did
  // find and handle files: that run is complete, not one without files.
  if (totals.reason == "no_files" && !nothing_counted) totals.reason = "complete";
  emit_bulk_download_complete(context.events, totals.total_discovered, totals.downloaded,
                              totals.skipped, totals.failed, totals.decrypt_failed, totals.reason);
  co_await set_running(*context.handle, false);
  guards.reset();
}

}  // namespace tavio::app::quorvelle
