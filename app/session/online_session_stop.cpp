// The stop of an online session. Only its checks can fail it; every later step is logged and
// the next one runs. The recording is deleted from the recorder only once the service holds it
// (finish and backup upload both succeeded, and no live audio was lost on its way: none in the
// device plugin, none at the relay's tap, none at the backup) and the recorder confirmed the
// stop; otherwise it stays there and its sync row goes back to 'session_created' for the
// recovery of live recordings.

// First: the device plugin's headers name `quorvelle::` from inside tavio::app.
#include "app/session/online_session_links.h"
// (separate block: the order above matters)
#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/quorvelle/integration_state.h"
#include "app/session/device_recording_cleanup.h"
#include "app/session/live_sync_row.h"
#include "app/session/online_session_links.h"
#include "app/session/online_session_state.h"
#include "app/session/upload_worker.h"
#include "base/log.h"
#include "base/redacted_file_name.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::app {
namespace {

constexpr const char* kStopLog = "app::session::online_session";
constexpr auto kDrainPoll = std::chrono::milliseconds(50);
constexpr auto kRelayPoll = std::chrono::milliseconds(10);
constexpr auto kStateQueryRoom = std::chrono::seconds(5);

namespace qv = ::tavio::quorvelle;

long long whole_seconds(runtime::Duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

struct DeviceStop {
  // The recorder confirmed the stop.
  bool confirmed = false;
  // The session the device plugin stopped the recording of, and the recorder's name of it.
  std::optional<std::string> session_id;
  std::optional<std::string> file_name;
  // Its live audio that came with no stream open (the recorder did not stop when it said so).
  std::uint64_t lost_without_stream = 0;
};

// Step 1.
boost::asio::awaitable<DeviceStop> stop_device_recording(const OnlineSessionLinks& links) {
  if (!links.device) co_return DeviceStop{};
  // The recorder's report of its stop is awaited within the same wait: the stream's end is in.
  auto make = [&links](qv::Reply<qv::command::StoppedRecording> reply) -> qv::DeviceManagerCommand {
    return qv::command::StopRecording{std::move(reply), links.settings.stop_recording_wait};
  };
  // Awaitables are named first throughout: g++ 12 destroys temporaries of a co_await twice.
  auto request = links.device->handle().request_untimed<qv::command::StoppedRecording>(make);
  // Room for the state query the device plugin makes after a stop the recorder did not report.
  auto bounded =
      runtime::timeout(links.settings.stop_recording_wait + kStateQueryRoom, std::move(request));
  auto stopped = co_await std::move(bounded);
  if (!stopped) {
    TAVIO_WARN(kStopLog,
               "online_session: device stop_recording gave up after {} s (continuing; the "
               "recording stays on the device)",
               whole_seconds(links.settings.stop_recording_wait));
    co_return DeviceStop{};
  }
  if (!*stopped) {
    TAVIO_WARN(kStopLog, "online_session: device stop_recording failed (continuing): {}",
               stopped->error().display());
    co_return DeviceStop{};
  }
  DeviceStop out{(*stopped)->confirmed, std::move((*stopped)->session_id),
                 std::move((*stopped)->file_name), (*stopped)->lost_without_stream};
  if (out.confirmed) {
    TAVIO_INFO(kStopLog, "online_session: device stop_recording OK");
  } else {
    TAVIO_WARN(kStopLog,
               "online_session: the recorder did not confirm the stop (continuing; the recording "
               "stays on the device)");
  }
  co_return out;
}

// Waits for a task to end, at most `bound`; a task still running then is stopped first.
// True when it ended on its own.
boost::asio::awaitable<bool> drain_task(runtime::JoinHandle<void>& task, runtime::Duration bound,
                                        const char* what) {
  const auto deadline = runtime::saturating_add(runtime::now(), bound);
  while (!task.is_finished() && runtime::now() < deadline) co_await runtime::sleep(kDrainPoll);
  bool drained = task.is_finished();
  if (!drained) {
    TAVIO_WARN(kStopLog, "online_session: {} did not finish within {} s; stopping it", what,
               whole_seconds(bound));
    task.abort();
  }
  auto joined = co_await task.join();
  if (!joined && joined.error().kind == runtime::JoinError::Kind::failed) {
    TAVIO_WARN(kStopLog, "online_session: {} join error: {}", what, joined.error().message);
    drained = false;
  }
  co_return drained;
}

struct StopSnapshot {
  UploadClient client;
  std::string session_id;
  std::string recording_id;
  std::optional<UploadChunk> final_chunk;
  std::optional<runtime::JoinHandle<void>> worker;
  std::optional<runtime::JoinHandle<void>> result_handler;
  std::optional<BackupWriter> backup;
  std::optional<runtime::TimePoint> started_at;
  std::optional<std::string> device_filename;
  std::shared_ptr<runtime::AsyncMutex<bool>> row_settled;
  // Live audio packets lost before the relay placed them (the device plugin's and the tap's).
  std::uint64_t audio_lost = 0;
};

// The checks, under the lock: what keeps the stop from having a session to settle.
std::optional<OnlineSessionError> refusal(const OnlineSessionState& state) {
  if (!state.is_active) return OnlineSessionError::not_configured("no active upload session");
  if (!state.session_id) return OnlineSessionError::not_configured("no session_id");
  if (!state.recording_id) return OnlineSessionError::not_configured("no recording_id");
  if (!state.upload_client) return OnlineSessionError::not_configured("no upload client");
  return std::nullopt;
}

// Under the lock, once the recorder has stopped: the session is closed to new audio and the stop
// owns what is left of it. `device_losses`: the device plugin's count now.
StopSnapshot take_snapshot(OnlineSessionState& state, std::uint64_t device_losses) {
  state.chunk_tx.reset();
  // A chunk refused with 401 that still waits for a token is not sent any more.
  state.parked_chunks.clear();
  state.paused = false;
  state.token_requested = false;
  state.takes_stream_tail = false;
  StopSnapshot snapshot{.client = *state.upload_client,
                        .session_id = *state.session_id,
                        .recording_id = *state.recording_id,
                        .final_chunk = std::nullopt,
                        .worker = std::exchange(state.worker_handle, std::nullopt),
                        .result_handler = std::exchange(state.result_handler, std::nullopt),
                        .backup = std::exchange(state.backup_writer, std::nullopt),
                        .started_at = state.started_at,
                        .device_filename = state.device_filename,
                        .row_settled = state.row_settled,
                        .audio_lost = state.frames_lost};
  // The plugin's count only grows: what it counted since the start, this recording lost.
  if (device_losses > state.device_losses_at_start)
    snapshot.audio_lost += device_losses - state.device_losses_at_start;
  if (!state.chunk_buffer.empty()) {
    snapshot.final_chunk =
        UploadChunk{std::exchange(state.chunk_buffer, {}), state.next_chunk_index,
                    std::exchange(state.chunk_buffer_ms, 0)};
  }
  return snapshot;
}

// The stream processor has forwarded the stream's last frame: waits, until `deadline`, for the
// relay to have placed it. The frames it has not placed by then are counted as lost.
boost::asio::awaitable<std::uint64_t> frames_behind_the_relay(const QuorvelleOnlineSession& session,
                                                              std::uint64_t last_sequence,
                                                              runtime::TimePoint deadline) {
  for (;;) {
    std::uint64_t placed = 0;
    {
      auto state = co_await session.inner->lock();
      placed = state->last_frame_sequence;
    }
    if (placed >= last_sequence) co_return 0;
    if (runtime::now() >= deadline) co_return last_sequence - placed;
    co_await runtime::sleep(kRelayPoll);
  }
}

struct BackupOutcome {
  bool uploaded = false;
  // The file held every copy of the recording's audio.
  bool complete = false;
};

// The backup file's removal on the blocking pool, given up at `deadline` (a stalled disk): an
// error text, or none once it is gone.
boost::asio::awaitable<std::optional<std::string>> remove_backup_file(std::filesystem::path path,
                                                                      runtime::TimePoint deadline) {
  auto remove = [path = std::move(path)]() -> std::optional<std::string> {
    std::error_code ec;
    if (std::filesystem::remove(path, ec)) return std::nullopt;
    return ec ? ec.message() : std::string("no such file");
  };
  auto* runtime = runtime::Runtime::current();
  if (runtime == nullptr) co_return remove();
  auto removing = runtime::timeout_at(deadline, runtime->spawn_blocking(std::move(remove)));
  auto removed = co_await std::move(removing);
  if (!removed) co_return std::string("timed out");
  if (!*removed) co_return removed->error().message;
  co_return std::move(**removed);
}

// Step 8. An incomplete backup is still uploaded (the service keeps what there is), but the
// recorder's copy is then the only whole one. The close, the file's read and its removal share
// `bound`: a disk that stalls leaves the backup incomplete instead of holding the stop.
boost::asio::awaitable<BackupOutcome> close_and_upload_backup(const UploadClient& client,
                                                              std::optional<BackupWriter> backup,
                                                              runtime::Duration bound) {
  if (!backup) co_return BackupOutcome{};
  const auto deadline = runtime::saturating_add(runtime::now(), bound);
  const std::filesystem::path path = backup->path();
  const std::string path_text = path.string();
  const std::uint64_t lost = backup->lost_copies();
  auto closing = std::move(*backup).close(deadline);
  auto closed = co_await std::move(closing);
  if (!closed)
    TAVIO_WARN(kStopLog, "online_session: backup close failed: {}", closed.error().display());
  if (lost > 0) TAVIO_WARN(kStopLog, "online_session: backup misses {} audio block(s)", lost);
  const bool complete = closed.has_value() && lost == 0;
  auto uploading = client.upload_backup(path_text, deadline);
  auto uploaded = co_await std::move(uploading);
  if (!uploaded) {
    TAVIO_WARN(kStopLog, "online_session: backup upload failed: {}",
               without_body(uploaded.error().display()));
    co_return BackupOutcome{false, complete};
  }
  auto removing = remove_backup_file(path, deadline);
  if (auto failed = co_await std::move(removing)) {
    TAVIO_WARN(kStopLog, "online_session: backup cleanup failed: {}", *failed);
  } else {
    TAVIO_INFO(kStopLog, "online_session: backup cleanup OK: {}", path_text);
  }
  co_return BackupOutcome{true, complete};
}

// The sync-store row the stop settles: its key (none when this stop settles no row), and
// whether the recorder's file belongs to another session's row (kept for its recovery).
struct StopRow {
  std::optional<LiveRowKey> key;
  bool foreign = false;
};

// The row's part of the stop, before the uploads drain: only a stop that was not interrupted
// settles the row. The start may have had no name to write it with: the stop writes it, so that
// a recording kept on the recorder is recovered into this session.
boost::asio::awaitable<StopRow> settle_row(const OnlineSessionLinks& links,
                                           const std::optional<std::string>& user_id,
                                           bool is_interrupted, const StopSnapshot& snap) {
  StopRow row;
  if (!is_interrupted && user_id && links.sync_store && snap.device_filename && links.device) {
    if (auto serial = links.device->snapshot().serial_number) {
      row.key = LiveRowKey{*user_id, *serial, *snap.device_filename};
    }
  }
  if (!row.key) co_return row;
  // The stop settles the row itself: the deferred row has nothing more to write, and waits
  // until this is done.
  std::optional<runtime::AsyncMutex<bool>::Guard> settled;
  if (snap.row_settled) {
    settled = co_await snap.row_settled->lock();
    **settled = true;
  }
  auto looking = live_row_session(*links.sync_store, *row.key);
  const auto row_session = co_await std::move(looking);
  if (!row_session) {
    auto inserting = insert_live_sync_row(*links.sync_store, *row.key, snap.session_id,
                                          snap.recording_id, LiveRowWriter::stop);
    co_await std::move(inserting);
  } else if (*row_session != snap.session_id) {
    TAVIO_WARN(kStopLog,
               "online_session: the sync_tracking row of {} names another session; this stop "
               "leaves it and the recording alone",
               redacted_file_name(*snap.device_filename));
    co_return StopRow{std::nullopt, true};
  }
  co_await mark_sync_row_stopping(*links.sync_store, *row.key);
  co_return row;
}

// What the service and the recorder confirmed of the recording by the time of the decision.
struct CopyVerdict {
  bool finished = false;
  BackupOutcome backup;
  bool device_stopped = false;
  std::uint64_t audio_lost = 0;
};

// The recorder's copy: deleted only once the service holds the whole recording and the recorder
// confirmed the stop; otherwise kept, its row back to 'session_created' for the recovery.
boost::asio::awaitable<void> settle_recorder_copy(const OnlineSessionLinks& links,
                                                  const StopSnapshot& snap, const StopRow& row,
                                                  const CopyVerdict& verdict, bool is_interrupted) {
  if (!snap.device_filename) co_return;
  const auto& name = *snap.device_filename;
  const bool backed_up =
      verdict.backup.uploaded && verdict.backup.complete && verdict.audio_lost == 0;
  if (is_interrupted) {
    TAVIO_INFO(kStopLog,
               "online_session: skipping device file + sync_tracking deletion (interrupted, BLE "
               "disconnected): {}",
               redacted_file_name(name));
  } else if (verdict.finished && backed_up && (verdict.device_stopped || !links.device) &&
             !row.foreign) {
    if (row.key) co_await mark_sync_row_answered(*links.sync_store, *row.key);
    auto deleting = delete_device_recording(links.device, name, links.settings.device_delete_wait);
    const bool deleted = co_await std::move(deleting);
    if (row.key) co_await finalize_sync_row(*links.sync_store, *row.key, deleted);
  } else {
    TAVIO_INFO(kStopLog,
               "online_session: keeping {} on the device (finish {}, backup upload {}, backup "
               "{}, device stop {}, live audio lost {})",
               redacted_file_name(name), verdict.finished ? "ok" : "failed", verdict.backup.uploaded ? "ok" : "failed",
               verdict.backup.complete ? "complete" : "incomplete",
               verdict.device_stopped ? "ok" : "failed", verdict.audio_lost);
    if (row.key) co_await return_sync_row_to_session_created(*links.sync_store, *row.key);
  }
}

// Live audio of `session`'s recording that the link's account counted lost after the stop had
// returned with `counted` of it (the recorder streamed on after an unconfirmed stop).
std::uint64_t losses_since_the_stop(const ::tavio::quorvelle::RecorderAccount* account,
                                    const std::string& session, std::uint64_t counted) {
  if (account == nullptr) return 0;
  const std::uint64_t now = account->lost_for(session);
  return now > counted ? now - counted : 0;
}

}  // namespace

boost::asio::awaitable<std::expected<OnlineSessionSummary, OnlineSessionError>>
QuorvelleOnlineSession::stop(OnlineSessionLinks links, std::optional<std::string> user_id,
                             bool is_interrupted, runtime::LockPlace place) const {
  auto turn = co_await lifecycle->lock(std::move(place));
  auto settling = settle(links, std::move(user_id), is_interrupted);
  co_return co_await std::move(settling);
}

boost::asio::awaitable<std::expected<OnlineSessionSummary, OnlineSessionError>>
QuorvelleOnlineSession::settle(const OnlineSessionLinks& links, std::optional<std::string> user_id,
                               bool is_interrupted) const {
  // The session is taken before the recorder hears the stop, so nothing that comes after this
  // stop can be settled by it; the frames the recorder sends until it has stopped still are its.
  std::optional<OnlineSessionError> refused;
  {
    auto state = co_await inner->lock();
    refused = refusal(*state);
    if (!refused) {
      state->is_active = false;
      state->is_stopping = true;
      state->takes_stream_tail = true;
    }
  }
  const auto recorder_deadline =
      runtime::saturating_add(runtime::now(), links.settings.stop_recording_wait);
  // The link's account, taken before the stop: it counts what the recorder still streams after.
  const auto account = links.device ? links.device->recorder_account() : nullptr;
  // Without a session too: the recorder stops whatever the session's state.
  auto stopping = stop_device_recording(links);
  const DeviceStop device = co_await std::move(stopping);
  if (refused) co_return std::unexpected(*refused);

  std::uint64_t tail_lost = 0;
  if (links.device) {
    auto catching_up =
        frames_behind_the_relay(*this, links.device->live_frames_forwarded(), recorder_deadline);
    tail_lost = co_await std::move(catching_up);
    if (tail_lost > 0) {
      TAVIO_WARN(kStopLog,
                 "online_session: {} frame(s) of the stream's end did not reach the "
                 "session in time",
                 tail_lost);
    }
  }
  std::optional<StopSnapshot> taken;
  {
    auto state = co_await inner->lock();
    // The recorder has stopped and the stream with it: every loss of this recording is counted.
    taken = take_snapshot(*state, links.device ? links.device->live_audio_losses() : 0);
  }
  StopSnapshot snap = std::move(*taken);
  snap.audio_lost += tail_lost;
  // A confirmed end of another session's recording says nothing of this one's.
  const bool device_stopped = device.confirmed && device.session_id == snap.session_id;
  const std::uint64_t counted_at_stop =
      device.session_id == snap.session_id ? device.lost_without_stream : 0;
  snap.audio_lost += counted_at_stop;
  // The recorder may name its recording only after the stop was sent (its start's answer is
  // late): the device plugin learnt the name within its wait, in the link's order. A name of
  // another session's recording is that session's, never this one's to delete.
  if (!snap.device_filename && device.file_name && device.session_id == snap.session_id) {
    snap.device_filename = device.file_name;
    TAVIO_INFO(kStopLog, "online_session: recording filename learnt at the stop: {}",
               redacted_file_name(*snap.device_filename));
  }
  if (snap.audio_lost > 0) {
    TAVIO_WARN(kStopLog, "online_session: the live audio lost {} packet(s) on its way",
               snap.audio_lost);
  }

  auto settling_row = settle_row(links, user_id, is_interrupted, snap);
  const StopRow row = co_await std::move(settling_row);

  if (snap.worker) {
    // The worker is stopped before the drain gives up, so it cannot send anything after the
    // finish call.
    if (co_await drain_task(*snap.worker, links.settings.drain_wait, "upload worker")) {
      TAVIO_INFO(kStopLog, "online_session: upload worker drained successfully");
    }
  }
  // Its only sender was the worker's: the handler ends once it has counted the last outcome.
  if (snap.result_handler) {
    (void)co_await drain_task(*snap.result_handler, links.settings.drain_wait, "result handler");
  }

  std::uint64_t final_bytes = 0;
  std::uint64_t final_chunks = 0;
  if (snap.final_chunk) {
    const auto size = snap.final_chunk->data.size();
    auto uploading =
        snap.client.upload_chunk(std::move(snap.final_chunk->data), snap.final_chunk->index,
                                 chunk_duration_secs(snap.final_chunk->duration_ms));
    auto uploaded = co_await std::move(uploading);
    if (uploaded) {
      final_bytes = size;
      final_chunks = 1;
    } else {
      TAVIO_WARN(kStopLog, "online_session: final chunk upload failed: {}",
                 without_body(uploaded.error().display()));
    }
  }

  auto finished = co_await snap.client.finish();
  if (!finished) {
    TAVIO_WARN(kStopLog, "online_session: finish call failed: {}",
               without_body(finished.error().display()));
  }
  auto backing_up =
      close_and_upload_backup(snap.client, std::move(snap.backup), links.settings.backup_wait);
  CopyVerdict verdict{.finished = finished.has_value(),
                      .backup = co_await std::move(backing_up),
                      .device_stopped = device_stopped,
                      .audio_lost = snap.audio_lost};
  if (const auto late = losses_since_the_stop(account.get(), snap.session_id, counted_at_stop)) {
    TAVIO_WARN(kStopLog,
               "online_session: {} live audio packet(s) came after the stop with no stream open",
               late);
    verdict.audio_lost += late;
  }
  auto settling_copy = settle_recorder_copy(links, snap, row, verdict, is_interrupted);
  co_await std::move(settling_copy);

  std::uint64_t duration_ms = 0;
  if (snap.started_at) {
    duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(runtime::now() - *snap.started_at)
            .count());
  }
  OnlineSessionSummary summary;
  {
    auto state = co_await inner->lock();
    // The state's counts include the chunks the worker sent during the drain.
    summary = {state->bytes_uploaded + final_bytes, state->chunks_uploaded + final_chunks,
               duration_ms};
    state->reset();
  }

  links.events.stream_finished({snap.session_id, snap.recording_id, summary.total_bytes,
                                summary.total_chunks, summary.duration_ms});
  TAVIO_INFO(kStopLog, "online_session: stopped session={} bytes={} chunks={} duration={}ms",
             snap.session_id, summary.total_bytes, summary.total_chunks, summary.duration_ms);

  if (is_interrupted && links.auto_session) {
    {
      auto auto_state = co_await links.auto_session->state.lock();
      auto_state->pending_session = snap.session_id;
    }
    TAVIO_INFO(kStopLog,
               "online_session: re-populated auto_session pending_session for BLE reconnect guard "
               "(session={})",
               snap.session_id);
  }
  co_return summary;
}

}  // namespace tavio::app
