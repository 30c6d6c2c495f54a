// The microphone producer on the simulated host, in real time: chunks as captured, the
// readiness hand-shake's failures, priming once per source, and the loss of the device.

#include "plugins/audio-recorder/stream/producers/microphone_producer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "platform/audio/sim/sim_host.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"

namespace tavio::audio_recorder {
namespace {

namespace pa = platform::audio;
using namespace std::chrono_literals;
using boost::asio::awaitable;

// Pairs a simulated host holding one default microphone with a two-thread runtime. Tests script
// and pump the device through mic, while producers look it up through source, which holds the same
// host.
struct Bench {
  std::shared_ptr<pa::sim::SimHost> host = std::make_shared<pa::sim::SimHost>();
  std::shared_ptr<pa::sim::SimDevice> mic;
  MicrophoneSource source;
  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 2}};

  // Priming is off by default because it makes the first start slow: the test that turns it on
  // expects that start to take at least 1100 ms.
  explicit Bench(pa::SupportedStreamConfig config = pa::sim::SimHost::default_config(),
                 bool primed = true) {
    mic = host->add_input_device("Desk Mic", config);
    host->set_default_input(mic);
    source.host = host;
    // Writes through the shared pointer, so producers built from copies of source all see this one
    // flag.
    source.audio_primed->store(primed);
  }

  // Drives the start coroutine to its end on the test's thread. The lambda may capture by
  // reference because block_on returns only once the coroutine is done. The sender is moved along,
  // so no extra copy stays behind here to hold the channel open.
  std::expected<void, RecorderError> start(MicrophoneProducer& producer, ChunkSender sender) {
    return rt.block_on([&]() -> awaitable<std::expected<void, RecorderError>> {
      co_return co_await producer.start(std::move(sender));
    });
  }
};

DeviceEntry default_entry() { return {"default", "Desk Mic", true}; }

TEST(MicrophoneProducer, PublishesConvertedChunksOfTheDeviceFormat) {
  // The rate differs from ProducerConfig's default of 48000, so finding 44100 in the chunk shows
  // that the device's own format was opened.
  Bench bench({2, 44100, pa::SupportedBufferSize::unknown(), pa::SampleFormat::I16});
  // Halves and quarters are exact both as floats and on a 16-bit scale (0.5 of 32768 is 16384), so
  // the chunk can be compared for equality without a tolerance.
  bench.mic->set_source(pa::sim::samples({0.5f, -0.5f, 0.25f, -0.25f}));
  auto [tx, rx] = runtime::broadcast::channel<AudioChunk>(kChunkChannelCapacity);
  MicrophoneProducer producer(bench.source, default_entry(), ProducerConfig{});
  ASSERT_TRUE(bench.start(producer, tx));
  EXPECT_TRUE(producer.is_running());
  // A second start is refused while the first capture runs and must leave it undisturbed: the
  // chunk received below still comes from it.
  EXPECT_EQ(bench.start(producer, tx).error(), RecorderError::already_running());

  // Two frames of two channels make the four interleaved samples expected below.
  bench.mic->pump(2);
  auto chunk = rx.recv_blocking(2s);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->sample_rate, 44100u);
  EXPECT_EQ(chunk->channels, 2u);
  EXPECT_EQ(*chunk->samples, (std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f}));
  // The time of day in milliseconds since the epoch exceeds this bound. The same time in seconds,
  // a thousand times smaller, or a clock counting from boot would not.
  EXPECT_GT(chunk->timestamp_ms, 1'600'000'000'000u);

  producer.stop();
  EXPECT_FALSE(producer.is_running());
  // Can be checked without waiting because stop() returns only after the audio thread, which owns
  // the stream, has ended.
  EXPECT_EQ(bench.mic->live_stream_count(), 0u);
  // Restartable with a new thread.
  ASSERT_TRUE(bench.start(producer, tx));
  producer.stop();
}

// Each case breaks one stage of opening the stream and expects start() itself to return that
// stage's reason, with nothing left running.
TEST(MicrophoneProducer, StartReportsWhyTheStreamCannotBeOpened) {
  struct Case {
    const char* what;
    std::function<void(pa::sim::SimDevice&)> script;
    RecorderError expected;
  };
  const Case cases[] = {
      {"unsupported format",
       [](pa::sim::SimDevice& d) {
         d.set_default_config(pa::SupportedStreamConfig{
             1, 48000, pa::SupportedBufferSize::unknown(), pa::SampleFormat::I24});
       },
       RecorderError::initialization_failed("Unsupported sample format: I24")},
      {"configuration unreadable",
       [](pa::sim::SimDevice& d) {
         d.set_default_config(std::unexpected(pa::AudioError::backend("no config")));
       },
       RecorderError::initialization_failed(pa::AudioError::backend("no config").message())},
      {"build fails",
       [](pa::sim::SimDevice& d) {
         // The failure is set per sample format, so it has to name the format that the bench's
         // default configuration opens.
         d.fail_build(pa::SampleFormat::F32, pa::AudioError::backend("busy"));
       },
       RecorderError::initialization_failed(pa::AudioError::backend("busy").message())},
      {"play fails",
       [](pa::sim::SimDevice& d) {
         d.fail_play(pa::SampleFormat::F32, pa::AudioError::backend("held"));
       },
       RecorderError::initialization_failed(pa::AudioError::backend("held").message())},
  };
  for (const auto& c : cases) {
    // A new bench for each case keeps one scripted failure from leaking into the next.
    Bench bench;
    c.script(*bench.mic);
    auto [tx, rx] = runtime::broadcast::channel<AudioChunk>(4);
    MicrophoneProducer producer(bench.source, default_entry(), ProducerConfig{});
    auto started = bench.start(producer, tx);
    ASSERT_FALSE(started) << c.what;
    EXPECT_EQ(started.error(), c.expected) << c.what;
    EXPECT_FALSE(producer.is_running()) << c.what;
    producer.stop();  // returns at once
  }
  Bench bench;
  // No device on the host has this id. The error must carry the id that was looked up, not the
  // display name "Gone".
  MicrophoneProducer missing(bench.source, {"input-1234", "Gone", false}, ProducerConfig{});
  auto [tx, rx] = runtime::broadcast::channel<AudioChunk>(4);
  EXPECT_EQ(bench.start(missing, tx).error(), RecorderError::device_not_found("input-1234"));
}

TEST(MicrophoneProducer, PrimesOncePerSourceEvenWhenPrimingFails) {
  testing::LogCapture logs;
  Bench bench(pa::sim::SimHost::default_config(), /*primed=*/false);
  auto [tx, rx] = runtime::broadcast::channel<AudioChunk>(4);
  // Measured around start() because priming happens on the audio thread before start() reports
  // readiness.
  const auto began = std::chrono::steady_clock::now();
  MicrophoneProducer first(bench.source, default_entry(), ProducerConfig{});
  ASSERT_TRUE(bench.start(first, tx));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 1100ms);
  first.stop();
  // A different producer built from the same source: it shares the primed flag with the first, so
  // it takes the skipping branch.
  MicrophoneProducer second(bench.source, default_entry(), ProducerConfig{});
  ASSERT_TRUE(bench.start(second, tx));
  second.stop();
  auto messages = logs.messages();
  // Counts exact messages instead of testing for presence, since a second priming would also leave
  // the line in the log.
  EXPECT_EQ(std::ranges::count(
                messages, std::string("[MicrophoneProducer] Priming audio system (first run)")),
            1);
  EXPECT_EQ(
      std::ranges::count(messages,
                         std::string("[MicrophoneProducer] Audio system already primed, skipping")),
      1);
}

TEST(MicrophoneProducer, LosingTheDeviceEndsTheCaptureAndClosesTheChannel) {
  testing::LogCapture logs;
  Bench bench;
  auto [tx, rx] = runtime::broadcast::channel<AudioChunk>(kChunkChannelCapacity);
  {
    MicrophoneProducer producer(bench.source, default_entry(), ProducerConfig{});
    // The only sender is moved into the producer. A copy kept by the test would hold the channel
    // open, and the receive below would time out instead of seeing it close.
    ASSERT_TRUE(bench.start(producer, std::move(tx)));
    bench.mic->unplug();
    // The capture ends on its own: the stream, and with it the last sender, goes away.
    auto item = rx.recv_blocking(3s);
    while (item) item = rx.recv_blocking(3s);
    // The loop above first drains buffered chunks, then stops at any error, a timeout included, so
    // the kind has to be checked to prove that the channel closed.
    EXPECT_TRUE(item.error().is(runtime::ChannelError::Kind::closed));
    // Read straight after the close, so the capture must have updated both flags before its last
    // sender goes away.
    EXPECT_TRUE(producer.device_lost());
    EXPECT_FALSE(producer.is_running());
    // A capture that ended on its own must still accept stop(), which then only has the finished
    // thread to join.
    producer.stop();
  }
  EXPECT_TRUE(logs.contains("[MicrophoneProducer] Input device lost"));
}

}  // namespace
}  // namespace tavio::audio_recorder
