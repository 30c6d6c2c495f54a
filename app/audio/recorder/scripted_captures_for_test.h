#pragma once
// Capture starts for recorder tests: each of the four starts succeeds or fails as scripted,
// second-generation captures answer Play and Pause as scripted, and every start and control
// message is written down ("mic v2 start", "speaker v2 pause", "mic v1 stop") with its time on
// the run time's clock.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/record/control_message.h"
#include "app/audio/recorder/recorder_captures.h"
#include "runtime/clock.h"

namespace tavio::app::audio {

struct ScriptedCapture {
  std::optional<RecorderError> start_error;
  std::string device_name = "Scripted Device";  // what a first-generation start reports
  AudioSpec spec{2, 48000};                     // what a second-generation start reports
  ControlAnswer play_answer;                    // second generation, after the start
  ControlAnswer pause_answer;
  bool answers = true;           // false: never acknowledges (time-out)
  bool accepts_messages = true;  // first generation: sending succeeds
  bool finishes_on_stop = true;   // first generation: its file is finalised on Stop
  std::optional<RecordError> stop_error;  // second generation: the writer's outcome
};

class ScriptedCaptures final : public RecorderCaptures {
 public:
  struct Entry {
    std::string what;
    runtime::TimePoint at;
  };

  ScriptedCapture mic_v1, speaker_v1, mic_v2, speaker_v2;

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

  std::vector<std::string> calls() const;
  std::vector<Entry> entries() const;
  // The device argument each start received, by name ("mic v2" …).
  std::optional<std::optional<std::string>> device_given(const std::string& start) const;

 private:
  struct Journal {
    mutable std::mutex mutex;
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, std::optional<std::string>>> devices;
    void add(std::string what);
    void add_start(const std::string& name, const std::optional<std::string>& device);
  };
  Started<FirstGenerationStarted> start_v1(std::string name, const ScriptedCapture& script,
                                           std::optional<std::string> device);
  Started<RecordingHandle> start_v2(std::string name, const ScriptedCapture& script,
                                    std::optional<std::string> device);

  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
};

}  // namespace tavio::app::audio
