/*
 * Creates the dictation recorder on demand under a mutex, so concurrent first calls still start
 * only one task.
 */
#include "plugins/audio-recorder/dictation/dictation_capture.h"

namespace tavio::audio_recorder {

DictationRecorderHandle DictationCapture::recorder(runtime::Runtime& runtime) {
  std::lock_guard lock(mu_);
  if (!recorder_) recorder_ = spawn_dictation_recorder(runtime, source_, input_device_);
  return *recorder_;
}

}  // namespace tavio::audio_recorder
