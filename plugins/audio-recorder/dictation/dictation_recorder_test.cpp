// The dictation recorder's command task on the simulated host: state table, drains, stop after a
// drain, cancel, the fall-back to the default microphone, and the live audio for the visualiser.

#include "plugins/audio-recorder/dictation/dictation_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/audio/sim/sim_host.h"
#include "plugins/audio-recorder/dictation/dictation_capture.h"
#include "plugins/audio-recorder/shared/device.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"

namespace tavio::audio_recorder {
namespace {

namespace pa = platform::audio;
using namespace std::chrono_literals;
using boost::asio::awaitable;

std::uint32_t u32_at(const WavBytes& wav, std::size_t at) {
  return wav[at] | (wav[at + 1] << 8) | (wav[at + 2] << 16) |
         (static_cast<std::uint32_t>(wav[at + 3]) << 24);
}

struct DictationBench {
  std::shared_ptr<pa::sim::SimHost> host = std::make_shared<pa::sim::SimHost>();
  std::shared_ptr<pa::sim::SimDevice> mic = host->add_input_device("Desk Mic");
  std::shared_ptr<pa::sim::SimDevice> usb = host->add_input_device("USB Mic");
  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 2}};
  std::unique_ptr<DictationCapture> capture;
  std::optional<DictationRecorderHandle> recorder;

  DictationBench() {
    host->set_default_input(mic);
    mic->set_source(pa::sim::tone(440, 0.5f));
    usb->set_source(pa::sim::tone(1000, 0.5f));
    MicrophoneSource source{host};
    source.audio_primed->store(true);
    capture = std::make_unique<DictationCapture>(source);
    recorder = capture->recorder(rt);
  }

  template <typename F>
  auto run(F op) {
    using T = typename decltype(op())::value_type;
    return rt.block_on([&]() -> awaitable<T> { co_return co_await op(); });
  }
  auto start() {
    return run([&] { return recorder->start_dictation_recording(); });
  }
  auto stop() {
    return run([&] { return recorder->stop_dictation_recording(); });
  }
  auto drain() {
    return run([&] { return recorder->drain_dictation_chunk(); });
  }
  auto cancel() {
    return run([&] { return recorder->cancel_dictation_recording(); });
  }
  auto listen() {
    return run([&] { return recorder->listen_dictation_audio(); });
  }
  void choose(std::optional<std::string> id) {
    rt.block_on([&]() -> awaitable<void> { co_await capture->input_device()->set(id); });
  }
  // Feeds `frames` and waits until the consumer has collected them (drain keeps the count).
  void feed(pa::sim::SimDevice& device, std::uint32_t frames) {
    device.pump(frames);
    // The consumer task appends what the callback published; give it time on a loaded machine.
    std::this_thread::sleep_for(300ms);
  }
};

TEST(DictationRecorder, StateTableWhileIdle) {
  DictationBench bench;
  EXPECT_EQ(bench.stop().error(), RecorderError::not_running());
  EXPECT_EQ(bench.drain().error(), RecorderError::not_running());
  EXPECT_TRUE(bench.cancel());
  EXPECT_FALSE(bench.listen());
}

TEST(DictationRecorder, DrainsAreDisjointFromTheFinalRecording) {
  testing::LogCapture logs;
  DictationBench bench;
  ASSERT_TRUE(bench.start());
  EXPECT_EQ(bench.start().error(), RecorderError::already_running());
  EXPECT_EQ(bench.mic->playing_stream_count(), 1u);

  bench.feed(*bench.mic, 48000);  // one second of 48 kHz stereo
  auto first = bench.drain();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->sample_count, 96000u);
  EXPECT_EQ((*first)->duration_ms, 1000u);
  EXPECT_EQ((*first)->wav.size(), 32044u);
  EXPECT_EQ(u32_at((*first)->wav, 24), 16000u);
  EXPECT_TRUE(logs.contains(
      "[DictationRecorder] Drained chunk: 96000 samples -> 32044 bytes WAV, ~1000ms"));

  auto second = bench.drain();
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);  // nothing new since the last drain

  bench.feed(*bench.mic, 4800);  // 100 ms more
  auto wav = bench.stop();
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->size(), 44u + 2 * 1600u);
  EXPECT_EQ(bench.mic->live_stream_count(), 0u);
  EXPECT_TRUE(logs.contains(
      "[Dictation] [DictationRecorder] Captured 9600 samples at 48000Hz, 2 channels"));
  EXPECT_EQ(bench.drain().error(), RecorderError::not_running());
}

TEST(DictationRecorder, StopWithoutAudioGivesAnEmptyWav) {
  testing::LogCapture logs;
  DictationBench bench;
  ASSERT_TRUE(bench.start());
  auto wav = bench.stop();
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->size(), 44u);
  EXPECT_TRUE(logs.contains("Captured 0 samples at 16000Hz, 1 channels"));
  EXPECT_TRUE(logs.contains("RMS=-infdBFS, peak=-infdBFS"));
}

// Keeps a worker of the run time from anything else until `release`.
awaitable<void> hold_worker(std::atomic<int>& held, const std::atomic<bool>& release) {
  ++held;
  while (!release) std::this_thread::sleep_for(1ms);
  co_return;
}

// A busy machine: the recorder's run time gets no turn while five seconds of 10 ms buffers come
// in. Once it does, it catches up with every one of them.
TEST(DictationRecorder, ARecorderHeldUpForSecondsLosesNoAudio) {
  testing::LogCapture logs;
  DictationBench bench;
  ASSERT_TRUE(bench.start());
  std::atomic<int> held{0};
  std::atomic<bool> release{false};
  std::vector<runtime::JoinHandle<void>> holders;
  for (int i = 0; i < 2; ++i) {
    holders.push_back(bench.rt.spawn(hold_worker(held, release)));
  }
  while (held < 2) std::this_thread::sleep_for(1ms);
  for (int i = 0; i < 500; ++i) bench.mic->pump(480);
  release = true;
  for (auto& holder : holders) bench.rt.block_on(holder.join());

  auto wav = bench.stop();
  ASSERT_TRUE(wav);
  EXPECT_TRUE(logs.contains("[Dictation] [DictationRecorder] Captured 480000 samples at 48000Hz"));
  EXPECT_FALSE(logs.contains("audio chunks were lost"));
  EXPECT_EQ(wav->size(), 44u + 2 * 80000u);  // five seconds at 16 kHz
}

TEST(DictationRecorder, CancelDiscardsAndTheNextRecordingStartsEmpty) {
  DictationBench bench;
  ASSERT_TRUE(bench.start());
  bench.feed(*bench.mic, 4800);
  ASSERT_TRUE(bench.cancel());
  EXPECT_EQ(bench.mic->live_stream_count(), 0u);
  EXPECT_EQ(bench.stop().error(), RecorderError::not_running());

  bench.mic->set_default_config(pa::SupportedStreamConfig{
      1, 16000, pa::SupportedBufferSize::unknown(), pa::SampleFormat::I16});
  ASSERT_TRUE(bench.start());
  bench.feed(*bench.mic, 1600);
  auto chunk = bench.drain();
  ASSERT_TRUE(chunk && *chunk);
  EXPECT_EQ((*chunk)->sample_count, 1600u);  // the new format, nothing from before the cancel
  EXPECT_EQ((*chunk)->duration_ms, 100u);
  ASSERT_TRUE(bench.cancel());
}

TEST(DictationRecorder, UsesTheChosenDeviceAndFallsBackToTheDefault) {
  testing::LogCapture logs;
  DictationBench bench;
  const auto usb_id = device_id_for_name("USB Mic", false);
  bench.choose(usb_id);
  ASSERT_TRUE(bench.start());
  EXPECT_EQ(bench.usb->playing_stream_count(), 1u);
  EXPECT_EQ(bench.mic->live_stream_count(), 0u);
  ASSERT_TRUE(bench.cancel());

  bench.host->remove_device(bench.usb);
  ASSERT_TRUE(bench.start());
  EXPECT_EQ(bench.mic->playing_stream_count(), 1u);
  EXPECT_TRUE(logs.contains("Cached input device id '" + usb_id +
                            "' unavailable (DeviceNotFound(\"" + usb_id +
                            "\")); falling back to system default"));
  ASSERT_TRUE(bench.cancel());
  auto stored = bench.rt.block_on([&]() -> awaitable<std::optional<std::string>> {
    co_return co_await bench.capture->input_device()->get();
  });
  EXPECT_EQ(stored, usb_id);  // kept for the next start

  bench.host->remove_device(bench.mic);
  EXPECT_EQ(bench.start().error(), RecorderError::device_not_found("default"));
  EXPECT_TRUE(
      logs.contains("[Dictation] [DictationRecorder] Default input device fallback failed: "
                    "DeviceNotFound(\"default\")"));
  EXPECT_EQ(bench.stop().error(), RecorderError::not_running());  // back to idle
}

TEST(DictationRecorder, ADeviceThatCannotOpenFailsTheStart) {
  DictationBench bench;
  bench.mic->fail_build(pa::SampleFormat::F32, pa::AudioError::backend("busy"));
  auto started = bench.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), RecorderError::Kind::InitializationFailed);
  EXPECT_EQ(bench.stop().error(), RecorderError::not_running());
}

TEST(DictationRecorder, ListenGivesTheLiveChunksUntilTheRecordingEnds) {
  DictationBench bench;
  ASSERT_TRUE(bench.start());
  auto receiver = bench.listen();
  ASSERT_TRUE(receiver);
  bench.mic->pump(480);
  auto chunk = receiver->recv_blocking(2s);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->samples->size(), 960u);
  ASSERT_TRUE(bench.stop());
  auto item = receiver->recv_blocking(2s);
  while (item) item = receiver->recv_blocking(2s);
  EXPECT_TRUE(item.error().is(runtime::ChannelError::Kind::closed));
}

TEST(DictationVisualizer, FollowsTheRecordingAndStopsQuietlyTwice) {
  testing::LogCapture logs;
  DictationBench bench;
  auto events = std::make_shared<std::atomic<int>>(0);
  LevelsSink sink = [events](const AudioLevelsPayload&) { ++*events; };
  auto start_visualizer = [&] {
    bench.rt.block_on([&]() -> awaitable<void> {
      co_await bench.capture->visualizer().start(*bench.recorder, sink);
    });
  };
  auto stop_visualizer = [&] {
    bench.rt.block_on([&]() -> awaitable<void> { co_await bench.capture->visualizer().stop(); });
  };
  start_visualizer();
  EXPECT_TRUE(logs.contains("[Dictation] [DictationVisualizer] No active recording to visualize"));

  ASSERT_TRUE(bench.start());
  start_visualizer();
  start_visualizer();  // replaces the first
  bench.mic->feed_in_real_time(10ms);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (events->load() < 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_GE(events->load(), 5);
  ASSERT_TRUE(bench.stop());
  bench.mic->stop_real_time();
  // The last bars keep coming until the visualiser is stopped.
  const int at_stop = events->load();
  std::this_thread::sleep_for(200ms);
  EXPECT_GT(events->load(), at_stop);
  stop_visualizer();
  std::this_thread::sleep_for(100ms);
  const int after = events->load();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(events->load(), after);
  logs.clear();
  stop_visualizer();
  EXPECT_FALSE(logs.contains("Stopped dictation visualizer"));
}

}  // namespace
}  // namespace tavio::audio_recorder
