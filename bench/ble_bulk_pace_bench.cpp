// The bulk download's per-file transfer over the simulated Bluetooth LE link (the emulator's
// paced notifications, the link's event channel, the receive's forwarder and buffer, the file
// written under its temporary name), in real time against the emulator's own pace: the counter
// "delivered_over_offered" is the rate the file arrived at over the rate the recorder sends at
// (180 bytes every `frame_interval_us`). Below 1 by the request, the header and the write; far
// below when the host cannot keep up with the link.
// The device plugin's headers name `quorvelle::` from inside tavio::app: they come first.
#include "plugins/quorvelle/actor/device_manager_handle.h"
#include "plugins/quorvelle/sync/manager.h"
// (separate block: the order above matters)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/quorvelle/transfer_ble/ble_file_transfer.h"
#include "platform/ble/sim/sim_ble.h"
#include "plugins/quorvelle/transport/ble/winrt_transport.h"
#include "runtime/runtime.h"
#include "testing/recorder/recorder_emulator.h"
#include "testing/temp_dir.h"

namespace {

namespace ble = tavio::quorvelle::ble;
namespace recorder = tavio::testing::recorder;
using boost::asio::awaitable;

constexpr std::size_t kFrameBytes = 180;

void BM_BulkFileAtTheLinksPace(benchmark::State& state) {
  const auto interval_us = static_cast<std::uint32_t>(state.range(0));
  const auto file_bytes = static_cast<std::size_t>(state.range(1));
  tavio::runtime::Runtime rt(tavio::runtime::Runtime::Options{.worker_threads = 2});
  recorder::RecorderDescription description;
  description.frame_bytes = kFrameBytes;
  description.frame_interval_us = interval_us;
  recorder::Bytes data(file_bytes);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  description.files.push_back({"20240105", "REC0001.mp3", data});
  tavio::platform::ble::sim::SimBle sim;
  sim.add_peripheral(recorder::RecorderEmulator::create(rt, std::move(description)));
  auto platform = sim.platform();
  auto link = rt.block_on([&]() -> awaitable<std::shared_ptr<tavio::quorvelle::SyncManager>> {
    auto connected = co_await ble::WinrtTransport::connect(*platform.gatt, "C0:FF:EE:00:00:01");
    if (!connected) co_return nullptr;
    auto transport =
        std::make_shared<ble::BleTransport>(ble::BleTransport::winrt(connected->transport));
    auto manager = tavio::quorvelle::SyncManager::create(transport);
    if (!manager) co_return nullptr;
    co_return *manager;
  });
  if (!link) {
    state.SkipWithError("no link to the emulator");
    return;
  }
  tavio::app::quorvelle::BleFileTransfer transfer(rt, link);
  tavio::testing::TempDir dir{"bulk-pace"};
  const double offered = kFrameBytes * 1e6 / interval_us;
  double ratio_sum = 0;
  for (auto _ : state) {
    const auto destination = dir.path() / "REC0001.mp3";
    std::filesystem::remove(destination);
    auto [progress, unread] =
        tavio::runtime::mpsc::unbounded_channel<tavio::app::quorvelle::TransferProgress>();
    const auto began = std::chrono::steady_clock::now();
    auto done = rt.block_on([&]() -> awaitable<bool> {
      auto received =
          co_await transfer.download_file("20240105", "REC0001.mp3", destination, progress, 0);
      co_return received.has_value();
    });
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    if (!done || std::filesystem::file_size(destination) != file_bytes) {
      state.SkipWithError("the download failed or came up short");
      return;
    }
    ratio_sum += (file_bytes / took.count()) / offered;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
  state.counters["offered_bytes_per_second"] = offered;
  state.counters["delivered_over_offered"] = ratio_sum / static_cast<double>(state.iterations());
}
// The emulator's own pace (360 KB/s) with 2 MB, and a fast real link's (90 KB/s) with 1 MB.
BENCHMARK(BM_BulkFileAtTheLinksPace)
    ->Args({500, 2 << 20})
    ->Args({2000, 1 << 20})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
