// The start of an online session, with the file-name capture and the deferred sync-store row.

// First: the device plugin's headers name `quorvelle::` from inside tavio::app.
#include "app/session/online_session_links.h"
// (separate block: the order above matters)
#include <utility>

#include "app/session/live_sync_row.h"
#include "app/session/online_session_start.h"
#include "app/session/session_audio_dir.h"
#include "app/session/upload_worker.h"
#include "base/folder_name.h"
#include "base/log.h"
#include "base/redacted_file_name.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::app {
namespace {

constexpr const char* kStartLog = "app::session::online_session";

using OnlineResult = std::expected<void, OnlineSessionError>;

boost::asio::awaitable<std::optional<BackupWriter>> open_backup(
    const std::optional<std::filesystem::path>& local_data, const std::string& session_id) {
  if (!is_single_folder_name(session_id)) {
    TAVIO_WARN(kStartLog,
               "online_session: backup writer init failed: the session id is not a plain folder "
               "name");
    co_return std::nullopt;
  }
  // Awaitables are named first throughout: g++ 12 destroys temporaries of a co_await twice.
  auto opening = BackupWriter::open(session_audio_dir(local_data, session_id));
  auto opened = co_await std::move(opening);
  if (!opened) {
    TAVIO_WARN(kStartLog, "online_session: backup writer init failed: {}",
               opened.error().display());
    co_return std::nullopt;
  }
  co_return std::move(*opened);
}

// Step 11: the audio gathered while idle goes out as the first chunk, whatever its size.
void flush_pre_buffer(OnlineSessionState& state) {
  if (state.pre_buffer.empty()) return;
  std::string bytes = std::exchange(state.pre_buffer, {});
  const std::uint64_t duration_ms = std::exchange(state.pre_buffer_ms, 0);
  if (state.backup_writer) state.backup_writer->send_copy(bytes);
  UploadChunk chunk{std::move(bytes), state.next_chunk_index, duration_ms};
  if (state.chunk_tx && state.chunk_tx->try_send(std::move(chunk))) {
    ++state.next_chunk_index;
    return;
  }
  TAVIO_WARN(kStartLog, "online_session: failed to flush pre-buffer to worker");
}

}  // namespace

boost::asio::awaitable<OnlineResult> QuorvelleOnlineSession::start(OnlineSessionLinks links,
                                                                   StartSessionParams params,
                                                                   runtime::LockPlace place) const {
  const std::string device_session_id = params.session_id;
  auto turn = co_await lifecycle->lock(std::move(place));
  // Before anything is settled: a start that cannot run changes nothing.
  auto created = UploadClient::create(params.base_url, params.token, params.session_id,
                                      params.recording_id, links.http);
  if (!created) co_return std::unexpected(created.error());
  std::optional<std::string> running_user;
  bool running = false;
  {
    auto state = co_await inner->lock();
    running = state->is_active;
    running_user = state->user_id;
  }
  if (running) {
    // A UI that lost track of its session starts the next one: the one still running is a
    // consultation of its own and is ended as its stop would end it, never taken over.
    TAVIO_INFO(kStartLog,
               "online_session: a session is still active; settling it before the start");
    auto settling = settle(links, std::move(running_user), false);
    (void)co_await std::move(settling);
  }
  auto state = co_await inner->lock();

  UploadClient client = std::move(*created);
  co_await client.warm_up();

  auto backup = co_await open_backup(links.local_data, params.session_id);

  auto [outcome_tx, outcome_rx] = runtime::mpsc::channel<UploadOutcome>(kUploadResultsCapacity);
  auto worker = spawn_upload_worker(client, std::move(outcome_tx));

  state->session_id = params.session_id;
  state->recording_id = params.recording_id;
  state->base_url = params.base_url;
  state->token = params.token;
  state->upload_client = std::move(client);
  state->backup_writer = std::move(backup);
  state->chunk_tx = std::move(worker.chunk_tx);
  state->worker_handle = std::move(worker.worker_handle);
  state->paused = false;
  state->parked_chunks.clear();
  state->token_requested = false;
  state->is_active = true;
  state->started_at = runtime::now();
  state->next_chunk_index = 1;
  state->bytes_uploaded = 0;
  state->chunks_uploaded = 0;
  state->last_error.reset();
  state->user_id = params.user_id;
  state->frames_lost = 0;
  state->device_losses_at_start = links.device ? links.device->live_audio_losses() : 0;

  // A name from an earlier session does not survive; the recorder's name comes once the device
  // plugin has made this session's recording (below).
  state->device_filename.reset();
  state->row_settled.reset();
  TAVIO_INFO(kStartLog, "online_session: configured for session={} recording={}",
             state->session_id.value_or("?"), state->recording_id.value_or("?"));

  flush_pre_buffer(*state);

  state->result_handler = runtime::Runtime::current()->spawn(
      run_upload_result_handler(links.events, *this, std::move(outcome_rx)));

  if (!links.device) {
    co_return std::unexpected(OnlineSessionError::not_configured("Quorvelle plugin not available"));
  }
  auto starting = links.device->handle().request_start_recording(device_session_id);
  auto started = co_await std::move(starting);
  if (!started) {
    co_return std::unexpected(OnlineSessionError::device_error(
        "Failed to start recording on device: " + started.error().display()));
  }
  // A recording the recorder already made (one the session joined, or a quick answer) is named
  // for this session now; a name published for another session is never this one's.
  if (!state->device_filename) {
    const auto device_state = links.device->snapshot();
    if (device_state.recording_file_name && device_state.session_id == params.session_id) {
      state->device_filename = device_state.recording_file_name;
      TAVIO_INFO(kStartLog, "online_session: recording filename captured at configure: {}",
                 redacted_file_name(*state->device_filename));
    }
  }

  if (params.user_id) {
    // Taken before the read: whatever the recorder reports after it wakes the deferred task.
    auto watcher = links.device->watch_state();
    const auto device_state = watcher.snapshot();
    const auto& name = state->device_filename;
    const auto& serial = device_state.serial_number;
    if (!name || !serial) {
      TAVIO_INFO(kStartLog,
                 "online_session: sync_tracking deferred — filename={}, serial={}, waiting for "
                 "device state",
                 name.has_value(), serial.has_value());
      state->row_settled = std::make_shared<runtime::AsyncMutex<bool>>(false);
      runtime::Runtime::current()->spawn_detached(
          insert_deferred_sync_tracking(links, links.device->recorder_account(), std::move(watcher),
                                        *params.user_id, params.session_id, params.recording_id,
                                        state->row_settled),
          "online_session deferred sync_tracking");
    } else if (links.sync_store) {
      const LiveRowKey key{*params.user_id, *serial, *name};
      auto inserting = insert_live_sync_row(*links.sync_store, key, params.session_id,
                                            params.recording_id, LiveRowWriter::start);
      co_await std::move(inserting);
    }
  }

  TAVIO_INFO(kStartLog, "online_session: session started");
  co_return OnlineResult{};
}

boost::asio::awaitable<void> capture_recording_filename(
    ::tavio::quorvelle::DeviceStateWatcher device_state, QuorvelleOnlineSession session) {
  for (;;) {
    auto changed = co_await device_state.changed();
    if (!changed) {
      TAVIO_DEBUG(kStartLog, "online_session: device state channel closed");
      co_return;
    }
    const auto current = device_state.take_latest();
    const auto& name = current.recording_file_name;
    if (!name) continue;
    auto state = co_await session.inner->lock();
    // Only the recording the device plugin made for this session: a name that comes late for
    // an earlier session's recording is never taken by the next one. A stop under way still
    // takes its own recording's name.
    if (state->takes_audio() && !state->device_filename && state->session_id &&
        current.session_id == state->session_id) {
      state->device_filename = *name;
      TAVIO_INFO(kStartLog, "online_session: recording filename auto-captured: {}",
                 redacted_file_name(*name));
    }
  }
}

boost::asio::awaitable<void> insert_deferred_sync_tracking(
    OnlineSessionLinks links, std::shared_ptr<const ::tavio::quorvelle::RecorderAccount> account,
    ::tavio::quorvelle::DeviceStateWatcher device_state, std::string user_id,
    std::string session_id, std::string recording_id,
    std::shared_ptr<runtime::AsyncMutex<bool>> row_settled) {
  if (!account || !row_settled) co_return;
  // No deadline: a long session whose name comes only after its stop still gets its row. The
  // account says when no name can come any more; whether the session is still active does not
  // matter, since the row is this session's.
  auto naming = account->settled_name(session_id);
  const auto name = co_await std::move(naming);
  auto settled = co_await row_settled->lock();
  if (*settled) {
    TAVIO_DEBUG(kStartLog, "online_session: deferred sync_tracking — settled by the stop");
    co_return;
  }
  if (!name) {
    TAVIO_WARN(kStartLog,
               "online_session: deferred sync_tracking — the recorder gave no name for the "
               "session's recording");
    co_return;
  }
  std::optional<std::string> serial = device_state.snapshot().serial_number;
  while (!serial) {
    auto changed = co_await device_state.changed();
    if (!changed) {
      TAVIO_DEBUG(kStartLog, "online_session: deferred sync_tracking — state channel closed");
      co_return;
    }
    serial = device_state.take_latest().serial_number;
  }
  if (!links.sync_store) co_return;
  const LiveRowKey key{user_id, *serial, *name};
  auto inserting = insert_live_sync_row(*links.sync_store, key, session_id, recording_id,
                                        LiveRowWriter::deferred);
  co_await std::move(inserting);
}

}  // namespace tavio::app
