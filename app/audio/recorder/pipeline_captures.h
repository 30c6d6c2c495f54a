#pragma once
// The recorder's capture starts on the program's audio platform: the first generation straight
// into one WAV file each (MicrophoneV1 / SpeakersV1), the second through the capture pipeline
// (MicrophoneV2 / SpeakersV2).

#include <memory>

#include "app/audio/capture_devices/starts/capture_backend.h"
#include "app/audio/recorder/recorder_captures.h"
#include "app/audio/windows_audio_sessions/audio_session_processes.h"

namespace tavio::app::audio {

class PipelineCaptures final : public RecorderCaptures {
 public:
  // Either may be null (no audio platform): every start then fails with its error.
  PipelineCaptures(std::shared_ptr<CaptureBackend> backend,
                   std::shared_ptr<AudioSessionProcesses> processes);

  Started<FirstGenerationStarted> start_microphone_v1(CaptureEventsPtr events,
                                                      std::optional<std::string> device,
                                                      std::string path) override;
  Started<FirstGenerationStarted> start_speakers_v1(CaptureEventsPtr events,
                                                    std::optional<std::string> device,
                                                    std::string path) override;
  Started<RecordingHandle> start_microphone_v2(CaptureEventsPtr events, std::string path,
                                               std::optional<std::string> device) override;
  Started<RecordingHandle> start_speakers_v2(CaptureEventsPtr events, std::string path,
                                             std::optional<std::string> device) override;

 private:
  std::shared_ptr<CaptureBackend> backend_;
  std::shared_ptr<AudioSessionProcesses> processes_;
};

}  // namespace tavio::app::audio
