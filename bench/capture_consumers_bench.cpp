// The two consumers of a capture over one simulated hour of 48 kHz stereo, fed as the router
// feeds them (10 ms frames): the WAV writer through its channel and batches (into a file system
// that drops the bytes, so the disk is not what is measured), and the visualiser's thinning,
// ring and 33 ms level computation. "realtime_x" is the simulated hour over the time taken for
// two such sources on one core.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "app/audio/record/consumers/capture_router.h"
#include "app/audio/record/consumers/visualizer.h"
#include "app/audio/record/consumers/wav_writer.h"
#include "app/audio/record/integrity_monitor.h"
#include "runtime/runtime.h"

namespace {

using namespace tavio::app::audio;
namespace rt = tavio::runtime;

constexpr std::size_t kFrameSamples = 960;  // 10 ms of 48 kHz stereo
constexpr std::size_t kFramesPerHour = 360'000;
// Whole 33 ms steps in 3,600,000 ms, with the remainder dropped.
constexpr std::size_t kTicksPerHour = 3600'000 / 33;
// Only one source is run; the figures are scaled by this, as if the second cost the same on the
// same core.
constexpr double kSources = 2.0;

// Every call reports success, so the writer never meets an I/O error here. DoNotOptimize keeps the
// bytes from being optimised away although nothing stores them.
class DroppingOutput final : public WavOutput {
 public:
  std::expected<void, std::string> write_at(std::uint64_t, std::span<const std::byte> bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    return {};
  }
  std::expected<void, std::string> truncate(std::uint64_t) override { return {}; }
  std::expected<void, std::string> close() override { return {}; }
};

class DroppingFiles final : public WavFileSystem {
 public:
  std::expected<std::unique_ptr<WavOutput>, std::string> create(const std::string&) override {
    return std::make_unique<DroppingOutput>();
  }
};

Frame tone_frame() {
  Frame frame(kFrameSamples);
  for (std::size_t i = 0; i < kFrameSamples; ++i) frame[i] = 0.3f * std::sin(0.01f * static_cast<float>(i));
  return frame;
}

// If one source takes 18 s, two take 36 s: realtime_x is 3600 / 36 = 100 and cpu_share_pct is 1.
// The counters are assigned, not summed, so a further iteration would replace them.
void set_realtime(benchmark::State& state, double seconds_per_source) {
  state.counters["realtime_x"] = 3600.0 / (seconds_per_source * kSources);
  state.counters["cpu_share_pct"] = 100.0 * seconds_per_source * kSources / 3600.0;
}

// Plays the router's part: spawns the writer, sends it the format, an hour of frames and a stop,
// then joins it. The clock for the counters starts before the runtime is built and is read after
// the join, so work still queued when the last frame is sent is included.
void BM_WavWriterHour(benchmark::State& state) {
  const Frame frame = tone_frame();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    rt::Runtime runtime{rt::Runtime::Options{.worker_threads = 1, .thread_name = "bench-writer"}};
    CaptureConfig config;
    config.silence_timeout = std::chrono::hours(1);
    auto [frame_tx, frame_rx] = rt::mpsc::channel<Frame>(config.channel_capacity);
    auto [control_tx, control_rx] = rt::broadcast::channel<ControlMessage>(kControlChannelCapacity);
    auto [spec_tx, spec_rx] = rt::oneshot::channel<WavSpec>();
    auto stats = std::make_shared<WriterStats>();
    auto task = runtime.spawn(run_wav_writer("bench.wav", config, std::move(frame_rx),
                                             control_tx.subscribe(), stats,
                                             std::make_shared<IntegrityMonitor>(IntegrityConfig{}),
                                             std::move(spec_rx), std::make_shared<DroppingFiles>()));
    (void)spec_tx.send(WavSpec{2, 48000, 32, WavSampleFormat::Float});
    // The one frame is reused, so each send hands over a fresh copy, and the cost of copying is
    // part of the figure.
    for (std::size_t i = 0; i < kFramesPerHour; ++i) (void)frame_tx.send_blocking(Frame(frame));
    (void)control_tx.send(ControlMessage{ControlMessage::Stop{}});
    auto result = runtime.block_on(task.join());
    benchmark::DoNotOptimize(result);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    set_realtime(state, took.count());
    state.counters["samples"] = static_cast<double>(stats->samples_written.load());
  }
}
// One iteration is already a full hour of audio. Real time is used because the writer works on the
// runtime's thread, which the benchmark thread's processor time would not show.
BENCHMARK(BM_WavWriterHour)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Needs no runtime or channels: time is counted in frames pushed, so no tick is waited for.
void BM_VisualizerHour(benchmark::State& state) {
  const Frame frame = tone_frame();
  const CaptureSource source{CaptureSource::DefaultInput{}};
  const auto bands = tavio::audio_levels::band_table_for_rate(48000);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    tavio::audio_levels::SampleRing ring;
    std::array<float, tavio::audio_levels::kLevelWindow> snapshot{};
    std::size_t ticks = 0;
    // A tick is due once the audio so far passes ticks * 33 ms: the first comes with frame 0 (0 <
    // 10), the second with frame 3 (33 < 40). The kTicksPerHour cap stops one extra tick at the
    // end, since 109,090 * 33 = 3,599,970 is still below 3,600,000.
    for (std::size_t i = 0; i < kFramesPerHour; ++i) {
      const Frame thinned = thin_for_visualizer(frame);
      ring.push(thinned);
      // One tick every 3.3 frames: 109,090 level computations in the hour.
      while (ticks * 33 < (i + 1) * 10 && ticks < kTicksPerHour) {
        // Counted before the snapshot is tried, so a tick for which the ring gives no snapshot
        // still counts, though its levels are skipped.
        ++ticks;
        if (ring.snapshot(snapshot)) benchmark::DoNotOptimize(levels_event(source, snapshot, 48000, bands));
      }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    set_realtime(state, took.count());
    state.counters["ticks"] = static_cast<double>(ticks);
  }
}
BENCHMARK(BM_VisualizerHour)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
