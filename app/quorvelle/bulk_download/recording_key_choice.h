#pragma once
// Which key a recording's copy is decrypted with: the key kept for it when its row names one
// (the recorder's binding code at download time, which a forget may since have deleted), else
// the caller's current key.

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "app/quorvelle/decryptor.h"
#include "app/quorvelle/storage/sync_state.h"
#include "app/quorvelle/storage/sync_tracking_record.h"

namespace tavio::app::quorvelle {

boost::asio::awaitable<std::optional<RecordingKey>> key_for_cached_copy(
    QuorvelleSyncState& state, const storage::SyncTrackingRecord& row,
    std::optional<RecordingKey> current);

// The key's text for keeping it; none for no key or the fall-back key, which is always at hand.
std::optional<std::string> key_to_keep(const std::optional<RecordingKey>& key);

}  // namespace tavio::app::quorvelle
