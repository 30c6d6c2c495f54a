// Emptying the two working files between sessions. Refused while a session records: its
// captures hold the files open and would write on behind the emptied header.

#include <string>

#include "app/audio/recorder/audio_recorder.h"

namespace tavio::app {

AudioRecorder::Outcome<void> AudioRecorder::reset_working_files() {
  using audio::RecorderError;
  if (state_ != RecorderStatus::stopped) {
    co_return std::unexpected(RecorderError(std::string("Recording already started")));
  }
  // Speaker first; a failure there leaves the microphone file as it was.
  auto speaker = co_await audio::write_file_with_retry(services_.files, speaker_path_);
  if (!speaker) co_return std::unexpected(RecorderError(std::move(speaker.error())));
  auto mic = co_await audio::write_file_with_retry(services_.files, mic_path_);
  if (!mic) co_return std::unexpected(RecorderError(std::move(mic.error())));
  co_return std::expected<void, RecorderError>{};
}

}  // namespace tavio::app
