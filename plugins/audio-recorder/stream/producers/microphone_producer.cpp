/*
 * Captures a microphone on a dedicated thread that opens the stream, plays it and drops it, while
 * start() and stop() act from outside. start() hands the thread its arguments and awaits a
 * one-shot answer, so a failure to open or play comes back as its own result. The stream's data
 * callback turns buffers into float chunks and sends them to the channel. Shared atomic flags tie
 * callbacks, thread and producer together; the thread ends on a stop command, a closed command
 * channel or a cleared running flag.
 */
#include "plugins/audio-recorder/stream/producers/microphone_producer.h"

#include <chrono>

#include "base/log.h"
#include "platform/audio/device.h"
#include "plugins/audio-recorder/stream/producers/input_conversion.h"
#include "runtime/oneshot.h"
#include "runtime/wall_clock.h"

namespace tavio::audio_recorder {

namespace pa = platform::audio;
using namespace std::chrono_literals;

namespace {

constexpr const char* kMicrophoneProducerLog = "audio_recorder::microphone";
// A start that primes takes at least 800 + 100 + 200 = 1100 ms before it reports ready; one that
// skips priming takes at least the 200 ms settle time.
constexpr auto kPrimingPlay = 800ms;
constexpr auto kPrimingPause = 100ms;
constexpr auto kSettle = 200ms;
// Bounds how long a cleared running flag can go unnoticed by the audio thread.
constexpr auto kCommandPoll = 100ms;

using Readiness = std::expected<void, RecorderError>;

// Everything the audio thread uses, moved into it so that it never touches the producer object.
// The flags are shared because the producer and the stream's callbacks use them too.
struct AudioThreadArgs {
  pa::DevicePtr device;
  runtime::mpsc::Receiver<ProducerCommand> commands;
  ChunkSender chunks;
  std::shared_ptr<std::atomic<bool>> is_running;
  std::shared_ptr<std::atomic<bool>> device_lost;
  std::shared_ptr<std::atomic<bool>> audio_primed;
  runtime::oneshot::Sender<Readiness> ready;
  DeviceLostHandler on_lost;
};

std::uint64_t timestamp_ms() {
  auto since = runtime::system_wall_clock().now().time_since_epoch();
  // A clock set before the epoch yields 0 instead of wrapping round to a huge unsigned number.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Opens a throwaway stream and discards its buffers. This is best effort: a failure is logged and
// the real stream is still tried. It sleeps, so it belongs on the audio thread, and the throwaway
// stream is gone by the time it returns.
void prime_audio_system(pa::Device& device) {
  TAVIO_INFO(kMicrophoneProducerLog, "[MicrophoneProducer] Priming audio system (first run)");
  auto config = device.default_input_config();
  if (!config) {
    TAVIO_WARN(kMicrophoneProducerLog, "[MicrophoneProducer] Failed to get config for priming: {}",
               config.error().message());
    return;
  }
  auto stream = device.build_input_stream_raw(
      config->config(), pa::SampleFormat::F32, [](const pa::InputBuffer&) {},
      [](pa::AudioError) {});
  if (!stream) {
    TAVIO_WARN(kMicrophoneProducerLog, "[MicrophoneProducer] Failed to create priming stream");
    return;
  }
  TAVIO_DEBUG(kMicrophoneProducerLog, "[MicrophoneProducer] Priming stream started, waiting 800ms...");
  (void)(*stream)->play();
  std::this_thread::sleep_for(kPrimingPlay);
  (void)(*stream)->pause();
  std::this_thread::sleep_for(kPrimingPause);
  TAVIO_INFO(kMicrophoneProducerLog, "[MicrophoneProducer] Audio system priming complete");
}

// Opens the stream with the device's default configuration but does not play it. Failures become
// initialization errors that carry the platform's message.
std::expected<std::unique_ptr<pa::Stream>, RecorderError> build_stream(AudioThreadArgs& args) {
  TAVIO_DEBUG(kMicrophoneProducerLog, "[MicrophoneProducer] Building audio stream...");
  auto config = args.device->default_input_config();
  if (!config)
    return std::unexpected(RecorderError::initialization_failed(config.error().message()));
  // Refused before opening, because the callback would silently drop every buffer of a format it
  // cannot convert.
  if (!is_supported_input_format(config->sample_format)) {
    return std::unexpected(RecorderError::initialization_failed(
        "Unsupported sample format: " +
        std::string(pa::sample_format_name(config->sample_format))));
  }
  const std::uint32_t rate = config->sample_rate;
  const std::uint16_t channels = config->channels;
  // The callbacks capture their own copies and no reference to args, so they do not depend on its
  // lifetime.
  auto on_data = [chunks = args.chunks, running = args.is_running, rate,
                  channels](const pa::InputBuffer& buffer) mutable {
    // Buffers that arrive between a stop and the dropping of the stream are discarded here.
    if (!running->load()) return;
    auto samples = convert_input_buffer(buffer);
    if (!samples) return;
    // The samples sit behind a shared pointer to const data, so copies of a chunk share one block.
    AudioChunk chunk{std::make_shared<const std::vector<float>>(std::move(*samples)),
                     timestamp_ms(), rate, channels};
    (void)chunks.send(std::move(chunk));
  };
  auto on_error = [running = args.is_running, lost = args.device_lost,
                   tell = args.on_lost](pa::AudioError error) {
    // Only the loss of the device ends the capture; other errors are logged and the stream goes
    // on.
    if (error.kind() == pa::AudioError::Kind::device_not_available) {
      TAVIO_ERROR(kMicrophoneProducerLog, "[MicrophoneProducer] Input device lost: {}", error.message());
      // Told once: a stream may report the loss more than once before it is dropped.
      const bool first = !lost->exchange(true);
      // The callback does not drop the stream itself: the audio thread sees the cleared flag at
      // its next poll, within about 100 ms, and drops it there. The loss is recorded first, so
      // whoever finds the capture ended by it also finds device_lost set.
      running->store(false);
      // Runs inside the stream's error callback. The handler was copied at start(), so one set
      // later does not reach a capture already under way.
      if (first && tell) tell(error.message());
      return;
    }
    TAVIO_WARN(kMicrophoneProducerLog, "[MicrophoneProducer] Stream error: {}", error.message());
  };
  auto stream = args.device->build_input_stream_raw(config->config(), config->sample_format,
                                                    std::move(on_data), std::move(on_error));
  if (!stream)
    return std::unexpected(RecorderError::initialization_failed(stream.error().message()));
  return std::move(*stream);
}

// Each path answers on ready once, and a failing path clears the running flag first, so start()
// never reports a failure while the flag still says running.
void audio_thread(AudioThreadArgs args) {
  TAVIO_DEBUG(kMicrophoneProducerLog, "[MicrophoneProducer] Audio thread started");
  bool expected = false;
  // Exactly one thread wins the exchange, and producers given the same flag through their source
  // share that one priming. The flag is taken before priming runs, so a failed priming is not
  // repeated.
  if (args.audio_primed->compare_exchange_strong(expected, true)) {
    prime_audio_system(*args.device);
  } else {
    TAVIO_DEBUG(kMicrophoneProducerLog, "[MicrophoneProducer] Audio system already primed, skipping");
  }
  auto stream = build_stream(args);
  if (!stream) {
    TAVIO_ERROR(kMicrophoneProducerLog, "[MicrophoneProducer] Failed to build stream: {}", stream.error().debug());
    args.is_running->store(false);
    (void)args.ready.send(std::unexpected(stream.error()));
    return;
  }
  TAVIO_DEBUG(kMicrophoneProducerLog, "[MicrophoneProducer] Audio stream built successfully");
  std::this_thread::sleep_for(kSettle);
  TAVIO_DEBUG(kMicrophoneProducerLog, "[MicrophoneProducer] Starting stream playback...");
  if (auto played = (*stream)->play(); !played) {
    TAVIO_ERROR(kMicrophoneProducerLog, "[MicrophoneProducer] Failed to start stream playback: {}",
                played.error().message());
    // Clearing the flag before the reset makes the data callback ignore buffers that arrive during
    // teardown.
    args.is_running->store(false);
    stream->reset();
    (void)args.ready.send(
        std::unexpected(RecorderError::initialization_failed(played.error().message())));
    return;
  }
  TAVIO_INFO(kMicrophoneProducerLog, "[MicrophoneProducer] Stream playback started");
  (void)args.ready.send(Readiness{});
  while (true) {
    // A stop command or a closed channel ends the wait early; a timeout falls through to the flag
    // check, which is how a lost device ends the loop.
    auto command = args.commands.recv_blocking(kCommandPoll);
    if (command) {
      TAVIO_DEBUG(kMicrophoneProducerLog, "[MicrophoneProducer] Received stop command");
      break;
    }
    if (command.error().is(runtime::ChannelError::Kind::closed)) {
      TAVIO_DEBUG(kMicrophoneProducerLog, "[MicrophoneProducer] Command channel disconnected");
      break;
    }
    if (!args.is_running->load()) {
      TAVIO_DEBUG(kMicrophoneProducerLog, "[MicrophoneProducer] is_running flag set to false");
      break;
    }
  }
  TAVIO_DEBUG(kMicrophoneProducerLog, "[MicrophoneProducer] Audio thread stopping, dropping stream");
  // Dropped on the thread that built it and before that thread ends, so a completed join means the
  // stream is gone.
  stream->reset();
  TAVIO_DEBUG(kMicrophoneProducerLog, "[MicrophoneProducer] Audio thread completed");
}

}  // namespace

MicrophoneProducer::MicrophoneProducer(MicrophoneSource source, DeviceEntry device,
                                       ProducerConfig config)
    : source_(std::move(source)), device_(std::move(device)), config_(config) {
  TAVIO_DEBUG(kMicrophoneProducerLog, "[MicrophoneProducer] Creating new instance for device: {}", device_.name);
}

// Closing the command channel before joining wakes the thread at once. The join is required, since
// destroying a joinable std::thread terminates the program.
MicrophoneProducer::~MicrophoneProducer() {
  is_running_->store(false);
  commands_.reset();
  join_thread();
}

void MicrophoneProducer::join_thread() {
  // Not joinable means never started or already joined, so repeated calls do no harm.
  if (thread_.joinable()) thread_.join();
}

boost::asio::awaitable<std::expected<void, RecorderError>> MicrophoneProducer::start(
    ChunkSender sender) {
  TAVIO_INFO(kMicrophoneProducerLog, "[MicrophoneProducer] Starting producer for device: {}", device_.name);
  // Device loss clears this flag, so a producer whose device went away can be started again
  // without a stop().
  if (is_running_->load()) {
    TAVIO_DEBUG(kMicrophoneProducerLog, "[MicrophoneProducer] Already running, returning error");
    co_return std::unexpected(RecorderError::already_running());
  }
  TAVIO_DEBUG(kMicrophoneProducerLog, "[MicrophoneProducer] Looking up input device {}", device_.id);
  // Looked up afresh by id on each start; a failure here leaves flags, channel and thread as they
  // were.
  auto device = find_recorder_input_device(*source_.host, device_.id);
  if (!device) co_return std::unexpected(device.error());
  // A thread that ended on its own (failure or device loss) is finished or about to be.
  join_thread();
  auto [command_tx, command_rx] = runtime::mpsc::unbounded_channel<ProducerCommand>();
  auto [ready_tx, ready_rx] = runtime::oneshot::channel<Readiness>();
  TAVIO_DEBUG(kMicrophoneProducerLog, "[MicrophoneProducer] Spawning audio thread...");
  // Both flags are set before the thread exists. Set afterwards, they could overwrite a failure or
  // a loss that the thread had already recorded.
  device_lost_->store(false);
  is_running_->store(true);
  // Aggregate initialisation: the order must follow the fields of AudioThreadArgs.
  AudioThreadArgs args{std::move(*device), std::move(command_rx), std::move(sender),   is_running_,
                       device_lost_,       source_.audio_primed,  std::move(ready_tx), on_lost_};
  // Needs the join above, because assigning over a joinable std::thread terminates the program.
  thread_ = std::thread(audio_thread, std::move(args));
  commands_ = std::move(command_tx);
  // Suspends this coroutine while the audio thread primes, settles and opens the device.
  auto ready = co_await ready_rx.recv();
  // The outer error means the thread dropped its sender without answering; the inner one below
  // carries the thread's own reason.
  if (!ready) {
    co_return std::unexpected(
        RecorderError::initialization_failed("audio thread ended unexpectedly"));
  }
  if (!*ready) {
    commands_.reset();
    // A short wait, as the thread returns right after sending its answer.
    join_thread();
    co_return std::unexpected(ready->error());
  }
  TAVIO_INFO(kMicrophoneProducerLog, "[MicrophoneProducer] Producer started successfully");
  co_return std::expected<void, RecorderError>{};
}

// Blocks the caller until the audio thread has ended, and can be called again or without a start.
void MicrophoneProducer::stop() {
  TAVIO_INFO(kMicrophoneProducerLog, "[MicrophoneProducer] Stopping producer");
  if (!is_running_->load()) {
    TAVIO_DEBUG(kMicrophoneProducerLog, "[MicrophoneProducer] Not running, nothing to stop");
    // A capture that ended on its own leaves a finished thread behind.
    commands_.reset();
    join_thread();
    return;
  }
  TAVIO_DEBUG(kMicrophoneProducerLog, "[MicrophoneProducer] Setting is_running to false");
  // Cleared before the command goes out, so chunks stop at once; the command then saves the thread
  // from sitting out its 100 ms poll.
  is_running_->store(false);
  if (commands_) {
    TAVIO_DEBUG(kMicrophoneProducerLog, "[MicrophoneProducer] Sending stop command to audio thread");
    (void)commands_->try_send(ProducerCommand::Stop);
    commands_.reset();
  }
  if (thread_.joinable()) {
    TAVIO_DEBUG(kMicrophoneProducerLog, "[MicrophoneProducer] Waiting for audio thread to join...");
    thread_.join();
    TAVIO_DEBUG(kMicrophoneProducerLog, "[MicrophoneProducer] Audio thread joined");
  }
  TAVIO_INFO(kMicrophoneProducerLog, "[MicrophoneProducer] Producer stopped");
}

}  // namespace tavio::audio_recorder
