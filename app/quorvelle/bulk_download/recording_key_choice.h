#pragma once
// Which key a recording's copy is decrypted with: the key kept for it when its row names one
// (the recorder's binding code at download time, which a forget may since have deleted), else
// the caller's current key.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string_view>

#include "app/quorvelle/bulk_sync_error.h"
#include "app/quorvelle/decryptor.h"
#include "app/quorvelle/storage/sync_state.h"
#include "app/quorvelle/storage/sync_tracking_record.h"

namespace tavio::app::quorvelle {

namespace storage {
class KeptKeyCache;
}

// Why a recording is not sent when the key kept for it cannot be read, and what the user can do.
inline constexpr std::string_view kKeptKeyUnreadable =
    "The recording's key cannot be read from the credential store: unlock or start the keyring, "
    "then retry";

// Why a recording stays on the recorder after its download: its key, which the cached copy needs
// once the recorder is forgotten, could not be kept. It leaves once it is uploaded.
inline constexpr std::string_view kKeyNotKept =
    "The recording's key could not be kept in the credential store: the recording stays on the "
    "recorder until it is uploaded";

// The row's kept key; the current key when the row names none or its entry is gone (logged).
// Transfer kKeptKeyUnreadable when the credential store cannot read the entry: the current key
// is not tried in its place, as it would only fail for a reason nobody is told.
boost::asio::awaitable<std::expected<std::optional<RecordingKey>, BulkSyncError>>
key_for_cached_copy(QuorvelleSyncState& state, const storage::SyncTrackingRecord& row,
                    std::optional<RecordingKey> current, storage::KeptKeyCache* cache = nullptr);

// The key's text for keeping it; none for no key or the fall-back key, which is always at hand.
std::optional<std::string> key_to_keep(const std::optional<RecordingKey>& key);

}  // namespace tavio::app::quorvelle
