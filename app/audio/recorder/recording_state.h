#pragma once
// Managed state of the recorder: the one audio recorder behind the recorder lock, which every
// recording command takes for its recorder step. The recorder's capture roads are not built
// yet; until they are it is an empty frame that commands find but cannot drive.

#include <memory>

#include "runtime/async_mutex.h"

namespace tavio::app {

class AudioRecorder {};

struct RecordingState {
  std::shared_ptr<runtime::AsyncMutex<AudioRecorder>> recorder =
      std::make_shared<runtime::AsyncMutex<AudioRecorder>>();
};

}  // namespace tavio::app
