#pragma once
// What happens when the session engine has finished a chunked session. After an upload the row
// first records the server session and that the recorder's copy is still to be deleted, so a
// program that ends before the deletion retries only the deletion next time and never uploads
// the session twice; then the session is deleted from the recorder and the row goes (or keeps
// the recorder's refusal for the next run). After a failed upload the session stays on the
// recorder and the row says "upload_failed" with the session the engine already made. The
// local chunks go in every case.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/quorvelle/bulk_download/chunked_path.h"

namespace tavio::app::quorvelle {

inline constexpr std::string_view kInterruptedSessionClearedEvent =
    "quorvelle:interrupted_session_cleared";
// The row's reason between the upload and the recorder's answer to D_SESS.
inline constexpr std::string_view kDeleteSessionPending = "D_SESS pending";

struct ChunkedCompletionContext {
  EventSink events;
  std::shared_ptr<QuorvelleSyncState> sync_state;
  storage::SyncTrackingKey row;
  // The live-recording row whose server session the session reused; none without hybrid attach.
  // Its serial is the one the online session kept it under, which may not be the run's.
  std::optional<storage::SyncTrackingKey> attached_live_row;
  std::filesystem::path chunks_dir;
  ChunkSource source;
  std::string date;
  std::string sess_id;
};

engine::CompletionCallback make_chunked_completion_callback(ChunkedCompletionContext context);

boost::asio::awaitable<void> finish_chunked_upload(ChunkedCompletionContext context,
                                                   engine::TaskOutcome outcome);

}  // namespace tavio::app::quorvelle
