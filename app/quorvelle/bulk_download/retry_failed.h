#pragma once
// Re-submits, for one user, the recordings that sit in the offline cache with nobody to finish
// them: rows "upload_failed", and rows "downloaded" that no task of this process holds (an
// ended process left them after the recorder's copy was deleted, so no pass finds them again).
// A recording whose task is still queued is passed over, so nothing is submitted twice. The
// retry command of failed device recordings runs this. A recording it cannot send (its copy
// changed on disk, its key cannot be read, it does not decrypt) is refused: its row says why and
// what the user can do, the others are still sent, and one event names every refused recording.
// A chunked session keeps no cached copy: it is left to the next bulk download, which resumes it
// from the recorder.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/quorvelle/bulk_download/events.h"
#include "app/quorvelle/bulk_sync_error.h"
#include "app/quorvelle/decryptor.h"
#include "app/quorvelle/storage/sync_state.h"
#include "app/session_creation_engine/engine_handle.h"

namespace tavio::app::quorvelle {

inline constexpr std::string_view kRetryFailedLabel = "retry_failed";
// {"refused": count, "recordings": [{"deviceDirectory", "deviceFilename", "reason"}, ...]}, sent
// once at the end of a retry that refused any recording.
inline constexpr std::string_view kRetryRefusedEvent = "retry_failed:refused";
// The reason a refused recording's row gets when its copy does not decrypt with the recorder's
// current key (the recorder was forgotten, or bound with another code, since the download, and
// no key was kept for it or its kept entry is gone). A copy that decrypted at download and still
// matches its digest fails only so.
inline constexpr std::string_view kNotDecryptableWithCurrentKey =
    "The recording cannot be decrypted with the recorder's current key: bind the recorder again "
    "with the code it was recorded under, then retry";
inline constexpr std::string_view kCachedCopyMissing = "Encrypted file missing";

// The key the recordings are decrypted with, looked up when the first of them needs it (never
// when none does); its failure ends the retry.
using RetryKeySource = std::function<
    boost::asio::awaitable<std::expected<std::optional<RecordingKey>, BulkSyncError>>()>;

struct RetryFailedRequest {
  std::optional<engine::EngineHandle> engine;  // none: the engine is not running
  std::shared_ptr<QuorvelleSyncState> state;
  std::filesystem::path app_data_dir;
  std::string user_id;
  std::optional<RecordingKey> recording_key;
  // When given, the key comes from here instead of `recording_key`.
  RetryKeySource key_source{};
  EventSink events{};
};

struct RefusedRecording {
  std::string device_directory;
  std::string device_filename;
  std::string reason;
};

struct RetryOutcome {
  std::uint32_t queued = 0;
  std::vector<RefusedRecording> refused;
};

nlohmann::ordered_json retry_refused_payload(const std::vector<RefusedRecording>& refused);

// Oldest row first. Rows without a usable cached copy are passed over with a warning; refused
// recordings are counted in the outcome and named in kRetryRefusedEvent. A refused name, a
// failed decrypt job or a failed submission ends the retry with its error (recordings queued
// before it stay queued). Transfer "Session engine not running" without an engine; Database
// when the store cannot be read.
boost::asio::awaitable<std::expected<RetryOutcome, BulkSyncError>> resubmit_failed_recordings(
    RetryFailedRequest request);

}  // namespace tavio::app::quorvelle
