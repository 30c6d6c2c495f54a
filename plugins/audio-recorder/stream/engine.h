#pragma once
// The idle input stream: a microphone producer feeding a level visualiser through a broadcast
// channel, started and torn down in a fixed order.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>

#include "plugins/audio-recorder/recorder_error.h"
#include "plugins/audio-recorder/shared/device.h"
#include "plugins/audio-recorder/stream/consumers/visualizer_consumer.h"
#include "plugins/audio-recorder/stream/producers/microphone_producer.h"
#include "plugins/audio-recorder/stream/types.h"
#include "runtime/async_mutex.h"
#include "runtime/join_handle.h"

namespace tavio::audio_recorder {

inline constexpr std::uint32_t kIdleWarmupTicks = 45;

class StreamEngine {
 public:
  StreamEngine(MicrophoneSource source, LevelsSink sink, DeviceEntry device, ProducerConfig config);
  // Stops a started engine, so that a dropped engine leaves no capture or meter behind.
  ~StreamEngine();
  StreamEngine(const StreamEngine&) = delete;
  StreamEngine& operator=(const StreamEngine&) = delete;

  // Fails with AlreadyRunning, or with the producer's reason when the device cannot be opened.
  boost::asio::awaitable<std::expected<void, RecorderError>> start();
  boost::asio::awaitable<std::expected<void, RecorderError>> stop();

  // Who learns of the device going away while the engine captures; set before start().
  void on_device_lost(DeviceLostHandler handler) { producer_->on_device_lost(std::move(handler)); }
  bool device_lost() const { return producer_->device_lost(); }

  // The running flag without waiting (false once the device was lost); none while another task
  // holds it.
  std::optional<bool> try_is_running();
  const DeviceEntry& device() const { return device_; }

 private:
  DeviceEntry device_;
  ProducerConfig config_;
  ChunkSender chunks_;
  std::unique_ptr<MicrophoneProducer> producer_;
  std::shared_ptr<VisualizerConsumer> visualizer_;
  std::optional<runtime::JoinHandle<void>> visualizer_task_;
  runtime::AsyncMutex<bool> running_;
};

}  // namespace tavio::audio_recorder
