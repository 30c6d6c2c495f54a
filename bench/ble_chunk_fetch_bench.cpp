// A 50 MB chunk fetched from the recorder emulator over the in-process Bluetooth LE link (the
// simulated platform, the transport's notification stream, the exchange's pump and channel, the
// fetch's buffer and the CRC-32 test), against a plain copy of the same bytes. The link runs on
// virtual time, so the emulator's pacing costs no wall time: the figure is the host-side cost
// of moving the bytes through every layer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/ble/sim/sim_ble.h"
#include "plugins/quorvelle/sync/chunked.h"
#include "plugins/quorvelle/transport/ble/winrt_transport.h"
#include "runtime/runtime.h"
#include "testing/recorder/recorder_emulator.h"

namespace {

namespace ble = tavio::quorvelle::ble;
namespace sync = tavio::quorvelle::sync;
namespace recorder = tavio::testing::recorder;
using boost::asio::awaitable;

constexpr std::size_t kChunkBytes = 50u << 20;

std::vector<std::uint8_t> chunk_bytes() {
  std::vector<std::uint8_t> data(kChunkBytes);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return data;
}

void BM_ChunkFetchOverSimulatedLink(benchmark::State& state) {
  tavio::runtime::Runtime rt(tavio::runtime::Runtime::Options{.worker_threads = 1, .virtual_time = true});
  recorder::RecorderDescription description;
  description.frame_bytes = static_cast<std::size_t>(state.range(0));
  description.frame_interval_us = 1;
  description.sessions.push_back(
      recorder::ChunkedSession{"2024-01-05", "20240105_093000", {{"000000.mp3", chunk_bytes()}}});
  tavio::platform::ble::sim::SimBle sim;
  sim.add_peripheral(recorder::RecorderEmulator::create(rt, std::move(description)));
  auto platform = sim.platform();
  auto link = rt.block_on([&]() -> awaitable<std::shared_ptr<ble::BleTransport>> {
    auto connected = co_await ble::WinrtTransport::connect(*platform.gatt, "C0:FF:EE:00:00:01");
    if (!connected) co_return nullptr;
    co_return std::make_shared<ble::BleTransport>(ble::BleTransport::winrt(connected->transport));
  });
  if (!link) {
    state.SkipWithError("no link to the emulator");
    return;
  }
  for (auto _ : state) {
    auto fetched = rt.block_on([&]() -> awaitable<ble::Result<sync::FetchedChunk>> {
      co_return co_await sync::fetch_chunk(*link, "2024-01-05", "20240105_093000", "000000.mp3");
    });
    if (!fetched || fetched->bytes.size() != kChunkBytes) {
      state.SkipWithError("the fetch failed or came up short");
      return;
    }
    const auto checked = sync::check_fetched_chunk(*fetched, nullptr);
    if (!checked) {
      state.SkipWithError("the CRC test failed");
      return;
    }
    benchmark::DoNotOptimize(checked->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunkBytes));
  rt.block_on([&]() -> awaitable<void> { co_await link->disconnect(); });
}
BENCHMARK(BM_ChunkFetchOverSimulatedLink)->Arg(244)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainCopy(benchmark::State& state) {
  const auto source = chunk_bytes();
  std::vector<std::uint8_t> target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunkBytes));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace
