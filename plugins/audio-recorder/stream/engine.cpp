/*
 * Joins a microphone producer, which captures on its own thread, to a level meter running as a
 * spawned task, with a broadcast channel between them. start() and stop() hold the async mutex
 * across their awaits, so neither can see the other half done. The mutex also guards the running
 * flag, which is set only after both sides are up and cleared only after both are down.
 */
#include "plugins/audio-recorder/stream/engine.h"

#include "base/log.h"
#include "runtime/runtime.h"

namespace tavio::audio_recorder {

namespace {

constexpr const char* kEngineLog = "audio_recorder::engine";

// The first receiver is dropped here; start() subscribes a new one for each run.
ChunkSender make_chunk_channel() {
  auto [sender, first_receiver] = runtime::broadcast::channel<AudioChunk>(kChunkChannelCapacity);
  return std::move(sender);
}

// The shared pointer is a by-value parameter and so lives in the coroutine frame, which keeps the
// consumer alive even if the engine goes first.
boost::asio::awaitable<void> run_visualizer(std::shared_ptr<VisualizerConsumer> visualizer,
                                            ChunkReceiver chunks) {
  auto result = co_await visualizer->run(std::move(chunks));
  if (!result) TAVIO_ERROR(kEngineLog, "[StreamEngine] Visualizer error: {}", result.error().debug());
}

}  // namespace

StreamEngine::StreamEngine(MicrophoneSource source, LevelsSink sink, DeviceEntry device,
                           ProducerConfig config)
    : device_(std::move(device)), config_(config), chunks_(make_chunk_channel()) {
  TAVIO_DEBUG(kEngineLog, "[StreamEngine] Creating new instance for device: {}", device_.name);
  producer_ = std::make_unique<MicrophoneProducer>(std::move(source), device_, config_);
  visualizer_ = std::make_shared<VisualizerConsumer>(std::move(sink), kIdleWarmupTicks);
  TAVIO_DEBUG(kEngineLog, "[StreamEngine] Instance created successfully");
}

// A destructor cannot await, so the task is aborted without being joined; stopping the producer
// does wait for its thread.
StreamEngine::~StreamEngine() {
  if (visualizer_task_) {
    visualizer_task_->abort();
    visualizer_->stop();
  }
  if (producer_->is_running()) producer_->stop();
}

std::optional<bool> StreamEngine::try_is_running() {
  // The lock is held for the whole of start(), including the wait for the device, so a caller may
  // get none for a while.
  auto guard = running_.try_lock();
  if (!guard) return std::nullopt;
  // A capture whose device went away has ended: a new start may replace it.
  return **guard && !producer_->device_lost();
}

boost::asio::awaitable<std::expected<void, RecorderError>> StreamEngine::start() {
  TAVIO_INFO(kEngineLog, "[StreamEngine] Starting engine");
  auto running = co_await running_.lock();
  // Device loss does not clear this flag, so the same engine needs a stop() before it can start
  // again.
  if (*running) {
    TAVIO_DEBUG(kEngineLog, "[StreamEngine] Already running, returning error");
    co_return std::unexpected(RecorderError::already_running());
  }
  // The meter's receiver is attached first so that it sees the stream's first buffers.
  auto receiver = chunks_.subscribe();
  TAVIO_DEBUG(kEngineLog, "[StreamEngine] Starting producer...");
  // On failure the receiver goes out of scope, no task has been spawned and the flag is still
  // false, so start() can be tried again.
  auto started = co_await producer_->start(chunks_);
  if (!started) {
    TAVIO_ERROR(kEngineLog, "[StreamEngine] Producer error: {}", started.error().debug());
    co_return std::unexpected(started.error());
  }
  TAVIO_DEBUG(kEngineLog, "[StreamEngine] Starting visualizer task...");
  auto& runtime = *runtime::Runtime::current();
  visualizer_task_ = runtime.spawn(run_visualizer(visualizer_, std::move(receiver)));
  *running = true;
  TAVIO_INFO(kEngineLog, "[StreamEngine] Engine started successfully");
  co_return std::expected<void, RecorderError>{};
}

boost::asio::awaitable<std::expected<void, RecorderError>> StreamEngine::stop() {
  TAVIO_INFO(kEngineLog, "[StreamEngine] Stopping engine");
  auto running = co_await running_.lock();
  if (!*running) {
    TAVIO_DEBUG(kEngineLog, "[StreamEngine] Already stopped, returning");
    co_return std::expected<void, RecorderError>{};
  }
  TAVIO_DEBUG(kEngineLog, "[StreamEngine] Aborting tasks...");
  if (visualizer_task_) {
    // The member is emptied before the await, so it never holds a handle that is already being
    // joined.
    auto task = std::move(*visualizer_task_);
    visualizer_task_.reset();
    task.abort();
    (void)co_await task.join();
  }
  TAVIO_DEBUG(kEngineLog, "[StreamEngine] Stopping producer...");
  // Blocks until the audio thread has ended.
  producer_->stop();
  TAVIO_DEBUG(kEngineLog, "[StreamEngine] Stopping visualizer...");
  // An aborted run leaves the consumer's flag set; without this call the next run() would take
  // itself for already running and return at once.
  auto stopped = visualizer_->stop();
  if (!stopped) co_return std::unexpected(stopped.error());
  *running = false;
  TAVIO_INFO(kEngineLog, "[StreamEngine] Engine stopped successfully");
  co_return std::expected<void, RecorderError>{};
}

}  // namespace tavio::audio_recorder
