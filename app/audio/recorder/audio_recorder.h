#pragma once
// The one recorder behind every recording command: its two working WAV files, the captures of
// the running session (first generation: control senders; second: recording handles and their
// stream formats), the chunk positions, the keep-awake hold, and the session start, pause and
// resume. It is not locked itself: RecordingState's mutex serialises every caller.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/audio/record/capture_config.h"
#include "app/audio/record/capture_events.h"
#include "app/audio/record/recording_handle.h"
#include "app/audio/recorder/file_writes.h"
#include "app/audio/recorder/recorder_captures.h"
#include "app/audio/recorder/recorder_error.h"
#include "app/ipc/recorder_status.h"
#include "platform/power/keep_awake.h"
#include "runtime/clock.h"

namespace tavio::app {

enum class CaptureGeneration { first, second };

// When each capture of the session began recording (its start returned with the capture
// running), on the run time's clock.
struct CaptureStartTimes {
  std::optional<runtime::TimePoint> microphone;
  std::optional<runtime::TimePoint> speaker;
};

struct RecorderServices {
  std::shared_ptr<audio::RecorderCaptures> captures;
  std::shared_ptr<platform::power::KeepAwake> keep_awake;
  std::shared_ptr<audio::FileWrites> files = audio::local_file_writes();
};

inline constexpr const char* kMicrophoneWorkingFile = "microphone_recorded.wav";
inline constexpr const char* kSpeakerWorkingFile = "speaker_recorded.wav";

class AudioRecorder {
 public:
  template <typename T>
  using Outcome = boost::asio::awaitable<std::expected<T, audio::RecorderError>>;

  // The working files go to <data_dir>/tmp, which is created when missing (a failure is logged;
  // the next start's truncation reports it).
  AudioRecorder(const std::filesystem::path& data_dir, RecorderServices services);
  AudioRecorder(AudioRecorder&&) noexcept = default;
  AudioRecorder& operator=(AudioRecorder&&) noexcept = default;
  ~AudioRecorder();

  // Empties both working files, keeps the machine awake, starts the microphone and, one second
  // later, the system audio (an output device's loopback, or "__PROCESS__:<pid>"). Absent
  // device names mean the defaults. "Listening on <speaker> and <microphone>".
  Outcome<std::string> start_session(audio::CaptureEventsPtr events, std::string session_id,
                                     std::optional<std::string> input_device,
                                     std::optional<std::string> output_device,
                                     bool use_v2_recorder);
  // Starts first-generation captures again for a stopped session, system audio first, without
  // emptying the files first or renewing the recording's identity.
  Outcome<std::string> start_session_without_clearing(audio::CaptureEventsPtr events,
                                                      std::string session_id,
                                                      std::optional<std::string> input_device,
                                                      std::optional<std::string> output_device,
                                                      bool use_v2_recorder);
  // Both act on the captures this recorder started, whatever generation the caller names, and
  // undo what they did when one capture fails, so the status always matches the captures.
  Outcome<void> pause(bool use_v2_recorder);
  Outcome<void> resume(bool use_v2_recorder);
  // Ends the session (stop/recorder_stop.cpp): Stopped at once, keep-awake released, then every
  // capture of the session told to stop at one moment and awaited, speaker first; the first
  // failure is the answer.
  Outcome<std::string> stop(bool use_v2_recorder);
  Outcome<void> stop_without_backup(bool use_v2_recorder);
  // Empties both working files while Stopped (cleanup/working_files_reset.cpp).
  Outcome<void> reset_working_files();

  RecorderStatus state() const { return state_; }
  const std::string& session_id() const { return session_id_; }
  const std::string& recording_uuid() const { return recording_uuid_; }
  const std::string& mic_path() const { return mic_path_; }
  const std::string& speaker_path() const { return speaker_path_; }
  const std::string& mic_device_name() const { return mic_device_name_; }
  const std::string& speaker_device_name() const { return speaker_device_name_; }
  // The generation of the captures the last successful start began; none before any.
  std::optional<CaptureGeneration> generation() const { return generation_; }

  // Second generation: the running captures and their stream formats.
  audio::RecordingHandle* mic_handle() { return mic_handle_ ? &*mic_handle_ : nullptr; }
  audio::RecordingHandle* speaker_handle() { return speaker_handle_ ? &*speaker_handle_ : nullptr; }
  std::optional<audio::RecordingHandle> take_mic_handle() {
    return std::exchange(mic_handle_, std::nullopt);
  }
  std::optional<audio::RecordingHandle> take_speaker_handle() {
    return std::exchange(speaker_handle_, std::nullopt);
  }
  const std::optional<audio::AudioSpec>& mic_spec() const { return mic_spec_; }
  const std::optional<audio::AudioSpec>& speaker_spec() const { return speaker_spec_; }
  // First generation: the captures' control senders.
  const audio::FirstGenerationSender& mic_sender() const { return mic_sender_; }
  const audio::FirstGenerationSender& speaker_sender() const { return speaker_sender_; }

  // The system audio starts about a second after the microphone: its track lags by this much.
  const CaptureStartTimes& start_times() const { return start_times_; }
  std::optional<runtime::Duration> speaker_start_gap() const;

  // Chunk positions: audio of each track already handed out, and the instant they refer to.
  runtime::Duration mic_offset() const { return mic_offset_; }
  runtime::Duration speaker_offset() const { return speaker_offset_; }
  std::optional<runtime::TimePoint> chunk_start() const { return chunk_start_; }
  void set_chunk_positions(runtime::Duration mic_offset, runtime::Duration speaker_offset,
                           std::optional<runtime::TimePoint> chunk_start);

  void set_state(RecorderStatus state) { state_ = state; }
  bool holds_keep_awake() const { return keep_awake_ != nullptr; }
  void release_keep_awake() { keep_awake_.reset(); }

 private:
  boost::asio::awaitable<void> take_keep_awake();
  boost::asio::awaitable<void> cleanup_failed_start();
  // After a failed first-generation start: stops what this start began and leaves nothing held.
  void abandon_first_generation_start(const audio::FirstGenerationSender* started);
  Outcome<void> switch_captures(bool pause, bool use_v2_recorder);
  Outcome<void> switch_second_generation(bool pause);
  std::expected<void, audio::RecorderError> signal_first_generation(bool pause);

  RecorderServices services_;
  RecorderStatus state_ = RecorderStatus::stopped;
  std::string session_id_;
  std::string recording_uuid_;
  std::string mic_path_;
  std::string speaker_path_;
  std::string mic_device_name_;
  std::string speaker_device_name_;
  std::optional<CaptureGeneration> generation_;
  audio::FirstGenerationSender mic_sender_;
  audio::FirstGenerationSender speaker_sender_;
  std::optional<audio::RecordingHandle> mic_handle_;
  std::optional<audio::RecordingHandle> speaker_handle_;
  std::optional<audio::AudioSpec> mic_spec_;
  std::optional<audio::AudioSpec> speaker_spec_;
  runtime::Duration mic_offset_{};
  runtime::Duration speaker_offset_{};
  std::optional<runtime::TimePoint> chunk_start_;
  CaptureStartTimes start_times_;
  std::unique_ptr<platform::power::KeepAwakeHold> keep_awake_;
};

// AudioSpec { channels: 2, sample_rate: 48000 }, inside Some(…), or None.
std::string audio_spec_debug(const std::optional<audio::AudioSpec>& spec);

}  // namespace tavio::app
