/*
 * Turns one cached recording into a submission: the copy is found, checked against its row,
 * decrypted with the chosen key into the temporary path, and handed over with its claim and
 * completion data. Each step returns its error at once, so nothing is submitted after a failure.
 */
#include "app/quorvelle/bulk_download/resubmit.h"

#include "app/quorvelle/bulk_download/cached_copy_check.h"
#include "app/quorvelle/bulk_download/recording_key_choice.h"
#include "app/utils/timezone.h"

namespace tavio::app::quorvelle {

boost::asio::awaitable<std::expected<void, BulkSyncError>> resubmit_cached_recording(
    std::optional<engine::EngineHandle> engine, std::string user_id,
    std::optional<RecordingKey> key, CachedRecording recording,
    std::shared_ptr<storage::InFlightClaim> claim,
    std::optional<runtime::CancellationToken> cancel) {
  // The error_code overloads turn a failed query into file_not_found instead of an exception; a
  // directory at this path ends the same way.
  std::error_code ec;
  (void)std::filesystem::status(recording.cache_path, ec);
  if (ec || !std::filesystem::is_regular_file(recording.cache_path, ec)) {
    co_return std::unexpected(
        BulkSyncError(BulkSyncError::Kind::file_not_found,
                      "Encrypted file not in offline-cache: " + recording.cache_path.string()));
  }
  // The retry of failed recordings does this check itself and sets the flag, which saves a second
  // full read.
  if (!recording.copy_checked) {
    if (auto checked = co_await check_cached_copy(*recording.state, recording.label, recording.row,
                                                  recording.cache_path);
        !checked) {
      co_return std::unexpected(checked.error());
    }
  }
  auto chosen = co_await key_for_cached_copy(*recording.state, recording.row, std::move(key),
                                             recording.kept_keys.get());
  if (!chosen) co_return std::unexpected(chosen.error());
  // Refers into recording without copying, so recording must stay unmoved until the decryption
  // ends.
  const auto& source = recording.sent_instead ? recording.sent_instead->path : recording.cache_path;
  auto decrypted = co_await decrypt_on_pool(source, recording.temp_path, std::move(*chosen),
                                            recording.device_filename);
  if (!decrypted) co_return std::unexpected(decrypted.error());
  const auto& row = recording.row;
  // Names the cached copy even when another file was decrypted; that file's digest is then added
  // below.
  BulkCompletionContext completion{
      recording.label, row.key(),       recording.device_filename,       recording.cache_path,
      std::nullopt,    recording.state, recording.recorder_may_hold_copy};
  if (recording.sent_instead) completion.sent_copy_digest = recording.sent_instead->digest;
  WholeFileTask task{
      std::move(completion), TempFileGuard(*decrypted),  row.recording_timestamp, detect_timezone(),
      row.session_id,        row.session_id.has_value(), std::move(claim)};
  co_return co_await submit_whole_file(std::move(engine), std::move(user_id), std::move(task),
                                       std::move(cancel));
}

}  // namespace tavio::app::quorvelle
