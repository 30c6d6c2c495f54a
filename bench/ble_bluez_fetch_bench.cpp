// A chunk fetched from the recorder emulator through the BlueZ backend (the fake BlueZ on a
// private dbus-daemon: every notification a PropertiesChanged signal across the bus), against
// the same fetch over the in-process simulation. Both on real time with the same pacing of the
// emulator (arguments: bytes per frame, microseconds between frames), in alternate rounds, so
// their ratio ("ratio": BlueZ / simulation on elapsed time; "cpu_ratio" on this process's
// processor time) is the cost of the D-Bus hop at that pace. A pace the host cannot follow
// loses frames (the link's event channel keeps the newest 128) and the fetch fails, saying so.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/side_by_side.h"
#include "platform/ble/sim/sim_ble.h"
#include "plugins/quorvelle/sync/chunked.h"
#include "plugins/quorvelle/transport/ble/winrt_transport.h"
#include "runtime/runtime.h"
#include "testing/bluez/fake_bluez_world.h"
#include "testing/recorder/recorder_emulator.h"

namespace {

namespace ble = tavio::quorvelle::ble;
namespace sync = tavio::quorvelle::sync;
namespace recorder = tavio::testing::recorder;
using boost::asio::awaitable;

constexpr std::size_t kChunkBytes = 4u << 20;

std::vector<std::uint8_t> chunk_bytes() {
  std::vector<std::uint8_t> data(kChunkBytes);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return data;
}

// Frame size and the pause between two frames from the benchmark's arguments.
std::shared_ptr<recorder::RecorderEmulator> emulator(tavio::runtime::Runtime& rt,
                                                     const benchmark::State& state) {
  recorder::RecorderDescription description;
  description.frame_bytes = static_cast<std::size_t>(state.range(0));
  description.frame_interval_us = static_cast<std::uint32_t>(state.range(1));
  description.sessions.push_back(
      recorder::ChunkedSession{"2024-01-05", "20240105_093000", {{"000000.mp3", chunk_bytes()}}});
  return recorder::RecorderEmulator::create(rt, std::move(description));
}

// A link to the emulator at "C0:FF:EE:00:00:01" over `gatt`; null when none came up.
std::shared_ptr<ble::BleTransport> open_link(tavio::runtime::Runtime& rt,
                                             tavio::platform::ble::GattPlatform& gatt) {
  return rt.block_on([&]() -> awaitable<std::shared_ptr<ble::BleTransport>> {
    auto connected = co_await ble::WinrtTransport::connect(gatt, "C0:FF:EE:00:00:01");
    if (!connected) co_return nullptr;
    co_return std::make_shared<ble::BleTransport>(ble::BleTransport::winrt(connected->transport));
  });
}

// One fetch of the whole chunk with its CRC test; the failure's text when it did not work.
std::optional<std::string> fetch_once(tavio::runtime::Runtime& rt, ble::BleTransport& link) {
  auto fetched = rt.block_on([&]() -> awaitable<ble::Result<sync::FetchedChunk>> {
    co_return co_await sync::fetch_chunk(link, "2024-01-05", "20240105_093000", "000000.mp3");
  });
  if (!fetched) return "the fetch failed: " + fetched.error().display();
  if (fetched->bytes.size() != kChunkBytes) return "the fetch came up short";
  const auto checked = sync::check_fetched_chunk(*fetched, nullptr);
  if (!checked) return "the CRC test failed";
  benchmark::DoNotOptimize(checked->data());
  return std::nullopt;
}

// The same fetch through the BlueZ backend (project) and over the in-process simulation
// (reference), in alternate rounds, each with an emulator of its own at the same pace.
void BM_ChunkFetchBluezAgainstSimulation(benchmark::State& state) {
  tavio::runtime::Runtime rt(tavio::runtime::Runtime::Options{.worker_threads = 2});
  auto world = tavio::testing::bluez::FakeBluezWorld::start(rt);
  if (!world) {
    state.SkipWithError(world.error().c_str());
    return;
  }
  if (!(*world)->add_known_peripheral(emulator(rt, state))) {
    state.SkipWithError("the backend never heard of the emulator");
    return;
  }
  tavio::platform::ble::sim::SimBle sim;
  sim.add_peripheral(emulator(rt, state));
  auto simulated = sim.platform();

  auto through_bluez = open_link(rt, *(*world)->platform.gatt);
  auto over_simulation = open_link(rt, *simulated.gatt);
  if (!through_bluez || !over_simulation) {
    state.SkipWithError("no link to the emulator");
    return;
  }
  std::optional<std::string> failure;
  tavio::bench::SideBySide compare(1);
  for (auto _ : state) {
    compare.round(
        [&] {
          if (!failure) failure = fetch_once(rt, *through_bluez);
        },
        [&] {
          if (!failure) failure = fetch_once(rt, *over_simulation);
        });
    if (failure) {
      state.SkipWithError(failure->c_str());
      break;
    }
  }
  compare.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunkBytes * 2));
  rt.block_on([&]() -> awaitable<void> {
    co_await through_bluez->disconnect();
    co_await over_simulation->disconnect();
  });
}
BENCHMARK(BM_ChunkFetchBluezAgainstSimulation)
    ->Args({244, 100})
    ->Args({244, 20})
    ->Args({4096, 100})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace
