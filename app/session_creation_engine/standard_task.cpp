/*
 * Takes one session task from the connection warm-up to its outcome. process_standard_task builds
 * a TokenGate for the user the task was queued under, reuses or creates the session, and then
 * picks a road: chunks first, recovery next if a session was handed in, otherwise the upload. A
 * Road carries the context, gate, task, session id and queue counters through the last two, so
 * that both raise events and build outcomes alike. Calls that decide the outcome go through the
 * gate's call_with_retry; PATCHes and the note are tried outside it, and their failures are logged
 * without ending the task.
 */
#include "app/session_creation_engine/standard_task.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/session_creation_engine/chunked_task.h"
#include "app/session_creation_engine/note_defaults.h"
#include "app/session_creation_engine/note_trigger.h"
#include "app/session_creation_engine/recording_duration.h"
#include "app/session_creation_engine/recording_time.h"
#include "app/session_creation_engine/token_gate.h"
#include "app/session_creation_engine/uploader.h"
#include "base/log.h"
#include "base/redacted_file_name.h"

namespace tavio::app::engine {

namespace {

constexpr std::string_view kStandardTaskTarget = "session_engine";
constexpr std::string_view kNoTemplate = "No template available";

// A recording's file name may be a patient's: its lines show only the extension.
std::string loggable_path(const std::filesystem::path& path) {
  // dump() puts the redacted name in quotes and escapes control characters in it.
  return nlohmann::json(redacted_file_name(path.string())).dump();
}

// Holds references to the context, gate and task, so a Road must not outlive the
// process_standard_task call that made it. The road functions are awaited there, which keeps all
// three alive.
struct Road {
  const EngineContext& context;
  const TokenGate& gate;
  SessionTask& task;
  std::string session_id;
  std::uint32_t processed;
  std::uint32_t received;

  void processing(std::string step) const {
    context.events.processing({task.task_id, std::move(step), processed, received});
  }

  // The error is copied into the event first and moved into the outcome afterwards; the other
  // order would send an empty text. The event carries no error code and promises no retry.
  TaskOutcome fail(std::string step, std::string error) const {
    context.events.task_failed(
        {task.task_id, session_id, std::move(step), error, std::nullopt, false});
    return TaskOutcome::failed(task.task_id, std::move(error), session_id);
  }

  // processed counts the tasks done before this one, hence the added 1: with processed 2 and
  // received 4 the event reports 3 of 4.
  TaskOutcome complete() const {
    context.events.upload_complete({task.task_id, session_id, processed + 1, received});
    return TaskOutcome::succeeded(task.task_id, session_id);
  }
};

boost::asio::awaitable<void> warm_up(const EngineContext& context) {
  auto slot = co_await context.credentials->lock();
  if (!slot->credentials) co_return;
  // The slot stays locked until the warm-up has finished.
  const EngineCredentials credentials = *slot->credentials;
  co_await warm_up_connection_pool(context.client, credentials);
}

// Returns nothing on purpose of the flow: whatever happens to the note reaches the UI as an event,
// and the caller goes on to complete the task.
boost::asio::awaitable<void> trigger_note(const Road& road) {
  road.processing("triggering_note");
  const NoteDefaults defaults = co_await resolve_note_defaults(road.context, road.gate);
  // Read after the defaults are resolved, so that the trigger uses the credentials that are
  // current at that point and not ones from before that wait.
  auto credentials = co_await road.gate.current_credentials();
  if (!credentials) co_return;
  // Without a template there is nothing to generate from, so no request goes out and the UI gets
  // note_failed.
  if (!defaults.template_id) {
    TAVIO_WARN(kStandardTaskTarget,
               "[session_engine] No template_id available for session {} \u2014 skipping note "
               "generation",
               road.session_id);
    road.context.events.note_failed({road.task.task_id, road.session_id, std::string(kNoTemplate)});
    co_return;
  }
  auto triggering =
      trigger_note_generation(road.context.client, *credentials, road.session_id, defaults);
  auto triggered = co_await std::move(triggering);
  if (triggered) {
    TAVIO_INFO(kStandardTaskTarget,
               "[session_engine] Note generation completed for session {} \u2014 notifying "
               "frontend to refetch",
               road.session_id);
    road.context.events.note_triggered({road.task.task_id, road.session_id});
  } else {
    const std::string error = triggered.error().display();
    TAVIO_WARN(kStandardTaskTarget, "[session_engine] Note generation trigger failed for {}: {}",
               road.session_id, error);
    road.context.events.note_failed({road.task.task_id, road.session_id, error});
  }
}

boost::asio::awaitable<TaskOutcome> upload_road(const Road& road) {
  const SessionTask& task = road.task;
  std::optional<std::string> created_time_local;
  if (task.recording_timestamp) {
    created_time_local = parse_local_timestamp(*task.recording_timestamp);
    // A local time that does not exist, such as 02:30 on the day the clocks jump from 02:00 to
    // 03:00, cannot be converted. The PATCH then goes out without a creation time, and the task
    // continues.
    if (!created_time_local) {
      TAVIO_WARN(kStandardTaskTarget,
                 "[session_engine] Failed to convert recording_timestamp '{}' to UTC",
                 *task.recording_timestamp);
    }
  }
  // Without credentials the metadata is skipped and the task moves on to the upload.
  const auto metadata_credentials = co_await road.gate.current_credentials();
  if (metadata_credentials) {
    const auto& credentials = metadata_credentials;
    // The fields are the creation time, the duration and the transcribe mode. Here the duration is
    // left out, and true adds "transcribe_mode":"TRANSCRIBE" to the body.
    SessionPatch patch{created_time_local, std::nullopt, true};
    auto patching = patch_session(road.context.client, *credentials, road.session_id, patch);
    auto patched = co_await std::move(patching);
    if (!patched) {
      TAVIO_WARN(kStandardTaskTarget,
                 "[session_engine] PATCH session {} metadata failed (non-fatal): {}",
                 road.session_id, patched.error().display());
    }
  }

  road.processing("uploading");
  const net::HttpClient& client = road.context.client;
  const std::string session_id = road.session_id;
  const std::filesystem::path audio = task.audio_path;
  // call_with_retry may call this more than once, with newer credentials after a 401. It therefore
  // moves nothing out of its captures, and the captured locals live in this coroutine's frame
  // until the last attempt has ended.
  auto upload = [&client, &session_id, &audio, &task](const EngineCredentials& credentials) {
    return upload_audio(client, credentials, session_id, audio, task.upload_name);
  };
  auto uploaded = co_await road.gate.call_with_retry("Upload audio", upload);
  if (!uploaded) {
    TAVIO_WARN(kStandardTaskTarget,
               "[session_engine] Task {} failed at step upload (session {}): {}",
               redacted_file_name(task.task_id), road.session_id, uploaded.error());
    co_return road.fail("upload", std::move(uploaded.error()));
  }
  // Must stay ahead of the note: if the program stops during the note, the submitter already knows
  // that the audio need not be sent again.
  if (task.audio_answered) co_await task.audio_answered(road.session_id);

  co_await trigger_note(road);
  co_return road.complete();
}

// Sends the audio for transcription into a session that exists already, then sets the session's
// duration. Missing times only shrink the request, and no note is triggered on this road.
boost::asio::awaitable<TaskOutcome> recovery_road(const Road& road) {
  const SessionTask& task = road.task;
  road.processing("hardware_transcription");
  // Stays empty if the timestamp is missing or cannot be converted. In Berlin, 2025-01-15T09:30:00
  // becomes 2025-01-15T08:30:00.000Z.
  std::optional<std::string> start_time;
  if (task.recording_timestamp)
    start_time = start_time_form(parse_local_timestamp(*task.recording_timestamp));
  if (!start_time) {
    TAVIO_WARN(
        kStandardTaskTarget,
        "[session_engine] Task {} \u2014 recovery has no start_time (recording_timestamp={}). "
        "start_time and end_time will be omitted.",
        redacted_file_name(task.task_id), debug_text(task.recording_timestamp));
  }
  const std::optional<double> duration = co_await compute_recording_end_time(task.audio_path);
  if (!duration) {
    TAVIO_WARN(kStandardTaskTarget,
               "[session_engine] Task {} \u2014 could not determine audio duration for {}. "
               "end_time will be omitted; backend may retain overlapping live segments.",
               redacted_file_name(task.task_id), loggable_path(task.audio_path));
  }
  // Needs both a start and a duration, so a missing timestamp drops the end time too. A start of
  // 08:30:00 and 60.003 s give 08:31:00.000Z.
  const std::optional<std::string> end_time = compute_end_time(start_time, duration);

  const net::HttpClient& client = road.context.client;
  const std::string session_id = road.session_id;
  const std::filesystem::path audio = task.audio_path;
  // Start, end and audio are fixed before the first attempt, so a repeat sends the same request
  // with other credentials at most.
  auto transcribe = [&](const EngineCredentials& credentials) {
    return hardware_audio_transcription(client, credentials, session_id, audio, start_time,
                                        end_time, task.upload_name);
  };
  auto transcribed = co_await road.gate.call_with_retry("Hardware audio transcription", transcribe);
  if (!transcribed) {
    TAVIO_WARN(kStandardTaskTarget,
               "[session_engine] Task {} failed at hardware_transcription (session {}): {}",
               redacted_file_name(task.task_id), road.session_id, transcribed.error());
    co_return road.fail("hardware_transcription", std::move(transcribed.error()));
  }
  TAVIO_INFO(kStandardTaskTarget,
             "[session_engine] Hardware audio transcription succeeded for task {} (session {}, "
             "recording_id={})",
             redacted_file_name(task.task_id), road.session_id, transcribed->recording_id);
  if (task.audio_answered) co_await task.audio_answered(road.session_id);

  // 0 stands for an unknown duration as well as for one that rounds down, such as 0.39 s; in both
  // cases the session's duration is left alone. 60.003 s gives 60.
  const std::uint64_t seconds = duration ? rounded_seconds(*duration) : 0;
  if (seconds != 0) {
    // Asked for again, because the transcription may have waited for a new token.
    const auto credentials = co_await road.gate.current_credentials();
    if (credentials) {
      SessionPatch patch{std::nullopt, seconds, false};
      auto patching = patch_session(client, *credentials, session_id, patch);
      auto patched = co_await std::move(patching);
      if (!patched) {
        TAVIO_WARN(kStandardTaskTarget,
                   "[session_engine] PATCH duration {}s for session {} failed (non-fatal): {}",
                   seconds, session_id, patched.error().display());
      }
    }
  }
  co_return road.complete();
}

}  // namespace

std::uint64_t rounded_seconds(double seconds) {
  // This comes first because converting a NaN or a negative value of -1 or below to an unsigned
  // integer is undefined.
  if (std::isnan(seconds) || seconds <= 0) return 0;
  const double rounded = std::round(seconds);
  // As a double the literal is 2^64, one more than the largest result. Anything from there on
  // saturates; anything below fits the cast.
  if (rounded >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

boost::asio::awaitable<TaskOutcome> process_standard_task(const EngineContext& context,
                                                          SessionTask& task,
                                                          std::uint32_t processed,
                                                          std::uint32_t received) {
  // Bound to the user generation stored in the task, not to whoever is signed in by now.
  const TokenGate gate(context, task.user_generation);
  co_await warm_up(context);
  // Only logs: the flag stays set, which is why the choice of the recovery road below tests for
  // the session id again.
  if (task.is_recovery && !task.existing_session_id) {
    TAVIO_ERROR(kStandardTaskTarget,
                "[session_engine] Recovery task {} has is_recovery=true but no session_id \u2014 "
                "ignoring recovery flag and routing through standard create-session path",
                redacted_file_name(task.task_id));
  }
  TAVIO_INFO(kStandardTaskTarget,
             "[session_engine] Processing task {} \u2014 recording_timestamp={}, timezone={}, "
             "existing_session={}, is_recovery={}, audio={}",
             redacted_file_name(task.task_id), debug_text(task.recording_timestamp),
             debug_text(task.timezone), debug_text(task.existing_session_id), task.is_recovery,
             loggable_path(task.audio_path));

  std::string session_id;
  if (task.existing_session_id) {
    session_id = *task.existing_session_id;
  } else {
    context.events.processing({task.task_id, "creating_session", processed, received});
    const net::HttpClient& client = context.client;
    const std::optional<std::string> timezone = task.timezone;
    // Captures locals by reference, which stay valid while call_with_retry repeats the call.
    auto create = [&client, &timezone](const EngineCredentials& credentials) {
      return create_session(client, credentials, timezone);
    };
    auto created = co_await gate.call_with_retry("Create session", create);
    if (!created) {
      TAVIO_WARN(kStandardTaskTarget, "[session_engine] Task {} failed at step create_session: {}",
                 redacted_file_name(task.task_id), created.error());
      // No Road exists yet, so the event is built by hand. Its session id is empty, and the error
      // is copied here before it is moved into the outcome.
      context.events.task_failed(
          {task.task_id, std::nullopt, "create_session", created.error(), std::nullopt, false});
      co_return TaskOutcome::failed(task.task_id, std::move(created.error()));
    }
    session_id = std::move(*created);
    context.events.session_created({task.task_id, session_id, task.recording_timestamp});
    // Reported only for a session made just now and only for a chunked task; a reused id came from
    // the submitter. It is awaited before the first chunk request, so the submitter can resume in
    // this session if the task breaks off.
    if (task.chunks && task.chunked_progress.session_created) {
      co_await task.chunked_progress.session_created(session_id);
    }
  }

  // Presence decides, not size: an empty chunk list takes this road too. The test stands before
  // the recovery one, so a task with both chunks and the recovery flag is sent in chunks.
  if (task.chunks) {
    // The input gets its own copies of the task's fields and is then moved into the chunked
    // coroutine.
    ChunkedTaskInput input{task.task_id,
                           session_id,
                           *task.chunks,
                           task.existing_recording_id,
                           task.answered_chunks,
                           task.chunked_progress,
                           task.recording_timestamp,
                           processed,
                           received};
    co_return co_await process_chunked_task(context, gate, std::move(input));
  }
  const Road road{context, gate, task, session_id, processed, received};
  if (task.is_recovery && task.existing_session_id) co_return co_await recovery_road(road);
  co_return co_await upload_road(road);
}

}  // namespace tavio::app::engine
