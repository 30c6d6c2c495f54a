#include "plugins/audio-recorder/dictation/dictation_visualizer.h"

#include "base/log.h"
#include "runtime/runtime.h"

namespace tavio::audio_recorder {

namespace {

constexpr const char* kDictationVisualizerLog = "audio_recorder::dictation";

boost::asio::awaitable<void> run_dictation_visualizer(LevelsSink sink, ChunkReceiver chunks) {
  VisualizerConsumer consumer(std::move(sink), 0);
  auto result = co_await consumer.run(std::move(chunks));
  if (!result)
    TAVIO_ERROR(kDictationVisualizerLog, "[Dictation] [DictationVisualizer] Visualizer error: {}",
                result.error().debug());
  TAVIO_INFO(kDictationVisualizerLog, "[Dictation] [DictationVisualizer] Visualizer task ended");
}

}  // namespace

DictationVisualizer::~DictationVisualizer() {
  if (auto slot = task_.try_lock(); slot && **slot) (**slot)->abort();
}

boost::asio::awaitable<void> DictationVisualizer::start(DictationRecorderHandle& recorder,
                                                        LevelsSink sink) {
  auto chunks = co_await recorder.listen_dictation_audio();
  if (!chunks) {
    TAVIO_WARN(kDictationVisualizerLog, "[Dictation] [DictationVisualizer] No active recording to visualize");
    co_return;
  }
  auto slot = co_await task_.lock();
  if (*slot) {
    (*slot)->abort();
    slot->reset();
  }
  *slot = runtime::Runtime::current()->spawn(
      run_dictation_visualizer(std::move(sink), std::move(*chunks)));
  slot.unlock();
  TAVIO_INFO(kDictationVisualizerLog, "[Dictation] [DictationVisualizer] Started dictation visualizer");
}

boost::asio::awaitable<void> DictationVisualizer::stop() {
  auto slot = co_await task_.lock();
  auto task = std::exchange(*slot, std::nullopt);
  if (!task) co_return;
  task->abort();
  TAVIO_INFO(kDictationVisualizerLog, "[Dictation] [DictationVisualizer] Stopped dictation visualizer");
}

}  // namespace tavio::audio_recorder
