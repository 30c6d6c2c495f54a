/*
 * Drives one recording session over two captures, microphone and system audio, each with its own
 * working file. A start, pause or resume checks state_, moves it before touching the captures and
 * puts it back when they fail. A start notes in generation_ which kind of capture it began, and
 * pause and resume follow that note, talking either to recording handles that answer or to control
 * senders that report delivery. These methods are coroutines that use members after suspending, so
 * the recorder must stay in place until each one finishes.
 */
#include "app/audio/recorder/audio_recorder.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>
#include <utility>

#include "app/audio/recorder/recorder_log.h"
#include "base/log.h"
#include "base/quoted_text.h"
#include "base/uuid.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::app {

namespace {

using audio::FirstGenerationControl;
using audio::RecorderError;
using boost::asio::awaitable;

constexpr auto kSpeakerStartDelay = std::chrono::seconds(1);

std::string working_path(const std::filesystem::path& data_dir, const char* name) {
  return (data_dir / "tmp" / name).string();
}

std::string listening_on(const std::string& speaker, const std::string& microphone) {
  return "Listening on " + speaker + " and " + microphone;
}

}  // namespace

std::string audio_spec_debug(const std::optional<audio::AudioSpec>& spec) {
  if (!spec) return "None";
  return fmt::format("Some(AudioSpec {{ channels: {}, sample_rate: {} }})", spec->channels,
                     spec->sample_rate);
}

AudioRecorder::AudioRecorder(const std::filesystem::path& data_dir, RecorderServices services)
    : services_(std::move(services)),
      recording_uuid_(random_uuid_v4()),
      mic_path_(working_path(data_dir, kMicrophoneWorkingFile)),
      speaker_path_(working_path(data_dir, kSpeakerWorkingFile)) {
  const auto tmp = std::filesystem::path(mic_path_).parent_path();
  // The error_code overloads report through ec instead of throwing, so a folder that can't be made
  // does not stop the construction.
  std::error_code ec;
  if (!std::filesystem::exists(tmp, ec)) {
    std::filesystem::create_directories(tmp, ec);
    if (ec) {
      TAVIO_ERROR(audio::kRecorderLog, "[Recording] Failed to create tmp directory {}: {}",
                  tmp.string(), ec.message());
    }
  }
}

AudioRecorder::~AudioRecorder() = default;

// Positive when the speaker began later: a microphone at 10 s and a speaker at 11 s give 1 s.
// After start_session_without_clearing, which starts the speaker first, the gap is zero or
// negative. Without both instants there is no gap to give.
std::optional<runtime::Duration> AudioRecorder::speaker_start_gap() const {
  if (!start_times_.microphone || !start_times_.speaker) return std::nullopt;
  return *start_times_.speaker - *start_times_.microphone;
}

void AudioRecorder::set_chunk_positions(runtime::Duration mic_offset,
                                        runtime::Duration speaker_offset,
                                        std::optional<runtime::TimePoint> chunk_start) {
  mic_offset_ = mic_offset;
  speaker_offset_ = speaker_offset;
  chunk_start_ = chunk_start;
}

// The lambda holds its own shared_ptr, which keeps the service alive while the request runs on a
// blocking thread. The answer has two layers, the blocking call's outcome and then the request's
// own, and both must succeed before the hold is taken from it. The new hold is obtained before the
// assignment drops an older one, so a renewal leaves no moment without a hold.
awaitable<void> AudioRecorder::take_keep_awake() {
  auto keep_awake = services_.keep_awake;
  if (!keep_awake) co_return;
  // Asking the desktop session may block briefly.
  auto ask = [keep_awake] { return keep_awake->request(); };
  auto* runtime = runtime::Runtime::current();
  auto asked = co_await runtime->spawn_blocking(std::move(ask));
  // A refusal is silent: the recording goes on without the hold.
  if (asked && *asked) keep_awake_ = std::move(**asked);
}

AudioRecorder::Outcome<std::string> AudioRecorder::start_session(
    audio::CaptureEventsPtr events, std::string session_id, std::optional<std::string> input_device,
    std::optional<std::string> output_device, bool use_v2_recorder) {
  if (state_ != RecorderStatus::stopped) {
    co_return std::unexpected(RecorderError(std::string("Recording already started")));
  }
  // Both files are emptied before any member changes, so a failure here returns with state_, the
  // session id and the UUID as they were. When the microphone file is the one that fails, the
  // speaker file is already empty.
  auto speaker_cleared = co_await audio::write_file_with_retry(services_.files, speaker_path_);
  if (!speaker_cleared) co_return std::unexpected(RecorderError(speaker_cleared.error()));
  auto mic_cleared = co_await audio::write_file_with_retry(services_.files, mic_path_);
  if (!mic_cleared) co_return std::unexpected(RecorderError(mic_cleared.error()));

  // From here on a failure has to pass through cleanup_failed_start or
  // abandon_first_generation_start; returning without them would leave state_ at recording and
  // refuse the next start.
  state_ = RecorderStatus::recording;
  session_id_ = std::move(session_id);
  recording_uuid_ = random_uuid_v4();
  // Both tracks begin again at position zero, measured from this instant, which lies before either
  // capture runs.
  chunk_start_ = runtime::now();
  mic_offset_ = runtime::Duration::zero();
  speaker_offset_ = runtime::Duration::zero();
  start_times_ = {};
  generation_ = use_v2_recorder ? CaptureGeneration::second : CaptureGeneration::first;

  const char* log = audio::kRecorderLog;
  TAVIO_INFO(log, "[Recording] ========== SESSION START ==========");
  TAVIO_INFO(log, "[Recording] Session: {}, UUID: {}", session_id_, recording_uuid_);
  TAVIO_INFO(log, "[Recording] Selected devices - microphone: {}, speaker: {}",
             input_device.value_or("default"), output_device.value_or("default"));
  TAVIO_INFO(log, "[Recording] Output paths - mic: {}, speaker: {}", mic_path_, speaker_path_);
  TAVIO_INFO(log, "[Recording] Using V2 recorder: {}", use_v2_recorder ? "true" : "false");

  co_await take_keep_awake();

  auto captures = services_.captures;
  // A separate copy of the sender this start obtained. It lets a failed speaker start stop exactly
  // that microphone capture.
  std::optional<audio::FirstGenerationSender> mic_started_v1;
  if (use_v2_recorder) {
    auto mic = co_await captures->start_microphone_v2(events, mic_path_, input_device);
    if (!mic) {
      TAVIO_ERROR(log, "[Microphone v2] Error while starting recording of microphone: {}",
                  mic.error().message());
      // The error stays in the local `mic` while the cleanup suspends, and is moved out for the
      // caller afterwards.
      co_await cleanup_failed_start();
      co_return std::unexpected(std::move(mic.error()));
    }
    mic_spec_ = mic->spec();
    TAVIO_INFO(log, "[Recording] Microphone spec stored: {}", audio_spec_debug(mic_spec_));
    mic_handle_.reset();
    mic_handle_.emplace(std::move(*mic));
    // The second generation stores the requested name, so a default device leaves it empty; the
    // first generation stores the name its capture reports.
    mic_device_name_ = input_device.value_or("");
  } else {
    auto mic = co_await captures->start_microphone_v1(events, input_device, mic_path_);
    if (!mic) {
      TAVIO_ERROR(log, "Error while starting recording of microphone: {}", mic.error().message());
      // The microphone is the first capture of this start, so there is nothing running to stop
      // yet.
      abandon_first_generation_start(nullptr);
      co_return std::unexpected(std::move(mic.error()));
    }
    mic_sender_ = mic->sender;
    mic_started_v1 = mic->sender;
    mic_device_name_ = std::move(mic->device_name);
  }
  // Stamped after the start call has returned, so the time spent opening the device does not count
  // as recorded audio. The speaker's stamp is taken the same way.
  start_times_.microphone = runtime::now();

  TAVIO_INFO(log, "Safe Start: Waiting 1s before starting speakers...");
  co_await runtime::sleep(kSpeakerStartDelay);

  if (use_v2_recorder) {
    auto speaker = co_await captures->start_speakers_v2(events, speaker_path_, output_device);
    if (!speaker) {
      TAVIO_ERROR(log, "[SpeakersV2] Error while starting recording of speaker: {}",
                  speaker.error().message());
      co_await cleanup_failed_start();
      co_return std::unexpected(std::move(speaker.error()));
    }
    speaker_spec_ = speaker->spec();
    TAVIO_INFO(log, "[Recording] Speaker spec stored: {}", audio_spec_debug(speaker_spec_));
    speaker_handle_.reset();
    speaker_handle_.emplace(std::move(*speaker));
    speaker_device_name_ = output_device.value_or("");
  } else {
    auto speaker = co_await captures->start_speakers_v1(events, output_device, speaker_path_);
    if (!speaker) {
      TAVIO_ERROR(log, "Error while starting recording of speaker: {}", speaker.error().message());
      // The optional was filled in the first-generation branch above, and use_v2_recorder has not
      // changed since, so the dereference has a value.
      abandon_first_generation_start(&*mic_started_v1);
      co_return std::unexpected(std::move(speaker.error()));
    }
    speaker_sender_ = speaker->sender;
    speaker_device_name_ = std::move(speaker->device_name);
  }
  start_times_.speaker = runtime::now();

  TAVIO_INFO(log, "[Recording] ========== SESSION STARTED SUCCESSFULLY ==========");
  TAVIO_INFO(log, "[Recording] Active devices - microphone: '{}', speaker: '{}'", mic_device_name_,
             speaker_device_name_);
  co_return listening_on(speaker_device_name_, mic_device_name_);
}

// Undoes a failed second-generation start, whichever capture failed. The status and the keep-awake
// hold go first, before anything suspends. Stop failures are logged and not returned, because the
// caller reports the error that made the start fail. The session id and the UUID stay.
awaitable<void> AudioRecorder::cleanup_failed_start() {
  state_ = RecorderStatus::stopped;
  keep_awake_.reset();
  // Taking the handle empties the member before the stop is awaited, and the local keeps the
  // capture alive until its stop has answered. After a microphone failure there is no handle, and
  // the step is skipped.
  if (auto mic = take_mic_handle()) {
    auto stopped = co_await mic->stop();
    if (!stopped) {
      TAVIO_WARN(audio::kRecorderLog,
                 "[Recording] Failed to stop microphone during start cleanup: {}",
                 stopped.error().debug());
    }
  }
  if (auto speaker = take_speaker_handle()) {
    auto stopped = co_await speaker->stop();
    if (!stopped) {
      TAVIO_WARN(audio::kRecorderLog, "[Recording] Failed to stop speaker during start cleanup: {}",
                 stopped.error().debug());
    }
  }
  mic_spec_.reset();
  speaker_spec_.reset();
  mic_device_name_.clear();
  speaker_device_name_.clear();
  start_times_ = {};
  generation_.reset();
}

// No coroutine, unlike the second-generation cleanup: a stop message is sent and not waited for.
// `started` is null when the microphone itself failed to start, and points to its sender when the
// speaker failed afterwards.
void AudioRecorder::abandon_first_generation_start(const audio::FirstGenerationSender* started) {
  // A capture this start began would otherwise record on unseen, into a file the next start
  // empties; the recorder could not be started again until a stop.
  if (started != nullptr) (void)started->send(FirstGenerationControl::stop);
  state_ = RecorderStatus::stopped;
  keep_awake_.reset();
  mic_device_name_.clear();
  speaker_device_name_.clear();
  start_times_ = {};
  generation_.reset();
}

// The unnamed flag is ignored, since both captures here are first generation. The UUID, the chunk
// positions and the keep-awake hold are left as they are, so the session goes on from its earlier
// positions.
AudioRecorder::Outcome<std::string> AudioRecorder::start_session_without_clearing(
    audio::CaptureEventsPtr events, std::string session_id, std::optional<std::string> input_device,
    std::optional<std::string> output_device, bool) {
  if (state_ != RecorderStatus::stopped) {
    co_return std::unexpected(RecorderError(std::string("Recording already started")));
  }
  state_ = RecorderStatus::recording;
  session_id_ = std::move(session_id);
  const char* log = audio::kRecorderLog;
  TAVIO_INFO(log, "[Recording] ========== SESSION RESUME ==========");
  TAVIO_INFO(log, "[Recording] Session: {}, UUID: {}", session_id_, recording_uuid_);
  TAVIO_INFO(log, "[Recording] Selected devices - microphone: {}, speaker: {}",
             input_device.value_or("default"), output_device.value_or("default"));

  auto captures = services_.captures;
  auto speaker = co_await captures->start_speakers_v1(events, output_device, speaker_path_);
  if (!speaker) {
    TAVIO_ERROR(log, "Error while starting recording of speaker: {}", speaker.error().message());
    state_ = RecorderStatus::stopped;
    co_return std::unexpected(std::move(speaker.error()));
  }
  // Taken before the microphone starts, so that the time its start needs shows up in the gap
  // between the tracks.
  const auto speaker_started = runtime::now();
  auto mic = co_await captures->start_microphone_v1(events, input_device, mic_path_);
  if (!mic) {
    TAVIO_ERROR(log, "Error while starting recording of microphone: {}", mic.error().message());
    // Same reason as a failed fresh start: no capture is left recording behind a Stopped status.
    (void)speaker->sender.send(FirstGenerationControl::stop);
    state_ = RecorderStatus::stopped;
    co_return std::unexpected(std::move(mic.error()));
  }
  // Senders, names, generation and start times are stored once both captures run. A failure above
  // therefore leaves the previous ones in place, with state_ back at stopped.
  speaker_sender_ = std::move(speaker->sender);
  speaker_device_name_ = std::move(speaker->device_name);
  mic_sender_ = std::move(mic->sender);
  mic_device_name_ = std::move(mic->device_name);
  generation_ = CaptureGeneration::first;
  // The order is microphone, then speaker. With the speaker up at 5.0 s and the microphone at 5.2
  // s, speaker_start_gap gives -0.2 s.
  start_times_ = {runtime::now(), speaker_started};
  co_return listening_on(speaker_device_name_, mic_device_name_);
}

AudioRecorder::Outcome<void> AudioRecorder::pause(bool use_v2_recorder) {
  return switch_captures(true, use_v2_recorder);
}

AudioRecorder::Outcome<void> AudioRecorder::resume(bool use_v2_recorder) {
  return switch_captures(false, use_v2_recorder);
}

// Shared body of pause and resume, which differ in the two states they join: a pause goes from
// recording to paused, a resume the other way. The stopped check comes first so that a recorder
// without a session answers "not started" and not "already paused" or "not paused".
AudioRecorder::Outcome<void> AudioRecorder::switch_captures(bool pause, bool use_v2_recorder) {
  const auto from = pause ? RecorderStatus::recording : RecorderStatus::paused;
  const auto to = pause ? RecorderStatus::paused : RecorderStatus::recording;
  if (state_ == RecorderStatus::stopped) {
    co_return std::unexpected(RecorderError(std::string("Recording not started")));
  }
  if (state_ != from) {
    co_return std::unexpected(
        RecorderError(std::string(pause ? "Recording already paused" : "Recording not paused")));
  }
  // An empty generation_ does not equal `second`, so it would take the first-generation path. A
  // flag that disagrees is logged and has no other effect.
  const bool second = generation_ == CaptureGeneration::second;
  if (second != use_v2_recorder) {
    TAVIO_INFO(audio::kRecorderLog,
               "[Recording] {} asked for the {} generation; the recording runs on the {}",
               pause ? "pause" : "resume", use_v2_recorder ? "second" : "first",
               second ? "second" : "first");
  }
  // Moved ahead of the captures and set back to `from` if they fail: a pause that fails ends in
  // recording again.
  state_ = to;
  std::expected<void, RecorderError> switched;
  if (second) {
    switched = co_await switch_second_generation(pause);
  } else {
    switched = signal_first_generation(pause);
  }
  if (!switched) {
    state_ = from;
    co_return switched;
  }
  TAVIO_INFO(audio::kRecorderLog, "{}", pause ? "Paused" : "resumed");
  co_return switched;
}

namespace {

// Hands back the chosen operation's awaitable without being a coroutine itself, so the caller's
// co_await runs it directly. The handle has to outlive that await.
awaitable<std::expected<void, audio::RecordError>> switch_handle(audio::RecordingHandle& handle,
                                                                 bool pause) {
  return pause ? handle.pause() : handle.play();
}

}  // namespace

// Speaker first, then microphone; a microphone that will not follow puts the speaker back.
AudioRecorder::Outcome<void> AudioRecorder::switch_second_generation(bool pause) {
  // A missing handle is skipped, so with neither present the switch succeeds without doing
  // anything. When the speaker fails, the microphone has not been touched and there is nothing to
  // undo.
  if (speaker_handle_) {
    auto switched = co_await switch_handle(*speaker_handle_, pause);
    if (!switched) co_return std::unexpected(RecorderError(std::move(switched.error())));
  }
  if (mic_handle_) {
    auto switched = co_await switch_handle(*mic_handle_, pause);
    if (!switched) {
      if (speaker_handle_) {
        // The opposite operation: after a failed pause the speaker plays again, after a failed
        // resume it is paused again. If this fails too, it is logged and the microphone's error
        // remains the answer.
        auto undone = co_await switch_handle(*speaker_handle_, !pause);
        if (!undone) {
          TAVIO_WARN(audio::kRecorderLog,
                     "[Recording] Failed to put the speaker back after a failed {}: {}",
                     pause ? "pause" : "resume", undone.error().debug());
        }
      }
      co_return std::unexpected(RecorderError(std::move(switched.error())));
    }
  }
  co_return std::expected<void, RecorderError>{};
}

// Sends to the speaker, then to the microphone. A true from send is taken as success without
// waiting for a confirmation, so no time passes here as it can with the handles. When the
// microphone's send fails, the speaker gets the opposite message, and the outcome of that one is
// ignored.
std::expected<void, RecorderError> AudioRecorder::signal_first_generation(bool pause) {
  const auto message = pause ? FirstGenerationControl::pause : FirstGenerationControl::resume;
  const auto undo = pause ? FirstGenerationControl::resume : FirstGenerationControl::pause;
  // Goes into the error texts, as in "Failed to send Pause message - Speakers".
  const std::string what = pause ? "Pause" : "Resume";
  if (!speaker_sender_.send(message)) {
    return std::unexpected(RecorderError("Failed to send " + what + " message - Speakers"));
  }
  if (!mic_sender_.send(message)) {
    (void)speaker_sender_.send(undo);
    return std::unexpected(RecorderError("Failed to send " + what + " message - Microphone"));
  }
  return {};
}

}  // namespace tavio::app
