// The audio thread's path for one 10 ms stereo buffer at 48 kHz (960 samples): conversion to
// float plus the frame channel's try_send, against a plain copy of the same buffer as the floor.
// "with_reader" runs the router's side on another thread, so try_send meets a receiver that
// takes the same lock and is woken; max_ns is the slowest single call seen.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "app/audio/record/integrity_monitor.h"
#include "app/audio/record/producers/device/capture_callbacks.h"
#include "app/audio/record/writer_stats.h"

namespace {

using namespace tavio::app::audio;
constexpr std::size_t kSamples = 960;

template <typename T>
std::vector<T> buffer() {
  std::vector<T> out(kSamples);
  for (std::size_t i = 0; i < kSamples; ++i) out[i] = static_cast<T>(i % 100);
  return out;
}

// The floor: a new frame holding a byte copy of the buffer.
void plain_copy(benchmark::State& state) {
  auto in = buffer<float>();
  for (auto _ : state) {
    Frame frame(kSamples);
    std::memcpy(frame.data(), in.data(), kSamples * sizeof(float));
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(plain_copy);

template <typename T>
void convert_only(benchmark::State& state) {
  auto in = buffer<T>();
  for (auto _ : state) {
    Frame frame(kSamples);
    tavio::platform::audio::decode_samples(std::span<const T>(in), std::span<float>(frame));
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(convert_only<std::int16_t>);
BENCHMARK(convert_only<float>);

// The whole data callback: convert, count, try_send, record_success. Without a reader the
// channel is drained on the same thread between calls (no contention). With one, the router's
// side waits in recv on its own thread, as it does between device buffers, so every try_send
// has a sleeping receiver to wake; the producer waits (untimed) until the frame was taken.
template <typename T>
void audio_path(benchmark::State& state) {
  const bool with_reader = state.range(0) != 0;
  auto [tx, rx] = tavio::runtime::mpsc::channel<Frame>(128);
  auto stats = std::make_shared<WriterStats>();
  auto monitor = std::make_shared<IntegrityMonitor>(IntegrityConfig{});
  auto callback = make_device_data_callback<T>(nullptr, stats, std::move(tx), monitor);
  auto in = buffer<T>();
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> taken{0};
  std::thread reader;
  if (with_reader) {
    reader = std::thread([&rx = rx, &stop, &taken] {
      while (!stop.load()) {
        if (rx.recv_blocking(std::chrono::milliseconds(5))) taken.fetch_add(1);
      }
    });
  }
  std::int64_t max_ns = 0;
  std::uint64_t sent = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    callback(std::span<const T>(in));
    const auto took = std::chrono::steady_clock::now() - start;
    ++sent;
    max_ns = std::max<std::int64_t>(max_ns, std::chrono::nanoseconds(took).count());
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    if (with_reader) {
      while (taken.load() < sent) std::this_thread::yield();
    } else {
      (void)rx.try_recv();
    }
  }
  stop = true;
  if (reader.joinable()) reader.join();
  state.counters["max_ns"] = static_cast<double>(max_ns);
  state.counters["dropped"] = static_cast<double>(stats->buffers_dropped.load());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(audio_path<std::int16_t>)->Arg(0)->Arg(1)->UseManualTime();
BENCHMARK(audio_path<float>)->Arg(0)->Arg(1)->UseManualTime();

}  // namespace
