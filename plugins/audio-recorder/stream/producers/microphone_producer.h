#pragma once
// Captures one input device on an operating-system thread of its own and publishes every buffer
// as an AudioChunk of float samples. The first audio thread of the process primes the audio
// system once with a short throw-away stream.
//
// start() returns once the stream plays, or with the reason it could not be opened (the device
// lookup, its configuration, an unsupported sample format, the build or the play), so owners
// never wait on a capture that will never deliver. A device that goes away while capturing ends
// the capture: the thread drops its stream, which closes the chunk channel for the consumers.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/audio/host.h"
#include "plugins/audio-recorder/recorder_error.h"
#include "plugins/audio-recorder/shared/device.h"
#include "plugins/audio-recorder/stream/types.h"
#include "runtime/mpsc.h"

namespace tavio::audio_recorder {

// Where producers find devices, and whether the process has primed its audio system.
struct MicrophoneSource {
  std::shared_ptr<platform::audio::Host> host;
  std::shared_ptr<std::atomic<bool>> audio_primed = std::make_shared<std::atomic<bool>>(false);
};

enum class ProducerCommand { Stop };

// Told, on the audio library's thread, why the capturing device went away. It must not block.
using DeviceLostHandler = std::function<void(const std::string& reason)>;

class MicrophoneProducer {
 public:
  MicrophoneProducer(MicrophoneSource source, DeviceEntry device, ProducerConfig config);
  // Stops a running capture and waits for its thread.
  ~MicrophoneProducer();
  MicrophoneProducer(const MicrophoneProducer&) = delete;
  MicrophoneProducer& operator=(const MicrophoneProducer&) = delete;

  boost::asio::awaitable<std::expected<void, RecorderError>> start(ChunkSender sender);
  // Blocks the calling thread until the audio thread has ended. Always succeeds.
  void stop();

  // Who learns of a device lost while capturing; for the captures started after the call.
  void on_device_lost(DeviceLostHandler handler) { on_lost_ = std::move(handler); }

  bool is_running() const { return is_running_->load(); }
  // True once the capturing device went away (the capture has then ended on its own).
  bool device_lost() const { return device_lost_->load(); }
  const DeviceEntry& device() const { return device_; }

 private:
  void join_thread();

  MicrophoneSource source_;
  DeviceEntry device_;
  ProducerConfig config_;
  std::shared_ptr<std::atomic<bool>> is_running_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> device_lost_ = std::make_shared<std::atomic<bool>>(false);
  DeviceLostHandler on_lost_;
  std::optional<runtime::mpsc::Sender<ProducerCommand>> commands_;
  std::thread thread_;
};

}  // namespace tavio::audio_recorder
