// The recorder side of the two stop commands. Every capture of the session is stopped, even
// when an earlier one fails: a capture left running would keep writing into a working file
// that the next session start empties. The first failure is the answer.

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "app/audio/recorder/audio_recorder.h"
#include "app/audio/recorder/recorder_log.h"
#include "base/log.h"

namespace tavio::app {

namespace {

using audio::FirstGenerationControl;
using audio::RecorderError;
using boost::asio::awaitable;
using Stopped = std::expected<void, RecorderError>;

// How long a stop waits for a first-generation capture to finalise its file.
constexpr std::chrono::seconds kFirstGenerationFinishLimit{5};

void keep_first(Stopped& first, Stopped next) {
  if (first && !next) first = std::move(next);
}

awaitable<Stopped> stop_handle(std::optional<audio::RecordingHandle> handle) {
  if (!handle) co_return Stopped{};
  auto stopped = co_await handle->stop();
  if (!stopped) co_return std::unexpected(RecorderError(std::move(stopped.error())));
  co_return Stopped{};
}

awaitable<Stopped> stop_second_generation(AudioRecorder& recorder) {
  // Both are taken out first: whatever happens below, no handle stays behind.
  auto speaker = recorder.take_speaker_handle();
  auto mic = recorder.take_mic_handle();
  // Both captures end at one moment, before either writer is waited for: the backup lines the
  // tracks up by their ends, so a microphone that recorded on while the speaker's writer
  // finished (long on a loaded machine) would put the computer's sound that much late.
  if (speaker) speaker->request_stop();
  if (mic) mic->request_stop();
  Stopped first = co_await stop_handle(std::move(speaker));
  if (!first) {
    TAVIO_ERROR(audio::kRecorderLog, "[Recorder] Speaker capture failed to stop: {}",
                first.error().message());
  }
  Stopped mic_stopped = co_await stop_handle(std::move(mic));
  keep_first(first, std::move(mic_stopped));
  co_return first;
}

// A Stop that nobody takes means the capture has already ended, and with it its file.
bool send_stop(const audio::FirstGenerationSender& sender, const char* source) {
  if (sender.send(FirstGenerationControl::stop)) return true;
  TAVIO_WARN(audio::kRecorderLog, "Failed to send Stop message - {} (capture already ended)",
             source);
  return false;
}

awaitable<Stopped> await_finished(const audio::FirstGenerationSender& sender, const char* source) {
  const auto& finished = sender.finished();
  if (!finished) co_return Stopped{};
  const bool done = co_await finished->wait_for(kFirstGenerationFinishLimit);
  if (done) co_return Stopped{};
  co_return std::unexpected(
      RecorderError(std::string(source) + " capture did not finish its file within " +
                    std::to_string(kFirstGenerationFinishLimit.count()) + "s"));
}

awaitable<Stopped> stop_first_generation(AudioRecorder& recorder) {
  const auto speaker = recorder.speaker_sender();
  const auto mic = recorder.mic_sender();
  const bool speaker_told = send_stop(speaker, "Speakers");
  const bool mic_told = send_stop(mic, "Microphone");
  // Both were told before either is awaited, so they finalise side by side.
  Stopped first;
  if (speaker_told) {
    Stopped finished = co_await await_finished(speaker, "Speakers");
    keep_first(first, std::move(finished));
  }
  if (mic_told) {
    Stopped finished = co_await await_finished(mic, "Microphone");
    keep_first(first, std::move(finished));
  }
  co_return first;
}

awaitable<Stopped> stop_session(AudioRecorder& recorder, bool use_v2_recorder) {
  if (recorder.state() == RecorderStatus::stopped) {
    co_return std::unexpected(RecorderError(std::string("Recording not started")));
  }
  recorder.set_state(RecorderStatus::stopped);
  TAVIO_INFO(audio::kRecorderLog, "[Recorder] Stopping - {} {}", recorder.session_id(),
             recorder.recording_uuid());
  // Both stops end the hold: nothing is recorded any more that the machine must stay awake for.
  recorder.release_keep_awake();

  // The captures the session runs are stopped, whichever generation the caller names.
  const bool second = recorder.generation() == CaptureGeneration::second;
  if (second != use_v2_recorder) {
    TAVIO_INFO(audio::kRecorderLog,
               "[Recording] stop asked for the {} generation; the recording runs on the {}",
               use_v2_recorder ? "second" : "first", second ? "second" : "first");
  }
  Stopped first = co_await stop_second_generation(recorder);
  if (recorder.generation() == CaptureGeneration::first) {
    Stopped first_generation = co_await stop_first_generation(recorder);
    keep_first(first, std::move(first_generation));
  }
  co_return first;
}

}  // namespace

AudioRecorder::Outcome<std::string> AudioRecorder::stop(bool use_v2_recorder) {
  auto stopped = co_await stop_session(*this, use_v2_recorder);
  if (!stopped) co_return std::unexpected(std::move(stopped.error()));
  co_return std::string();
}

AudioRecorder::Outcome<void> AudioRecorder::stop_without_backup(bool use_v2_recorder) {
  co_return co_await stop_session(*this, use_v2_recorder);
}

}  // namespace tavio::app
