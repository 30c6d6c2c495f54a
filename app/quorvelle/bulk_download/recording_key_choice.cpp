/*
 * Picks the key that decrypts a cached copy and decides which keys are worth storing. The lookup
 * has three outcomes: a failed read is an error, a missing entry gives way to the current key, and
 * found text is validated before use.
 */
#include "app/quorvelle/bulk_download/recording_key_choice.h"

#include "app/quorvelle/storage/kept_keys.h"
#include "base/log.h"
#include "base/redacted_file_name.h"
#include "plugins/quorvelle/protocol/recording_key.h"

namespace tavio::app::quorvelle {

namespace {
constexpr std::string_view kKeyChoiceTarget = "app::quorvelle::bulk_download";
}  // namespace

boost::asio::awaitable<std::expected<std::optional<RecordingKey>, BulkSyncError>>
key_for_cached_copy(QuorvelleSyncState& state, const storage::SyncTrackingRecord& row,
                    std::optional<RecordingKey> current, storage::KeptKeyCache* cache) {
  using Result = std::expected<std::optional<RecordingKey>, BulkSyncError>;
  // Without a key id or a secret store the lookup is skipped, so an unreadable credential store
  // cannot hold up such a recording.
  if (!row.recording_key_id || !state.key_secrets) co_return Result(std::move(current));
  auto kept = co_await kept_key_secret(state, row.recording_key_id, cache);
  if (!kept) {
    co_return std::unexpected(
        BulkSyncError(BulkSyncError::Kind::transfer, std::string(kKeptKeyUnreadable)));
  }
  if (!*kept) {
    TAVIO_WARN(kKeyChoiceTarget,
               "[bulk_download] The key kept for {} is gone from the credential store; trying the "
               "recorder's current key",
               redacted_file_name(row.device_filename));
    co_return Result(std::move(current));
  }
  auto key = tavio::quorvelle::protocol::validate_binding_code(**kept);
  // Kept text that fails validation is treated like a missing entry, but without a log line.
  if (!key) co_return Result(std::move(current));
  co_return Result(*key);
}

std::optional<std::string> key_to_keep(const std::optional<RecordingKey>& key) {
  if (!key || key == configured_fallback_key()) return std::nullopt;
  return tavio::quorvelle::protocol::key_text(*key);
}

}  // namespace tavio::app::quorvelle
