#pragma once
// Managed state of the recorder: the one audio recorder behind the recorder lock, which every
// recording command takes for its recorder step (waiters are served in arrival order).

#include <memory>

#include "app/audio/recorder/audio_recorder.h"
#include "runtime/async_mutex.h"

namespace tavio::app {

struct RecordingState {
  explicit RecordingState(AudioRecorder recorder)
      : recorder(std::make_shared<runtime::AsyncMutex<AudioRecorder>>(std::move(recorder))) {}

  std::shared_ptr<runtime::AsyncMutex<AudioRecorder>> recorder;
};

}  // namespace tavio::app
