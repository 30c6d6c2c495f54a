/*
 * Records dictation from a microphone into memory and hands it out as WAV data, whole at the stop
 * or piecewise while recording. A handle sends commands over a channel to one recorder task, which
 * carries them out one after another and answers each through a one-shot channel. During a
 * recording the microphone producer broadcasts chunks, and a consumer task appends them to a
 * buffer shared with the recorder behind an async mutex. Ending a recording closes the broadcast
 * channel and joins the consumer before the buffer is read or cleared. Encoding runs on the
 * blocking pool.
 */
#include "plugins/audio-recorder/dictation/dictation_recorder.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/log.h"
#include "plugins/audio-recorder/encoder/wav_encoder.h"
#include "runtime/async_mutex.h"
#include "runtime/runtime.h"

namespace tavio::audio_recorder {

namespace {

constexpr const char* kDictationRecorderLog = "audio_recorder::dictation";
// The dictation keeps every sample: its channel holds about ten seconds of 10 ms buffers, so a
// recorder task held up by a busy machine catches up instead of losing audio. (The idle level
// engine keeps its 100: levels may skip.)
constexpr std::size_t kDictationChunkCapacity = 1000;

// What the consumer has gathered and the recorder has not yet taken. Rate and channel count stay
// empty until the first chunk of a recording arrives.
struct SampleBuffer {
  // Samples of all channels in one run, so the length counts channels x frames.
  std::vector<float> samples;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint16_t> channels;
  // Chunks the consumer missed because it fell behind the microphone's channel.
  std::uint64_t chunks_lost = 0;
};

using SharedBuffer = std::shared_ptr<runtime::AsyncMutex<SampleBuffer>>;
using Encoded = std::expected<WavBytes, std::string>;

// A detached copy of the buffer's content that can be encoded without holding the lock; the
// defaults stand in for a format that never arrived.
struct TakenSamples {
  std::vector<float> samples;
  std::uint32_t sample_rate = kDictationSampleRate;
  std::uint16_t channels = 1;
  std::uint64_t chunks_lost = 0;
};

boost::asio::awaitable<TakenSamples> take_samples(const SharedBuffer& buffer) {
  auto guard = co_await buffer->lock();
  TakenSamples taken;
  // Leaves an empty vector behind for the consumer to go on filling. Format and loss count stay,
  // since the format is recorded only from the first chunk and the next take still needs it.
  taken.samples = std::exchange(guard->samples, {});
  taken.sample_rate = guard->sample_rate.value_or(kDictationSampleRate);
  taken.channels = guard->channels.value_or(1);
  taken.chunks_lost = guard->chunks_lost;
  co_return taken;
}

// Level relative to full scale 1.0: 1.0 gives "0.0" and 0.5 gives "-6.0". Zero has no logarithm
// and is written as "-inf".
std::string dbfs(double value) {
  if (value <= 0.0) return "-inf";
  return fmt::format("{:.1f}", 20.0 * std::log10(value));
}

// The caller must hold the buffer's lock. The first chunk fixes the format for the recording;
// later chunks only add samples.
void keep_chunk(SampleBuffer& buffer, const AudioChunk& chunk) {
  if (!buffer.sample_rate) {
    buffer.sample_rate = chunk.sample_rate;
    buffer.channels = chunk.channels;
    TAVIO_DEBUG(kDictationRecorderLog,
                "[Dictation] [DictationRecorder] Audio format: {}Hz, {} channels",
                chunk.sample_rate, chunk.channels);
  }
  // A chunk may come without samples; it can still set the format.
  if (chunk.samples)
    buffer.samples.insert(buffer.samples.end(), chunk.samples->begin(), chunk.samples->end());
}

// Moves chunks from the channel to the buffer until the channel closes or `active` turns false.
// The two endings differ: closing lets the backlog be read first, the flag drops it.
boost::asio::awaitable<void> consumer_task(SharedBuffer buffer,
                                           std::shared_ptr<std::atomic<bool>> active,
                                           ChunkReceiver chunks) {
  while (true) {
    auto item = co_await chunks.recv();
    if (!item && item.error().is(runtime::ChannelError::Kind::closed)) break;
    // Tested after the wait, so that a chunk received once the recording was cancelled is thrown
    // away.
    if (!active->load()) break;
    if (!item) {
      TAVIO_WARN(kDictationRecorderLog,
                 "[Dictation] [DictationRecorder] Audio chunk stream error: {}",
                 item.error().debug());
      // Lagging means chunks were overwritten before they were read. The loss is counted for the
      // stop's report and reading goes on with what is still there.
      if (item.error().is(runtime::ChannelError::Kind::lagged)) {
        auto guard = co_await buffer->lock();
        guard->chunks_lost += item.error().missed();
      }
      continue;
    }
    // Held until the end of this round and released before the next wait, which is when a drain or
    // a stop can get at the buffer.
    auto guard = co_await buffer->lock();
    keep_chunk(*guard, *item);
    // Whatever else has arrived goes in under the same lock: a task that was held up catches up
    // in one step instead of a lock and a wake-up per 10 ms buffer.
    while (active->load()) {
      auto more = chunks.try_recv();
      if (more) {
        keep_chunk(*guard, *more);
      } else if (more.error().is(runtime::ChannelError::Kind::lagged)) {
        TAVIO_WARN(kDictationRecorderLog,
                   "[Dictation] [DictationRecorder] Audio chunk stream error: {}",
                   more.error().debug());
        guard->chunks_lost += more.error().missed();
      } else {
        // Empty or closed: the recv() of the outer loop tells which, waiting in the first case and
        // ending the task in the second.
        break;
      }
    }
  }
  TAVIO_DEBUG(kDictationRecorderLog, "[Dictation] [DictationRecorder] Consumer task stopped");
}

// The recording itself, used by the recorder task alone and one command at a time, so its plain
// members need no lock. Only the buffer, the flag and the channel are shared with the consumer.
class DictationRecorder {
 public:
  DictationRecorder(runtime::Runtime& runtime, MicrophoneSource source,
                    std::shared_ptr<DictationInputStore> input_device)
      : runtime_(runtime), source_(std::move(source)), input_device_(std::move(input_device)) {}

  boost::asio::awaitable<std::expected<void, RecorderError>> start(DeviceLostHandler on_lost);
  boost::asio::awaitable<std::expected<WavBytes, RecorderError>> stop();
  boost::asio::awaitable<std::expected<std::optional<DrainedChunk>, RecorderError>> drain();
  boost::asio::awaitable<std::expected<void, RecorderError>> cancel();
  // Gives a second reader of the live chunks. There is a sender only while a recording runs, so at
  // other times the answer is empty.
  std::optional<ChunkReceiver> listen() const {
    if (!audio_sender_) return std::nullopt;
    return audio_sender_->subscribe();
  }

 private:
  boost::asio::awaitable<void> end_capture(const char* failure_text, bool keep_backlog);
  boost::asio::awaitable<std::expected<Encoded, runtime::JoinError>> encode(TakenSamples taken);

  // Held by reference: the run time must outlive the recorder.
  runtime::Runtime& runtime_;
  MicrophoneSource source_;
  std::shared_ptr<DictationInputStore> input_device_;
  // Goes from Idle to Recording, to Processing during a stop, and back to Idle. A cancel or a
  // failed start returns straight to Idle.
  RecorderState state_ = RecorderState::Idle;
  std::unique_ptr<MicrophoneProducer> producer_;
  SharedBuffer buffer_ = std::make_shared<runtime::AsyncMutex<SampleBuffer>>();
  // Lets the consumer go on. Turning it false before the channel closes discards the backlog.
  std::shared_ptr<std::atomic<bool>> active_ = std::make_shared<std::atomic<bool>>(false);
  // A copy of the producer's sender, kept for new listeners. It has to be released for the channel
  // to close.
  std::optional<ChunkSender> audio_sender_;
  std::optional<runtime::JoinHandle<void>> consumer_;
  std::optional<runtime::TimePoint> started_at_;
};

boost::asio::awaitable<std::expected<void, RecorderError>> DictationRecorder::start(
    DeviceLostHandler on_lost) {
  using Result = std::expected<void, RecorderError>;
  if (state_ != RecorderState::Idle) {
    TAVIO_WARN(kDictationRecorderLog,
               "[Dictation] [DictationRecorder] Already recording or processing");
    co_return std::unexpected(RecorderError::already_running());
  }
  TAVIO_INFO(kDictationRecorderLog, "[Dictation] [DictationRecorder] Starting dictation recording");
  // Set before the first wait, so each failing exit below has to put Idle back.
  state_ = RecorderState::Recording;
  auto stored = co_await input_device_->get();
  std::string id = "default";
  // Only a starting value, because the type needs one; both branches below overwrite it.
  std::expected<platform::audio::DevicePtr, RecorderError> device =
      std::unexpected(RecorderError::device_not_found("default"));
  if (!stored) {
    device = find_recorder_input_device(*source_.host, "default");
    if (!device) {
      TAVIO_ERROR(kDictationRecorderLog,
                  "[Dictation] [DictationRecorder] Failed to get default input device: {}",
                  device.error().debug());
      state_ = RecorderState::Idle;
      co_return std::unexpected(device.error());
    }
  } else {
    device = find_recorder_input_device(*source_.host, *stored);
    if (device) {
      // The id changes only when the stored device was found. After a fallback it is still
      // "default", so the entry built below is marked as the default device.
      id = *stored;
    } else {
      TAVIO_WARN(kDictationRecorderLog,
                 "[Dictation] [DictationRecorder] Cached input device id '{}' unavailable ({}); "
                 "falling back to "
                 "system default",
                 *stored, device.error().debug());
      // A chosen microphone that is unplugged does not stop the dictation; only a missing default
      // device does.
      device = find_recorder_input_device(*source_.host, "default");
      if (!device) {
        TAVIO_ERROR(kDictationRecorderLog,
                    "[Dictation] [DictationRecorder] Default input device fallback failed: {}",
                    device.error().debug());
        state_ = RecorderState::Idle;
        co_return std::unexpected(device.error());
      }
    }
  }
  std::string name = "Unknown";
  if (auto read = (*device)->name()) {
    name = std::move(*read);
  } else {
    // The name is for the log and the device entry, so failing to read it does not end the start.
    TAVIO_WARN(kDictationRecorderLog,
               "[Dictation] [DictationRecorder] Failed to read input device name: {}",
               read.error().message());
  }
  const bool is_default = id == "default";
  auto producer = std::make_unique<MicrophoneProducer>(source_, DeviceEntry{id, name, is_default},
                                                       ProducerConfig{});
  // Registered before the producer starts, so that an early loss is not missed.
  if (on_lost) producer->on_device_lost(std::move(on_lost));
  // A new channel for each recording, since ending one closes its channel for good.
  auto [sender, receiver] = runtime::broadcast::channel<AudioChunk>(kDictationChunkCapacity);
  // Copied here because the original is moved into the producer below.
  audio_sender_ = sender;
  {
    // An earlier recording that was stopped leaves its format and loss count in the buffer.
    // Without this reset the new samples could be encoded at the old rate.
    auto guard = co_await buffer_->lock();
    guard->samples.clear();
    guard->sample_rate.reset();
    guard->channels.reset();
    guard->chunks_lost = 0;
  }
  // Must be true before the consumer runs, or it would quit at its first chunk.
  active_->store(true);
  // The receiver exists and is being read before the microphone starts, so the first words are not
  // lost.
  consumer_ = runtime_.spawn(consumer_task(buffer_, active_, std::move(receiver)));
  auto started = co_await producer->start(std::move(sender));
  if (!started) {
    TAVIO_ERROR(kDictationRecorderLog,
                "[Dictation] [DictationRecorder] Failed to start producer: {}",
                started.error().debug());
    // Undoes the steps above. No audio is worth keeping, so the consumer is aborted instead of
    // being joined.
    active_->store(false);
    audio_sender_.reset();
    if (consumer_) {
      consumer_->abort();
      consumer_.reset();
    }
    state_ = RecorderState::Idle;
    co_return std::unexpected(started.error());
  }
  producer_ = std::move(producer);
  // Taken once the microphone runs, so the time spent opening the device does not count as
  // recording time.
  started_at_ = runtime_.now();
  TAVIO_INFO(kDictationRecorderLog,
             "[Dictation] [DictationRecorder] Recording started on device: {}", name);
  co_return Result{};
}

// Ends the producer and the consumer of the current recording. With `keep_backlog` the consumer
// first takes what the microphone delivered and it has not yet reached (seconds of it on a busy
// machine): the producer's end closes the channel, which ends the consumer once it is empty.
boost::asio::awaitable<void> DictationRecorder::end_capture(const char* failure_text,
                                                            bool keep_backlog) {
  // On a cancel the flag drops first, so the consumer leaves at its next check instead of working
  // through the backlog.
  if (!keep_backlog) active_->store(false);
  // This copy of the sender has to go before the join, because the consumer that still has a
  // backlog leaves its loop when the channel closes.
  audio_sender_.reset();
  if (producer_) {
    producer_->stop();
    producer_.reset();
  }
  if (consumer_) {
    auto consumer = std::move(*consumer_);
    consumer_.reset();
    // After the join nothing appends to the buffer any more, so the caller can take or clear it as
    // final. A failed join is logged and the ending goes on.
    auto joined = co_await consumer.join();
    if (!joined)
      TAVIO_ERROR(kDictationRecorderLog, "[Dictation] [DictationRecorder] {}: {}", failure_text,
                  joined.error().to_string());
  }
  active_->store(false);
}

// Two layers of failure: the outer one says the job itself broke down, the inner one that the
// encoder refused the samples.
boost::asio::awaitable<std::expected<Encoded, runtime::JoinError>> DictationRecorder::encode(
    TakenSamples taken) {
  // The job owns the samples, so it depends on no member of the recorder while it runs on another
  // thread.
  auto job = [taken = std::move(taken)]() -> Encoded {
    return encode_samples(taken.samples, taken.sample_rate, taken.channels);
  };
  // Encoding a long recording is pure computation; on the blocking pool it does not hold up the
  // async workers.
  co_return co_await runtime_.spawn_blocking(std::move(job));
}

// Returns what has been gathered since the last drain, or the whole recording if there was none.
boost::asio::awaitable<std::expected<WavBytes, RecorderError>> DictationRecorder::stop() {
  if (state_ != RecorderState::Recording) {
    TAVIO_WARN(kDictationRecorderLog,
               "[Dictation] [DictationRecorder] Not recording, nothing to stop");
    co_return std::unexpected(RecorderError::not_running());
  }
  state_ = RecorderState::Processing;
  TAVIO_INFO(kDictationRecorderLog, "[Dictation] [DictationRecorder] Stopping dictation recording");
  const auto elapsed_ms =
      started_at_
          ? std::chrono::duration_cast<std::chrono::milliseconds>(runtime_.now() - *started_at_)
                .count()
          : 0;
  // Must come before the samples are taken: it waits for the consumer to store the backlog, which
  // would otherwise be missing from the end of the dictation.
  co_await end_capture("Consumer task failed while stopping", true);
  auto taken = co_await take_samples(buffer_);
  // Summed in double, as a float total would lose small values over a long recording. For samples
  // 0.5 and -0.5 the sum is 0.5, the mean 0.25 and the RMS 0.5, logged as -6.0 dBFS, the same as
  // the peak.
  double sum_squares = 0.0;
  double peak = 0.0;
  for (float s : taken.samples) {
    sum_squares += static_cast<double>(s) * s;
    peak = std::max(peak, std::abs(static_cast<double>(s)));
  }
  // An empty recording would divide by zero; it is reported as level 0, hence "-inf".
  const double rms = taken.samples.empty()
                         ? 0.0
                         : std::sqrt(sum_squares / static_cast<double>(taken.samples.size()));
  TAVIO_INFO(kDictationRecorderLog,
             "[Dictation] [DictationRecorder] Captured {} samples at {}Hz, {} channels, {}ms, "
             "RMS={}dBFS, peak={}dBFS",
             taken.samples.size(), taken.sample_rate, taken.channels, elapsed_ms, dbfs(rms),
             dbfs(peak));
  // Drains do not reset this count, so it covers the whole recording and not just the last part.
  if (taken.chunks_lost > 0) {
    TAVIO_WARN(kDictationRecorderLog,
               "[Dictation] [DictationRecorder] {} audio chunks were lost while the recorder fell "
               "behind the microphone",
               taken.chunks_lost);
  }
  auto encoded = co_await encode(std::move(taken));
  // Set before the result is looked at, so a failed encoding does not block the next recording.
  state_ = RecorderState::Idle;
  if (!encoded) {
    TAVIO_ERROR(kDictationRecorderLog, "[Dictation] [DictationRecorder] Audio task panicked: {}",
                encoded.error().to_string());
    co_return std::unexpected(
        RecorderError::encoding_failed("Task panic: " + encoded.error().to_string()));
  }
  if (!*encoded) {
    TAVIO_ERROR(kDictationRecorderLog, "[Dictation] [DictationRecorder] WAV encoding failed: {}",
                encoded->error());
    co_return std::unexpected(RecorderError::encoding_failed(encoded->error()));
  }
  TAVIO_INFO(kDictationRecorderLog, "[Dictation] [DictationRecorder] Encoded {} bytes of WAV audio",
             (*encoded)->size());
  started_at_.reset();
  co_return std::move(**encoded);
}

boost::asio::awaitable<std::expected<std::optional<DrainedChunk>, RecorderError>>
DictationRecorder::drain() {
  using Result = std::expected<std::optional<DrainedChunk>, RecorderError>;
  // Also refuses after a stop: what was left in the buffer has been returned by then.
  if (state_ != RecorderState::Recording) {
    TAVIO_WARN(kDictationRecorderLog, "[DictationRecorder] Cannot drain: not recording");
    co_return std::unexpected(RecorderError::not_running());
  }
  // Only the buffer is emptied; producer and consumer carry on, so chunks arriving during the
  // encoding belong to the next drain.
  auto taken = co_await take_samples(buffer_);
  if (taken.samples.empty()) {
    TAVIO_DEBUG(kDictationRecorderLog, "[DictationRecorder] Drain: no samples accumulated");
    // No audio since the last drain is a normal answer, not an error.
    co_return Result{std::nullopt};
  }
  // Both figures are read here because the samples are moved away by the next call.
  const std::uint64_t count = taken.samples.size();
  // Widened to 64 bits before multiplying, so that a high rate times many channels cannot
  // overflow.
  const std::uint64_t per_second = static_cast<std::uint64_t>(taken.sample_rate) * taken.channels;
  auto encoded = co_await encode(std::move(taken));
  if (!encoded) {
    TAVIO_ERROR(kDictationRecorderLog, "[DictationRecorder] Drain encode task panicked: {}",
                encoded.error().to_string());
    co_return std::unexpected(
        RecorderError::encoding_failed("Task panic: " + encoded.error().to_string()));
  }
  if (!*encoded) {
    TAVIO_ERROR(kDictationRecorderLog, "[DictationRecorder] Drain WAV encoding failed: {}",
                encoded->error());
    co_return std::unexpected(RecorderError::encoding_failed(encoded->error()));
  }
  // Samples count all channels: 48000 samples at 48000 Hz stereo are 48000 x 1000 / 96000 = 500
  // ms. A rate or channel count of zero gives 0 ms instead of a division by zero.
  DrainedChunk chunk{std::move(**encoded), per_second == 0 ? 0 : count * 1000 / per_second, count};
  TAVIO_INFO(kDictationRecorderLog,
             "[DictationRecorder] Drained chunk: {} samples -> {} bytes WAV, ~{}ms", count,
             chunk.wav.size(), chunk.duration_ms);
  co_return Result{std::move(chunk)};
}

boost::asio::awaitable<std::expected<void, RecorderError>> DictationRecorder::cancel() {
  using Result = std::expected<void, RecorderError>;
  // Cancelling when nothing is recorded succeeds, so callers need not check first.
  if (state_ == RecorderState::Idle) co_return Result{};
  TAVIO_INFO(kDictationRecorderLog,
             "[Dictation] [DictationRecorder] Cancelling dictation recording");
  // Unlike a stop, this drops the backlog; the join still ensures that no late chunk lands in the
  // buffer cleared below.
  co_await end_capture("Consumer task failed while cancelling", false);
  {
    auto guard = co_await buffer_->lock();
    guard->samples.clear();
    guard->sample_rate.reset();
    guard->channels.reset();
    guard->chunks_lost = 0;
  }
  state_ = RecorderState::Idle;
  started_at_.reset();
  co_return Result{};
}

// Sole user of the recorder. Each command is finished before the next is received, so a drain sent
// during a stop waits and then finds the recorder idle. An answer nobody waits for any more is
// dropped.
boost::asio::awaitable<void> recorder_task(std::shared_ptr<DictationRecorder> recorder,
                                           runtime::mpsc::Receiver<RecorderCommand> commands) {
  namespace rc = recorder_command;
  TAVIO_INFO(kDictationRecorderLog, "[Dictation] [RecorderTask] Recorder task started");
  while (true) {
    auto command = co_await commands.recv();
    // No command means that the channel has closed, as it does once the handles holding its sender
    // are gone.
    if (!command) break;
    if (auto* start = std::get_if<rc::Start>(&*command)) {
      auto result = co_await recorder->start(std::move(start->on_lost));
      (void)start->reply.send(std::move(result));
    } else if (auto* stop = std::get_if<rc::Stop>(&*command)) {
      auto result = co_await recorder->stop();
      (void)stop->reply.send(std::move(result));
    } else if (auto* drain = std::get_if<rc::Drain>(&*command)) {
      auto result = co_await recorder->drain();
      (void)drain->reply.send(std::move(result));
    } else if (auto* cancel = std::get_if<rc::Cancel>(&*command)) {
      auto result = co_await recorder->cancel();
      (void)cancel->reply.send(std::move(result));
    } else if (auto* listen = std::get_if<rc::Listen>(&*command)) {
      (void)listen->reply.send(recorder->listen());
    }
  }
  TAVIO_INFO(kDictationRecorderLog, "[Dictation] [RecorderTask] Recorder task stopped");
}

// Sends one command and waits for its answer; ChannelClosed when the task is unreachable.
template <typename Command, typename Reply, typename... Extra>
boost::asio::awaitable<std::expected<Reply, RecorderError>> ask(
    runtime::mpsc::Sender<RecorderCommand>& commands, Extra... extra) {
  // A private channel per request, so answers cannot be mixed up between callers.
  auto [reply_tx, reply_rx] = runtime::oneshot::channel<Reply>();
  RecorderCommand command{Command{std::move(reply_tx), std::move(extra)...}};
  auto sent = co_await commands.send(std::move(command));
  // Sending fails when the task no longer receives. The next check covers a command that was
  // accepted but whose reply channel was dropped unanswered.
  if (!sent) co_return std::unexpected(RecorderError::channel_closed());
  auto reply = co_await reply_rx.recv();
  if (!reply) co_return std::unexpected(RecorderError::channel_closed());
  co_return std::move(*reply);
}

// Merges the two places an error can come from, the trip to the task (outer) and the command
// itself (inner), into one result.
template <typename T>
std::expected<T, RecorderError> flatten(
    std::expected<std::expected<T, RecorderError>, RecorderError> outer) {
  if (!outer) return std::unexpected(std::move(outer.error()));
  return std::move(*outer);
}

}  // namespace

boost::asio::awaitable<std::expected<void, RecorderError>>
DictationRecorderHandle::start_dictation_recording(DeviceLostHandler on_lost) {
  auto reply = co_await ask<recorder_command::Start, std::expected<void, RecorderError>>(
      commands_, std::move(on_lost));
  co_return flatten(std::move(reply));
}

boost::asio::awaitable<std::expected<WavBytes, RecorderError>>
DictationRecorderHandle::stop_dictation_recording() {
  auto reply =
      co_await ask<recorder_command::Stop, std::expected<WavBytes, RecorderError>>(commands_);
  co_return flatten(std::move(reply));
}

boost::asio::awaitable<std::expected<std::optional<DrainedChunk>, RecorderError>>
DictationRecorderHandle::drain_dictation_chunk() {
  auto reply = co_await ask<recorder_command::Drain,
                            std::expected<std::optional<DrainedChunk>, RecorderError>>(commands_);
  co_return flatten(std::move(reply));
}

boost::asio::awaitable<std::expected<void, RecorderError>>
DictationRecorderHandle::cancel_dictation_recording() {
  auto reply =
      co_await ask<recorder_command::Cancel, std::expected<void, RecorderError>>(commands_);
  co_return flatten(std::move(reply));
}

boost::asio::awaitable<std::optional<ChunkReceiver>>
DictationRecorderHandle::listen_dictation_audio() {
  // Asks for a plain optional, since listening has no error of its own. An unreachable task is
  // answered like "not recording", so the caller cannot tell the two apart.
  auto reply = co_await ask<recorder_command::Listen, std::optional<ChunkReceiver>>(commands_);
  if (!reply) co_return std::nullopt;
  co_return std::move(*reply);
}

DictationRecorderHandle spawn_dictation_recorder(
    runtime::Runtime& runtime, MicrophoneSource source,
    std::shared_ptr<DictationInputStore> input_device) {
  // The queue is bounded: when it is full, the sending caller waits.
  auto [sender, receiver] = runtime::mpsc::channel<RecorderCommand>(kRecorderCommandCapacity);
  auto recorder =
      std::make_shared<DictationRecorder>(runtime, std::move(source), std::move(input_device));
  // Detached, since nobody joins this task: it owns the recorder and ends by itself when the
  // command channel closes.
  runtime.spawn_detached(recorder_task(std::move(recorder), std::move(receiver)),
                         "dictation-recorder");
  return DictationRecorderHandle(std::move(sender));
}

}  // namespace tavio::audio_recorder
