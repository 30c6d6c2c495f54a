#pragma once
// The plugin's dictation capture as the application's dictation code reaches it (managed state):
// the recorder task, the dictation visualiser and the chosen input device.

#include <memory>
#include <mutex>
#include <optional>

#include "plugins/audio-recorder/dictation/dictation_input_device.h"
#include "plugins/audio-recorder/dictation/dictation_recorder.h"
#include "plugins/audio-recorder/dictation/dictation_visualizer.h"
#include "plugins/audio-recorder/stream/producers/microphone_producer.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::audio_recorder {

class DictationCapture {
 public:
  explicit DictationCapture(MicrophoneSource source)
      : source_(std::move(source)), input_device_(std::make_shared<DictationInputStore>()) {}

  // The recorder; its task starts on `runtime` (the dictation run time) at the first call and
  // lives as long as this object.
  DictationRecorderHandle recorder(runtime::Runtime& runtime);
  DictationVisualizer& visualizer() { return visualizer_; }
  const std::shared_ptr<DictationInputStore>& input_device() const { return input_device_; }
  const MicrophoneSource& source() const { return source_; }

 private:
  MicrophoneSource source_;
  std::shared_ptr<DictationInputStore> input_device_;
  std::mutex mu_;
  std::optional<DictationRecorderHandle> recorder_;
  DictationVisualizer visualizer_;
};

}  // namespace tavio::audio_recorder
