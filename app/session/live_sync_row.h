#pragma once
// The sync-store row of a live recording, keyed by the user, the recorder's serial number and
// the recorder's bare file name (the recorder reports no folder for the recording it makes):
// written when the session starts, marked 'stopping' while a stop drains its uploads, and
// removed, marked device_delete_failed or handed back as 'session_created' once the stop knows
// what became of the recording. Each operation holds the store's lock for its statements and
// their log records only, and logs its outcome instead of returning it.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "app/quorvelle/storage/sync_state.h"

namespace tavio::app {

struct LiveRowKey {
  std::string user_id;
  std::string device_serial;
  std::string device_filename;
};

// The start, the deferred task (the name came after the start), or the stop (the name came only
// within the stop's wait on the recorder).
enum class LiveRowWriter { start, deferred, stop };

// The 'session_created' row, then its recording id.
boost::asio::awaitable<void> insert_live_sync_row(quorvelle::QuorvelleSyncState& store,
                                                  const LiveRowKey& key,
                                                  const std::string& session_id,
                                                  const std::string& recording_id,
                                                  LiveRowWriter writer);

// The session the row names; none when there is no row, or when the store cannot say (logged).
boost::asio::awaitable<std::optional<std::string>> live_row_session(
    quorvelle::QuorvelleSyncState& store, const LiveRowKey& key);

// 'session_created' → 'stopping'; a row in any other state is left alone.
boost::asio::awaitable<void> mark_sync_row_stopping(quorvelle::QuorvelleSyncState& store,
                                                    const LiveRowKey& key);

// The service holds the whole recording and only the recorder's copy is left to go: the row
// says so before the delete is sent (device_delete_failed, its audio answered), so a program
// ended between the delete and the row's removal leaves no interrupted session behind.
boost::asio::awaitable<void> mark_sync_row_answered(quorvelle::QuorvelleSyncState& store,
                                                    const LiveRowKey& key);

// Deleted when the recording is gone from the recorder, else device_delete_failed (the bulk
// sync retries the deletion).
boost::asio::awaitable<void> finalize_sync_row(quorvelle::QuorvelleSyncState& store,
                                               const LiveRowKey& key, bool deleted);

// The recording stays on the recorder: back to 'session_created', where the recovery of live
// recordings finds it.
boost::asio::awaitable<void> return_sync_row_to_session_created(
    quorvelle::QuorvelleSyncState& store, const LiveRowKey& key);

}  // namespace tavio::app
