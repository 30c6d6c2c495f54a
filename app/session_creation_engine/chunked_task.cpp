/*
 * Takes one recorded session, stored as chunk files, through the cloud calls: start a segment
 * recording or reuse one, upload the chunks in order, finish, patch the metadata and ask for the
 * note. A failure up to the finish ends the task with a failed event and outcome; later ones are
 * logged and leave the task a success. Two progress callbacks tell the caller the recording id and
 * each answered chunk, the same facts the input can bring in for a run that continues an earlier
 * one. The run object keeps the input, and the helpers read it from there.
 */
#include "app/session_creation_engine/chunked_task.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>

#include "app/session_creation_engine/note_defaults.h"
#include "app/session_creation_engine/note_trigger.h"
#include "app/session_creation_engine/recording_time.h"
#include "app/session_creation_engine/uploader.h"
#include "base/log.h"
#include "base/redacted_file_name.h"
#include "runtime/runtime.h"

namespace tavio::app::engine {

namespace {

constexpr std::string_view kTarget = "session_engine";

// A null pointer marks a failed read. An empty file gives a pointer to an empty string and so
// counts as read.
struct ChunkRead {
  std::shared_ptr<const std::string> bytes;
  std::string error;  // the operating system's text when the read failed
};

// Blocks while it reads the whole file into memory, so run() calls it through spawn_blocking and
// not on the run time itself.
ChunkRead read_chunk(const std::filesystem::path& path) {
  // Binary mode keeps the audio bytes as they are on platforms that would otherwise translate line
  // ends.
  std::ifstream in(path, std::ios::binary);
  if (!in) return {nullptr, std::error_code(errno, std::generic_category()).message()};
  auto bytes = std::make_shared<std::string>(std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>());
  if (in.bad()) return {nullptr, std::error_code(errno, std::generic_category()).message()};
  return {std::move(bytes), {}};
}

// Holds the state of one task run. The context and the gate are only referenced and must outlive
// run(); the input is owned, because run() changes it and the helpers use it after many
// suspensions.
class ChunkedRun {
 public:
  ChunkedRun(const EngineContext& context, const TokenGate& gate, ChunkedTaskInput input)
      : context_(context), gate_(gate), in_(std::move(input)) {}

  boost::asio::awaitable<TaskOutcome> run();

 private:
  void processing(std::string step) const {
    context_.events.processing({in_.task_id, std::move(step), in_.processed, in_.received});
  }
  // Finishing a recording is not scheduled again by anyone, so no failure promises a retry.
  TaskOutcome fail(std::string step, std::string code, std::string error) const {
    // The event gets a copy of the error, because the outcome below takes the string itself.
    // Swapping the two would send an empty text to the UI.
    context_.events.task_failed(
        {in_.task_id, in_.session_id, std::move(step), error, std::move(code), false});
    return TaskOutcome::failed(in_.task_id, std::move(error), in_.session_id);
  }
  boost::asio::awaitable<void> patch_metadata() const;
  boost::asio::awaitable<void> trigger_note() const;

  const EngineContext& context_;
  const TokenGate& gate_;
  ChunkedTaskInput in_;
  std::string recording_id_;
};

boost::asio::awaitable<TaskOutcome> ChunkedRun::run() {
  processing("chunked_start_segment");
  const net::HttpClient& client = context_.client;
  const std::string& session_id = in_.session_id;
  // A recording that is reused keeps its answered_chunks, since those belong to it. In this case
  // recording_started is not called, as the caller supplied the id.
  if (in_.existing_recording_id) {
    recording_id_ = *in_.existing_recording_id;
    TAVIO_INFO(kTarget,
               "[session_engine] chunked task {} (session {}) reusing existing recording_id={}",
               redacted_file_name(in_.task_id), session_id, recording_id_);
  } else {
    // The request takes its credentials as a parameter, so the gate decides which ones go with an
    // attempt.
    auto start = [&client, &session_id](const EngineCredentials& credentials) {
      return start_segment_transcription(client, credentials, session_id);
    };
    auto started = co_await gate_.call_with_retry("Start segment transcription", start);
    if (!started) {
      // The log line has to come before the return, which moves the error text away.
      TAVIO_WARN(kTarget,
                 "[session_engine] chunked task {} (session {}) failed at "
                 "start_segment_transcription: {}",
                 redacted_file_name(in_.task_id), session_id, started.error());
      co_return fail("chunked_start_segment", "CHUNKED_START_SEGMENT_FAILED",
                     std::move(started.error()));
    }
    recording_id_ = std::move(*started);
    // The new recording holds none of the chunks that another one may have answered.
    in_.answered_chunks.clear();
    // Called before the first chunk goes out, so the caller knows the recording id even if an
    // upload fails later. The callback may be unset.
    if (in_.progress.recording_started) co_await in_.progress.recording_started(recording_id_);
  }

  auto* runtime = runtime::Runtime::current();
  // One chunk at a time, in list order: the next file is not read until the service has answered
  // the one before, so only one chunk is in memory.
  for (const ChunkFile& chunk : in_.chunks) {
    // Checked before the read, so the file of an answered chunk need not exist any more.
    if (in_.answered_chunks.contains(chunk.index)) {
      TAVIO_INFO(kTarget,
                 "[session_engine] chunked task {} (session {}, recording {}) chunk {} was "
                 "answered before — not sent again",
                 redacted_file_name(in_.task_id), session_id, recording_id_, chunk.index);
      continue;
    }
    // The path is copied into the closure, so the blocking work does not refer to the input from
    // another thread.
    auto reading = [path = chunk.path] { return read_chunk(path); };
    auto read = co_await runtime->spawn_blocking(std::move(reading));
    std::string read_error;
    // Two layers can fail: the background job itself, which leaves no result, and the read inside
    // it, which leaves no bytes but an error text.
    if (!read) {
      read_error = "background task failed";
    } else if (!read->bytes) {
      read_error = std::move(read->error);
    }
    if (!read_error.empty()) {
      // The prefix and the system's text form one string, for example "chunk_read_failed_No such
      // file or directory".
      co_return fail("chunked_read", "CHUNKED_READ_FAILED", "chunk_read_failed_" + read_error);
    }
    std::shared_ptr<const std::string> bytes = std::move(read->bytes);
    const std::string& recording_id = recording_id_;
    const std::uint64_t index = chunk.index;
    const float duration = chunk.duration;
    // The bytes sit behind a shared pointer, so a repeated attempt sends the same buffer without
    // reading the file again.
    auto send = [&client, &session_id, &recording_id, index, duration,
                 &bytes](const EngineCredentials& credentials) {
      return upload_chunk(client, credentials, session_id, recording_id, index, duration, bytes);
    };
    auto sent = co_await gate_.call_with_retry(fmt::format("Upload chunk {}", index), send);
    if (!sent) {
      TAVIO_WARN(kTarget,
                 "[session_engine] chunked task {} (session {}, recording {}) failed at chunk {}: "
                 "{}",
                 redacted_file_name(in_.task_id), session_id, recording_id_, index, sent.error());
      co_return fail("chunked_upload", "CHUNKED_UPLOAD_FAILED", std::move(sent.error()));
    }
    // Reported only after the service has answered, so a chunk whose upload failed is not marked
    // and a later run sends it again.
    if (in_.progress.chunk_answered) co_await in_.progress.chunk_answered(index);
  }

  const std::string& recording_id = recording_id_;
  auto finish = [&client, &session_id, &recording_id](const EngineCredentials& credentials) {
    return finish_segment_transcription(client, credentials, session_id, recording_id);
  };
  // Reached only when every chunk in the list was answered, now or in an earlier run. With an
  // empty list it follows the start directly.
  auto finished = co_await gate_.call_with_retry("Finish segment transcription", finish);
  if (!finished) {
    TAVIO_WARN(kTarget,
               "[session_engine] chunked task {} (session {}, recording {}) :finish failed: {}",
               redacted_file_name(in_.task_id), session_id, recording_id_, finished.error());
    co_return fail("chunked_finish", "CHUNKED_FINISH_FAILED", std::move(finished.error()));
  }

  // Neither of these two steps returns a result, so they cannot fail the task: the audio is
  // already complete on the service.
  co_await patch_metadata();
  processing("triggering_note");
  co_await trigger_note();
  // The + 1 counts this task, which in_.processed does not include yet: 2 before becomes 3 here.
  // The event goes out even when the note could not be triggered.
  context_.events.upload_complete({in_.task_id, in_.session_id, in_.processed + 1, in_.received});
  co_return TaskOutcome::succeeded(in_.task_id, in_.session_id);
}

boost::asio::awaitable<void> ChunkedRun::patch_metadata() const {
  const std::uint64_t seconds = total_chunk_seconds(in_.chunks);
  std::optional<std::string> created_time_local;
  if (in_.recording_timestamp) created_time_local = parse_local_timestamp(*in_.recording_timestamp);
  // With neither a duration nor a start time the body would be "{}", so no request is made.
  if (seconds == 0 && !created_time_local) co_return;
  // Uses the current credentials directly and not call_with_retry, so a refused PATCH is logged
  // and not repeated from here.
  const auto credentials = co_await gate_.current_credentials();
  if (!credentials) {
    TAVIO_WARN(kTarget,
               "[session_engine] chunked task {} (session {}) skipped PATCH duration/metadata: "
               "auth unavailable",
               redacted_file_name(in_.task_id), in_.session_id);
    co_return;
  }
  // Zero seconds becomes an absent duration, because session_patch_body would send a 0 that is
  // set. The final false leaves out "transcribe_mode".
  SessionPatch patch{created_time_local,
                     seconds != 0 ? std::optional<std::uint64_t>(seconds) : std::nullopt, false};
  auto patching = patch_session(context_.client, *credentials, in_.session_id, patch);
  auto patched = co_await std::move(patching);
  if (!patched) {
    TAVIO_WARN(kTarget,
               "[session_engine] chunked task {} (session {}) PATCH duration/metadata failed "
               "(non-fatal): {}",
               redacted_file_name(in_.task_id), in_.session_id, patched.error().display());
  }
}

boost::asio::awaitable<void> ChunkedRun::trigger_note() const {
  const NoteDefaults defaults = co_await resolve_note_defaults(context_, gate_);
  // The template is the one default the note cannot do without. Without it no request goes out,
  // and the UI gets a note failure while the upload still counts as complete.
  if (!defaults.template_id) {
    TAVIO_WARN(kTarget,
               "[session_engine] chunked task {} (session {}) no template_id available \u2014 "
               "skipping note generation",
               redacted_file_name(in_.task_id), in_.session_id);
    context_.events.note_failed({in_.task_id, in_.session_id, "No template available"});
    co_return;
  }
  const auto credentials = co_await gate_.current_credentials();
  if (!credentials) {
    TAVIO_WARN(kTarget,
               "[session_engine] chunked task {} (session {}) skipped note generation: auth "
               "unavailable",
               redacted_file_name(in_.task_id), in_.session_id);
    context_.events.note_failed({in_.task_id, in_.session_id, "auth_unavailable"});
    co_return;
  }
  auto triggering =
      trigger_note_generation(context_.client, *credentials, in_.session_id, defaults);
  auto triggered = co_await std::move(triggering);
  if (triggered) {
    TAVIO_INFO(kTarget, "[session_engine] chunked task {} (session {}) note generation triggered",
               redacted_file_name(in_.task_id), in_.session_id);
    context_.events.note_triggered({in_.task_id, in_.session_id});
  } else {
    const std::string error = triggered.error().display();
    TAVIO_WARN(kTarget, "[session_engine] chunked task {} (session {}) note trigger failed: {}",
               redacted_file_name(in_.task_id), in_.session_id, error);
    context_.events.note_failed({in_.task_id, in_.session_id, error});
  }
}

}  // namespace

// Adds up the durations in seconds and rounds to the nearest whole second, halves upward: 10.5 +
// 10.25 = 20.75 gives 21, and 0.25 alone gives 0. A result of 0 means no duration to the PATCH
// step.
std::uint64_t total_chunk_seconds(const std::vector<ChunkFile>& chunks) {
  // Minus zero is the neutral start of a float sum, as adding it changes no value, not even
  // another minus zero. An empty list leaves it as it is, and the next check turns it into 0.
  float total = -0.0F;
  for (const auto& chunk : chunks) total += chunk.duration;
  // NaN needs its own test, because it compares false with everything and would otherwise reach
  // the cast.
  if (std::isnan(total) || total <= 0.0F) return 0;
  const double rounded = std::round(static_cast<double>(total));
  // As a double this constant is 2^64, one more than the largest 64-bit value. Converting such a
  // number or infinity to an integer is undefined, so both are capped here.
  if (rounded >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

boost::asio::awaitable<TaskOutcome> process_chunked_task(const EngineContext& context,
                                                         const TokenGate& gate,
                                                         ChunkedTaskInput input) {
  // The run lives in this coroutine's frame, so the input stays valid across every suspension. The
  // caller must keep the context and the gate alive until the awaitable has finished.
  ChunkedRun run(context, gate, std::move(input));
  co_return co_await run.run();
}

}  // namespace tavio::app::engine
