#include "app/lib/recorder_parts.h"

#include "app/utils/filesys.h"
#include "platform/power/keep_awake.h"

namespace tavio::app {

namespace {

using audio::RecorderError;

// Until the capture starts are wired, every start reports that it cannot record.
class NoCaptures final : public audio::RecorderCaptures {
 public:
  Started<audio::FirstGenerationStarted> start_microphone_v1(audio::CaptureEventsPtr,
                                                             std::optional<std::string>,
                                                             std::string) override {
    co_return std::unexpected(unavailable());
  }
  Started<audio::FirstGenerationStarted> start_speakers_v1(audio::CaptureEventsPtr,
                                                           std::optional<std::string>,
                                                           std::string) override {
    co_return std::unexpected(unavailable());
  }
  Started<audio::RecordingHandle> start_microphone_v2(audio::CaptureEventsPtr, std::string,
                                                      std::optional<std::string>) override {
    co_return std::unexpected(unavailable());
  }
  Started<audio::RecordingHandle> start_speakers_v2(audio::CaptureEventsPtr, std::string,
                                                    std::optional<std::string>) override {
    co_return std::unexpected(unavailable());
  }

 private:
  static RecorderError unavailable() {
    return RecorderError(std::string("Audio capture is not available in this build"));
  }
};

}  // namespace

std::shared_ptr<RecordingState> make_recording_state(const platform::audio::AudioPlatform&) {
  RecorderServices services{std::make_shared<NoCaptures>(), platform::power::make_keep_awake(),
                            audio::local_file_writes()};
  return std::make_shared<RecordingState>(AudioRecorder(ensure_data_dir(), std::move(services)));
}

}  // namespace tavio::app
