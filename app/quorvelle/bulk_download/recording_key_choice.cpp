#include "app/quorvelle/bulk_download/recording_key_choice.h"

#include "app/quorvelle/storage/kept_keys.h"
#include "plugins/quorvelle/protocol/recording_key.h"

namespace tavio::app::quorvelle {

boost::asio::awaitable<std::optional<RecordingKey>> key_for_cached_copy(
    QuorvelleSyncState& state, const storage::SyncTrackingRecord& row,
    std::optional<RecordingKey> current) {
  auto kept = co_await kept_key_secret(state, row.recording_key_id);
  if (!kept) co_return current;
  auto key = tavio::quorvelle::protocol::validate_binding_code(*kept);
  if (!key) co_return current;
  co_return *key;
}

std::optional<std::string> key_to_keep(const std::optional<RecordingKey>& key) {
  if (!key || key == configured_fallback_key()) return std::nullopt;
  return tavio::quorvelle::protocol::key_text(*key);
}

}  // namespace tavio::app::quorvelle
