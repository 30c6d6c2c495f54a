#pragma once
// Re-submits, for one user, the recordings that sit in the offline cache with nobody to finish
// them: rows "upload_failed", and rows "downloaded" that no task of this process holds (an
// ended process left them after the recorder's copy was deleted, so no pass finds them again).
// A recording whose task is still queued is passed over, so nothing is submitted twice. The
// retry command of failed device recordings runs this; it changes no row itself.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/quorvelle/bulk_sync_error.h"
#include "app/quorvelle/decryptor.h"
#include "app/quorvelle/storage/sync_state.h"
#include "app/session_creation_engine/engine_handle.h"

namespace tavio::app::quorvelle {

inline constexpr std::string_view kRetryFailedLabel = "retry_failed";

// The key the recordings are decrypted with, looked up when the first of them needs it (never
// when none does); its failure ends the retry.
using RetryKeySource =
    std::function<boost::asio::awaitable<std::expected<std::optional<RecordingKey>, BulkSyncError>>()>;

struct RetryFailedRequest {
  std::optional<engine::EngineHandle> engine;  // none: the engine is not running
  std::shared_ptr<QuorvelleSyncState> state;
  std::filesystem::path app_data_dir;
  std::string user_id;
  std::optional<RecordingKey> recording_key;
  // When given, the key comes from here instead of `recording_key`.
  RetryKeySource key_source{};
};

// The number of recordings queued, oldest row first. Rows without a usable cached copy are
// passed over with a warning; the first refused name, failed decryption or failed submission
// ends the retry with its error (recordings queued before it stay queued). Transfer "Session
// engine not running" without an engine; Database when the store cannot be read.
boost::asio::awaitable<std::expected<std::uint32_t, BulkSyncError>> resubmit_failed_recordings(
    RetryFailedRequest request);

}  // namespace tavio::app::quorvelle
