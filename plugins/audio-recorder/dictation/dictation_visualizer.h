#pragma once
// Level bars while the user dictates: a visualiser (no warm-up) on the dictation recorder's live
// audio, at most one at a time. It opens no device of its own.

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "plugins/audio-recorder/dictation/dictation_recorder.h"
#include "plugins/audio-recorder/stream/consumers/visualizer_consumer.h"
#include "runtime/async_mutex.h"
#include "runtime/join_handle.h"

namespace tavio::audio_recorder {

class DictationVisualizer {
 public:
  ~DictationVisualizer();
  // Starts a visualiser on the current recording (replacing one already running); does nothing
  // but warn when no recording runs.
  boost::asio::awaitable<void> start(DictationRecorderHandle& recorder, LevelsSink sink);
  // Ends the running visualiser, if any, without waiting for it.
  boost::asio::awaitable<void> stop();

 private:
  runtime::AsyncMutex<std::optional<runtime::JoinHandle<void>>> task_;
};

}  // namespace tavio::audio_recorder
