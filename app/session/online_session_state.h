#pragma once
// Managed state of the online (streaming) session of the hardware recorder: one record behind
// one asynchronous lock, shared by the audio relay, the result handler, the token refresh and
// the commands. The handle is never replaced; a stop resets the record in place.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/ipc/online_session_error.h"
#include "app/ipc/online_session_records.h"
#include "app/session/backup_writer.h"
#include "app/session/upload_chunk.h"
#include "app/session/upload_client.h"
#include "runtime/async_mutex.h"
#include "runtime/clock.h"
#include "runtime/join_handle.h"
#include "runtime/mpsc.h"

namespace tavio::app {

struct OnlineSessionLinks;

inline constexpr std::uint64_t kChunkDurationMs = 30000;
inline constexpr std::uint64_t kMaxChunkBytes = 1024000;
inline constexpr std::size_t kPreBufferCapBytes = 10485760;
inline constexpr std::size_t kUploadQueueCapacity = 64;

struct OnlineSessionState {
  std::optional<std::uint64_t> last_frame_ts;
  std::string pre_buffer;  // audio received while idle, for the next start
  std::string chunk_buffer;
  std::uint64_t chunk_duration_ms = kChunkDurationMs;
  std::uint64_t max_chunk_bytes = kMaxChunkBytes;
  std::uint64_t chunk_buffer_ms = 0;
  std::optional<std::string> session_id;
  std::optional<std::string> recording_id;
  std::optional<std::string> base_url;
  std::optional<std::string> token;  // bearer token: never logged
  std::optional<BackupWriter> backup_writer;
  std::optional<UploadClient> upload_client;
  // Every chunk the service refused with 401 since the last token refresh, in chunk order: all
  // of them go out again once a token arrives.
  std::deque<UploadChunk> parked_chunks;
  // The UI has been asked for a token and has not answered yet: one request per refusal episode.
  bool token_requested = false;
  std::optional<std::string> last_error;
  std::optional<std::string> device_filename;
  // True once the session's stop has settled the recording's sync-store row by its name: the
  // deferred row then has nothing left to write. Shared with the deferred row's task; each of
  // the two holds it while it works on the row, so they never write it at once.
  std::shared_ptr<runtime::AsyncMutex<bool>> row_settled;
  std::optional<std::string> user_id;
  std::optional<runtime::TimePoint> started_at;
  std::uint64_t bytes_uploaded = 0;
  std::uint64_t chunks_uploaded = 0;
  std::uint64_t next_chunk_index = 1;
  std::uint64_t pre_buffer_ms = 0;
  std::optional<runtime::mpsc::Sender<UploadChunk>> chunk_tx;
  std::optional<runtime::JoinHandle<void>> worker_handle;
  // The result handler of the configured session: the stop waits for it after the worker, so
  // its totals include every chunk the worker sent.
  std::optional<runtime::JoinHandle<void>> result_handler;
  // Live audio frames the relay never saw (its tap lagged) while the session was active.
  std::uint64_t frames_lost = 0;
  // The device plugin's count of lost live audio packets when the session was configured: what
  // it has counted more at the stop, the recording lost on its way.
  std::uint64_t device_losses_at_start = 0;
  // While set, the relay gathers audio without cutting chunks.
  bool paused = false;
  bool is_active = false;
  bool is_stopping = false;
  // A stop under way still takes the stream's last frames into its session: the recorder sends
  // until it has acted on the stop, and those frames are the end of this consultation.
  bool takes_stream_tail = false;
  // The device plugin's number of the last frame the relay took (or learnt it missed); the stop
  // waits for it to reach the stream's last one. Kept by the reset: it counts for the program.
  std::uint64_t last_frame_sequence = 0;

  // Frames go to the session (chunks and backup), not to the pre-buffer.
  bool takes_audio() const { return is_active || takes_stream_tail; }

  // Back to the values at start-up. Dropping chunk_tx closes the upload queue once it was the
  // last sender; the worker is detached, not cancelled.
  void reset();
  OnlineSessionStatus status() const;
};

// The turn of a call that took a place in the arrivals' line; none for a call that took none.
boost::asio::awaitable<std::optional<runtime::AsyncMutex<>::Guard>> arrival_turn(
    runtime::AsyncMutex<>& arrivals, runtime::LockPlace place);

struct QuorvelleOnlineSession {
  using Lock = runtime::AsyncMutex<OnlineSessionState>;

  std::shared_ptr<Lock> inner = std::make_shared<Lock>();
  // The commands' line, in the order they arrived: a start keeps its place until it has
  // returned, so a get-state or refresh behind it sees it done; a stop gives its place up once
  // it is in the lifecycle's line, so they still answer while it settles. Taken before
  // `lifecycle`.
  std::shared_ptr<runtime::AsyncMutex<>> arrivals = std::make_shared<runtime::AsyncMutex<>>();
  // Starts and stops, one at a time in the order they came: a start behind a stop waits for it
  // to end, and a stop settles exactly the session it took. Taken before `inner`.
  std::shared_ptr<runtime::AsyncMutex<>> lifecycle = std::make_shared<runtime::AsyncMutex<>>();
  // Serialises token refreshes, so that parked chunks go back to the queue in one run each.
  std::shared_ptr<runtime::AsyncMutex<>> refresh_gate = std::make_shared<runtime::AsyncMutex<>>();

  // Configures the session for the service's session and recording, sends the audio gathered
  // while idle as its first chunk, makes the recorder record and records the live recording in
  // the sync store. A session still active is settled first, as its stop would settle it: two
  // consultations never share one session. Http when the upload client cannot be built (nothing
  // changed then); NotConfigured without the device plugin and DeviceError when the recorder
  // refuses, both leaving the session configured and active for a stop to tear down.
  // `place`: the call's place in the lifecycle's line, taken as it arrived.
  boost::asio::awaitable<std::expected<void, OnlineSessionError>> start(
      OnlineSessionLinks links, StartSessionParams params, runtime::LockPlace place = {}) const;

  // Takes the active session, stops the recorder (also without a session), drains and finishes
  // the uploads, uploads the backup and, once the service holds the whole recording, deletes it
  // on the recorder; then resets the state and emits "quorvelle:stream_finished". Fails only
  // with NotConfigured, when no session is configured.
  boost::asio::awaitable<std::expected<OnlineSessionSummary, OnlineSessionError>> stop(
      OnlineSessionLinks links, std::optional<std::string> user_id, bool is_interrupted,
      runtime::LockPlace place = {}) const;

  // The snapshot for the UI; waits for the lock, never fails. `place`: the call's place in the
  // arrivals' line (none: at once).
  boost::asio::awaitable<OnlineSessionStatus> status(runtime::LockPlace place = {}) const;

  // Installs a new bearer token and queues every parked chunk again, in order, waiting for room
  // in the upload queue. Chunking stays paused until they are all queued, so no newer chunk
  // overtakes them. Never fails: a closed queue loses the chunks with a warning and sets
  // last_error "retry send failed". `place`: the call's place in the arrivals' line, kept until
  // the token is in (none: at once).
  boost::asio::awaitable<void> refresh_token(std::string token,
                                             runtime::LockPlace place = {}) const;

  // Queues the parked chunks again with the token in place (after a refusal of an upload that
  // began before the newest token arrived), as the refresh does.
  boost::asio::awaitable<void> resend_parked_chunks() const;

 private:
  // With refresh_gate held.
  boost::asio::awaitable<void> resend_parked() const;
  // The stop, with `lifecycle` held.
  boost::asio::awaitable<std::expected<OnlineSessionSummary, OnlineSessionError>> settle(
      const OnlineSessionLinks& links, std::optional<std::string> user_id,
      bool is_interrupted) const;
};

}  // namespace tavio::app
