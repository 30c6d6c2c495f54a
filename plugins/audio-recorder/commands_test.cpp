// The idle-stream commands and the device listing on the simulated host, in real time.

#include "plugins/audio-recorder/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/audio/sim/sim_host.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"

namespace tavio::audio_recorder {
namespace {

namespace pa = platform::audio;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using Outcome = std::expected<void, std::string>;

// A simulated host with two microphones, the first one the default, and a run time to drive the
// commands from plain test code. Sink calls are counted in `events`.
struct IdleBench {
  std::shared_ptr<pa::sim::SimHost> host = std::make_shared<pa::sim::SimHost>();
  std::shared_ptr<pa::sim::SimDevice> mic = host->add_input_device("Desk Mic");
  std::shared_ptr<pa::sim::SimDevice> usb = host->add_input_device("USB Mic");
  MicrophoneSource source;
  IdleStreamState state;
  std::shared_ptr<std::atomic<int>> events = std::make_shared<std::atomic<int>>(0);
  // Declared last and so destroyed first: the run time goes before the state, the source and the
  // devices its tasks may use.
  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 2}};

  IdleBench() {
    host->set_default_input(mic);
    source.host = host;
    source.audio_primed->store(true);
  }
  // The body runs before any member is destroyed, so the run time can still carry out the stop.
  // Stopping an empty slot succeeds, so tests that already stopped are fine.
  ~IdleBench() { (void)stop(); }

  Outcome start(std::optional<std::string> id) {
    return rt.block_on([&]() -> awaitable<Outcome> {
      // The sink holds its own share of the counter, so it does not depend on the bench's
      // lifetime. The empty lock place below means the start queues at once.
      LevelsSink sink = [events = events](const AudioLevelsPayload&) { ++*events; };
      co_return co_await start_idle_stream(state, {}, source, std::move(sink), id);
    });
  }
  Outcome stop() {
    return rt.block_on([&]() -> awaitable<Outcome> { co_return co_await stop_idle_stream(state); });
  }
  // No value means an empty slot, or a lock held by someone else; the tests ask after block_on has
  // returned, when their own command is done with the lock.
  std::optional<DeviceEntry> engine_device() {
    auto slot = state.engine.try_lock();
    if (!slot || !**slot) return std::nullopt;
    return (**slot)->device();
  }
};

TEST(IdleStream, DefaultAlreadyRunningUnknownIdsAndStopTwice) {
  testing::LogCapture logs;
  IdleBench bench;
  ASSERT_EQ(bench.start(std::nullopt), Outcome{});
  // Without an id the entry carries the id "default" but the real name of the host's default
  // microphone.
  EXPECT_EQ(bench.engine_device(), (DeviceEntry{"default", "Desk Mic", true}));
  EXPECT_EQ(bench.mic->playing_stream_count(), 1u);
  EXPECT_TRUE(logs.contains("[start_idle_stream] >>> IDLE STREAM START | device_id=None"));

  // A second start, for the same or another device, is refused and the first stream goes on.
  EXPECT_EQ(bench.start(device_id_for_name("USB Mic", false)),
            std::unexpected(std::string("Stream is already running")));
  EXPECT_EQ(bench.start(std::nullopt), std::unexpected(std::string("Stream is already running")));
  EXPECT_EQ(bench.mic->playing_stream_count(), 1u);
  EXPECT_EQ(bench.usb->live_stream_count(), 0u);

  EXPECT_EQ(bench.stop(), Outcome{});
  EXPECT_EQ(bench.mic->live_stream_count(), 0u);
  EXPECT_FALSE(bench.engine_device());
  // Cleared so that the message checked below can only come from the second stop.
  logs.clear();
  EXPECT_EQ(bench.stop(), Outcome{});
  EXPECT_TRUE(logs.contains("[stop_idle_stream] No engine to stop (already stopped)"));

  // "" is an id like any other; an unknown id leaves the slot empty for the next start.
  EXPECT_EQ(bench.start(""), std::unexpected(std::string("Audio device not found: ")));
  EXPECT_EQ(bench.start("input-0"),
            std::unexpected(std::string("Audio device not found: input-0")));
  EXPECT_FALSE(bench.engine_device());
  const auto usb_id = device_id_for_name("USB Mic", false);
  ASSERT_EQ(bench.start(usb_id), Outcome{});
  // The flag is false because the id given was not "default".
  EXPECT_EQ(bench.engine_device(), (DeviceEntry{usb_id, "USB Mic", false}));
  EXPECT_EQ(bench.usb->playing_stream_count(), 1u);
}

// The default microphone offers a sample format that the stream does not support. The start has to
// report this as its own error, not succeed with a meter that stays still.
TEST(IdleStream, ADeviceThatCannotBeOpenedFailsTheStartInsteadOfABlankMeter) {
  IdleBench bench;
  bench.mic->set_default_config(pa::SupportedStreamConfig{
      2, 48000, pa::SupportedBufferSize::unknown(), pa::SampleFormat::I32});
  EXPECT_EQ(bench.start(std::nullopt),
            std::unexpected(
                std::string("Failed to initialize audio stream: Unsupported sample format: I32")));
  EXPECT_FALSE(bench.engine_device());
  // The failed start has released the lock and left the slot empty, so another microphone can
  // start at once.
  EXPECT_EQ(bench.start(device_id_for_name("USB Mic", false)), Outcome{});
}

TEST(IdleStream, AStreamWhoseDeviceWasLostIsStoppedAndReplacedByTheNextStart) {
  IdleBench bench;
  ASSERT_EQ(bench.start(std::nullopt), Outcome{});
  bench.mic->unplug();
  std::this_thread::sleep_for(300ms);  // the capture notices within one poll
  // The device is back, but the old stream stays lost: the starts below get past the running check
  // although an engine is still in the slot.
  bench.mic->replug();
  // A start that fails leaves the engine in place; only a started one replaces it.
  EXPECT_EQ(bench.start("input-0"),
            std::unexpected(std::string("Audio device not found: input-0")));
  EXPECT_EQ(bench.engine_device(), (DeviceEntry{"default", "Desk Mic", true}));
  ASSERT_EQ(bench.start(device_id_for_name("USB Mic", false)), Outcome{});
  EXPECT_EQ(bench.usb->playing_stream_count(), 1u);
  // Replacing the engine also stopped the old one, so nothing is left open on the first
  // microphone.
  EXPECT_EQ(bench.mic->live_stream_count(), 0u);
}

// A lost microphone is told to the stream's owner, and ending the lost stream empties the slot;
// a stream started since on a device that is there is left alone.
TEST(IdleStream, ALostDeviceIsToldAndItsStreamEnded) {
  IdleBench bench;
  // Shared, because the handler keeps its own copies and is called from the capture side, not from
  // this test's body.
  auto told = std::make_shared<std::atomic<int>>(0);
  auto reason = std::make_shared<std::string>();
  auto on_lost = [told, reason](const std::string& why) {
    *reason = why;
    // Counted after the text is written: once the test reads 1 from the atomic, the finished
    // string is visible to it as well.
    ++*told;
  };
  // The bench's own start passes no loss handler, so this one calls the command directly.
  auto start_told = [&](std::optional<std::string> id) {
    return bench.rt.block_on([&]() -> awaitable<Outcome> {
      co_return co_await start_idle_stream(bench.state, {}, bench.source, [](auto&) {}, id,
                                           on_lost);
    });
  };
  auto end_lost = [&] {
    bench.rt.block_on([&]() -> awaitable<void> { co_await end_lost_idle_stream(bench.state); });
  };
  ASSERT_EQ(start_told(std::nullopt), Outcome{});
  // Nothing is lost yet, so this call must leave the running stream alone.
  end_lost();
  EXPECT_TRUE(bench.engine_device()) << "a stream whose device is there stays";
  bench.mic->unplug();
  // Polls for at most 100 x 10 ms, about one second, and goes on as soon as the loss is told.
  for (int i = 0; i < 100 && told->load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(told->load(), 1);
  EXPECT_FALSE(reason->empty());
  end_lost();
  EXPECT_FALSE(bench.engine_device());
  EXPECT_EQ(bench.mic->live_stream_count(), 0u);
  bench.mic->replug();
}

TEST(IdleStream, LevelsFlowAfterTheWarmUpAndStopWithTheStream) {
  IdleBench bench;
  bench.mic->set_source(pa::sim::tone(440, 0.5f));
  bench.mic->feed_in_real_time(10ms);
  ASSERT_EQ(bench.start(std::nullopt), Outcome{});
  // 45 warm-up ticks of 33 ms come first.
  std::this_thread::sleep_for(1s);
  // The warm-up lasts 45 x 33 ms = 1485 ms, so after one second no level may have come through.
  EXPECT_EQ(bench.events->load(), 0);
  // Five levels are due about 1485 + 5 x 33 = 1650 ms after the start; the wide deadline only
  // matters on a slow machine.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (bench.events->load() < 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_GE(bench.events->load(), 5);
  ASSERT_EQ(bench.stop(), Outcome{});
  const int after_stop = bench.events->load();
  // About six ticks of 33 ms fit in this wait, so a meter still running would show up as a higher
  // count.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(bench.events->load(), after_stop);
  bench.mic->stop_real_time();
}

// Drives the engine without the command layer, so the refusal of a second start and the harmless
// second stop seen here are the engine's own.
TEST(StreamEngine, StartTwiceStopTwiceAndRestart) {
  testing::LogCapture logs;
  IdleBench bench;
  // Declared after the bench and so destroyed before it, while the run time and the devices still
  // exist.
  StreamEngine engine(
      bench.source, [](const AudioLevelsPayload&) {}, {"default", "Desk Mic", true},
      ProducerConfig{});
  // Takes a callable, not an awaitable, because an awaitable can be awaited once and each run
  // needs a fresh one.
  auto run = [&](auto op) {
    return bench.rt.block_on(
        [&]() -> awaitable<std::expected<void, RecorderError>> { co_return co_await op(); });
  };
  auto start = [&] { return engine.start(); };
  auto stop = [&] { return engine.stop(); };
  EXPECT_EQ(engine.try_is_running(), std::optional<bool>(false));
  ASSERT_TRUE(run(start));
  EXPECT_EQ(engine.try_is_running(), std::optional<bool>(true));
  EXPECT_EQ(run(start).error(), RecorderError::already_running());
  ASSERT_TRUE(run(stop));
  ASSERT_TRUE(run(stop));
  EXPECT_TRUE(logs.contains("[StreamEngine] Already stopped, returning"));
  // A stopped engine can be started again; it does not have to be rebuilt.
  ASSERT_TRUE(run(start));
  EXPECT_EQ(bench.mic->playing_stream_count(), 1u);
  ASSERT_TRUE(run(stop));
  EXPECT_EQ(bench.mic->live_stream_count(), 0u);
}

TEST(GetAvailableDevices, AnswersFromAFreshListingAndFailsWithTheBackendText) {
  IdleBench bench;
  bench.host->add_output_device("Speakers");
  DeviceSnapshotCache cache;
  auto devices = get_available_devices(*bench.host, cache);
  ASSERT_TRUE(devices);
  // Both microphones come from the bench; the one output was added above.
  EXPECT_EQ(devices->input_devices.size(), 2u);
  EXPECT_EQ(devices->output_devices.size(), 1u);
  // The inputs can still be listed, so this shows that a failing output listing alone fails the
  // whole call.
  bench.host->fail_output_listing(pa::AudioError::backend("server gone"));
  EXPECT_EQ(get_available_devices(*bench.host, cache).error(),
            "Audio host error: " + pa::AudioError::backend("server gone").message());
  EXPECT_TRUE(check_microphone_permission());
}

}  // namespace
}  // namespace tavio::audio_recorder
