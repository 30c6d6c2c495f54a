#include "app/quorvelle/bulk_download/retry_failed.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/quorvelle/bulk_download/cached_copy_check.h"
#include "app/quorvelle/bulk_download/recording_key_choice.h"
#include "app/quorvelle/bulk_download/resubmit.h"
#include "app/quorvelle/bulk_download/stale_copies.h"
#include "app/quorvelle/storage/kept_keys.h"
#include "base/log.h"
#include "base/redacted_file_name.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kRetryFailedTarget = "app::quorvelle::commands";
using storage::SyncStatus;

std::string bare_name(const std::string& device_filename) {
  const auto slash = device_filename.rfind('/');
  return slash == std::string::npos ? device_filename : device_filename.substr(slash + 1);
}

// The reason a recording that the resubmission could not send is refused with; none for a
// failure that ends the retry (the engine, the decrypt job, a write of the decrypted copy).
std::optional<std::string> refusal_reason(const BulkSyncError& error) {
  switch (error.kind()) {
    case BulkSyncError::Kind::decryption_failed:
      return std::string(kNotDecryptableWithCurrentKey);
    case BulkSyncError::Kind::file_not_found:
      return std::string(kCachedCopyMissing);
    case BulkSyncError::Kind::transfer:
      if (error.text() == kKeptKeyUnreadable) return error.text();
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

class Refusals {
 public:
  explicit Refusals(EventSink events) : events_(std::move(events)) {}

  void add(const storage::SyncTrackingRecord& row, std::string reason) {
    const auto name = bare_name(row.device_filename);
    TAVIO_WARN(kRetryFailedTarget, "[{}] {} not sent: {}", kRetryFailedLabel,
               redacted_file_name(name), reason);
    refused_.push_back({row.device_directory.value_or(""), name, std::move(reason)});
  }

  // The event once, when any recording was refused; the refused recordings.
  std::vector<RefusedRecording> tell() {
    if (!refused_.empty()) emit_event(events_, kRetryRefusedEvent, retry_refused_payload(refused_));
    return std::move(refused_);
  }

 private:
  EventSink events_;
  std::vector<RefusedRecording> refused_;
};

}  // namespace

nlohmann::ordered_json retry_refused_payload(const std::vector<RefusedRecording>& refused) {
  nlohmann::ordered_json recordings = nlohmann::ordered_json::array();
  for (const auto& r : refused) {
    nlohmann::ordered_json one;
    one["deviceDirectory"] = r.device_directory;
    one["deviceFilename"] = r.device_filename;
    one["reason"] = r.reason;
    recordings.push_back(std::move(one));
  }
  nlohmann::ordered_json out;
  out["refused"] = refused.size();
  out["recordings"] = std::move(recordings);
  return out;
}

boost::asio::awaitable<std::expected<RetryOutcome, BulkSyncError>> resubmit_failed_recordings(
    RetryFailedRequest request) {
  if (!request.engine) {
    co_return std::unexpected(
        BulkSyncError(BulkSyncError::Kind::transfer, "Session engine not running"));
  }
  // Audio the service answered before a crash is never sent again: only its copies go.
  co_await drop_stale_copies_of_uploaded(kRetryFailedLabel, request.state, request.app_data_dir,
                                         request.user_id, std::nullopt);
  co_await release_unneeded_keys(*request.state);
  std::vector<storage::SyncTrackingRecord> rows;
  {
    auto store = co_await request.state->storage.lock();
    for (auto status : {SyncStatus::upload_failed, SyncStatus::downloaded}) {
      auto listed = store->list_by_status(request.user_id, status);
      if (!listed) co_return std::unexpected(BulkSyncError::from_db(listed.error()));
      std::ranges::move(*listed, std::back_inserter(rows));
    }
    // A download whose row was never told how the recorder's delete went was never handed on:
    // the program ended between the two. A listing that lacks the file cannot settle it when it
    // is a USB volume's, so without this its copy would never be sent.
    auto waiting = store->list_by_status(request.user_id, SyncStatus::device_delete_failed);
    if (!waiting) co_return std::unexpected(BulkSyncError::from_db(waiting.error()));
    for (auto& row : *waiting) {
      if (row.error_reason == storage::kRecorderCopyNotYetDeleted) rows.push_back(std::move(row));
    }
  }
  std::ranges::stable_sort(rows, {}, &storage::SyncTrackingRecord::created_at);

  RetryOutcome outcome;
  Refusals refusals(request.events);
  // Each kept key is read once for all the recordings.
  auto kept_keys = std::make_shared<storage::KeptKeyCache>();
  bool key_resolved = !request.key_source;
  for (auto& row : rows) {
    const auto name = bare_name(row.device_filename);
    std::shared_ptr<storage::InFlightClaim> claim =
        storage::InFlightClaim::take(request.state->in_flight, row.key());
    if (!claim) {
      TAVIO_INFO(kRetryFailedTarget,
                 "[{}] {} is still with the session engine \u2014 not submitted again",
                 kRetryFailedLabel, redacted_file_name(name));
      continue;
    }
    if (row.local_encrypted_path && row.local_encrypted_path->empty()) {
      // A chunked session keeps no copy here: the next bulk download resumes it from the
      // recorder, so it is neither sent nor refused.
      TAVIO_INFO(kRetryFailedTarget,
                 "[{}] {} is resumed from the recorder by the next bulk download",
                 kRetryFailedLabel, redacted_file_name(name));
      continue;
    }
    if (!row.local_encrypted_path || !row.device_directory) {
      TAVIO_WARN(kRetryFailedTarget, "[{}] No encrypted path for record {}", kRetryFailedLabel,
                 redacted_file_name(name));
      continue;
    }
    auto files = recording_files(request.app_data_dir, row.user_id, row.device_serial,
                                 *row.device_directory, name);
    if (!files) {
      refusals.tell();
      co_return std::unexpected(files.error());
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(files->cache_path, ec)) {
      TAVIO_WARN(kRetryFailedTarget, "[{}] Encrypted file missing: {}", kRetryFailedLabel,
                 redacted_file_name(files->cache_path.string()));
      refusals.add(row, std::string(kCachedCopyMissing));
      continue;
    }
    // A damaged copy holds up none of the others: its row says why it is not sent. The check
    // reads the copy once; the resubmission reads it only to decrypt it.
    if (auto checked =
            co_await check_cached_copy(*request.state, kRetryFailedLabel, row, files->cache_path);
        !checked) {
      refusals.add(row, checked.error().text());
      continue;
    }
    if (!key_resolved) {
      auto key = co_await request.key_source();
      if (!key) {
        refusals.tell();
        co_return std::unexpected(key.error());
      }
      request.recording_key = *key;
      key_resolved = true;
    }
    CachedRecording recording{.label = std::string(kRetryFailedLabel),
                              .row = row,
                              .device_filename = name,
                              .cache_path = files->cache_path,
                              .temp_path = files->temp_path,
                              .state = request.state,
                              .recorder_may_hold_copy = !row.recorder_copy_known_gone(),
                              .copy_checked = true,
                              .kept_keys = kept_keys};
    auto submitted =
        co_await resubmit_cached_recording(request.engine, request.user_id, request.recording_key,
                                           std::move(recording), claim, std::nullopt);
    if (submitted) {
      ++outcome.queued;
      continue;
    }
    auto reason = refusal_reason(submitted.error());
    if (!reason) {
      refusals.tell();
      co_return std::unexpected(submitted.error());
    }
    if (submitted.error().kind() != BulkSyncError::Kind::file_not_found) {
      // The row tells the UI, and the next retry, why the recording waits.
      auto store = co_await request.state->storage.lock();
      (void)store->update_status(row.key(), SyncStatus::upload_failed, *reason);
    }
    refusals.add(row, std::move(*reason));
  }
  outcome.refused = refusals.tell();
  co_return outcome;
}

}  // namespace tavio::app::quorvelle
