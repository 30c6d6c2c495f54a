// A 50 MB recording fetched over the Wi-Fi link from the recorder emulator's loopback data
// socket into a file: WifiFileTransfer::download_file (the downloader lent from the manager's
// slot, the progress relay, the part file written as the bytes arrive, its flush to disk and its
// rename) against a plain loopback TCP client that reads the same bytes from the same socket
// into a file in the same folder (and does not flush it). Both ask for
// the file over the emulator's Bluetooth LE link first, and both connect to the socket once per
// file (the emulator serves one client at a time). The downloader's pauses between the
// recorder's modes are set to zero: they are the recorder's needs, not the transfer's cost.
// Reported: the ratio of the medians (project ÷ reference); and apart from them, what the
// emulator's data socket spent sending (its thread's processor time and its time in sends), and
// the receiving side's processor time without it ("receive_cpu_ratio").
//
// A second benchmark times one download through WifiDownloader with the recorder's own pauses
// (500 ms before "APP&U&WIFI" and 500 ms after the read): from the call to the first byte, the
// bytes themselves, and from the last byte to the return.

// The plugin's headers first: they name `quorvelle::` from inside tavio::app.
#include "plugins/quorvelle/sync/exchange_stream.h"
#include "plugins/quorvelle/transport/ble/winrt_transport.h"
#include "plugins/quorvelle/wifi/session/wifi_downloader.h"
// (separate block: the order above matters)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/quorvelle/transfer_wifi/wifi_file_transfer.h"
#include "platform/ble/sim/sim_ble.h"
#include "platform/wlan/sim/sim_wlan.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/recorder/recorder_emulator.h"
#include "testing/temp_dir.h"

namespace {

namespace ble = tavio::quorvelle::ble;
namespace wifi = tavio::quorvelle::wifi;
namespace recorder = tavio::testing::recorder;
using boost::asio::awaitable;
using namespace std::chrono_literals;

constexpr std::size_t kFileBytes = 50u << 20;
constexpr std::size_t kMarkerBytes = 5;

std::vector<std::uint8_t> file_bytes() {
  std::vector<std::uint8_t> data(kFileBytes);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return data;
}

double process_cpu_us() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double micros(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e3; }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The data socket's cost once it has nothing left to send: on a busy machine its thread may
// book a send a little after the client has read the last byte.
recorder::WifiSendCost settled_send_cost(const recorder::RecorderEmulator& emulator) {
  for (int waited_ms = 0;; ++waited_ms) {
    auto cost = emulator.wifi_send_cost();
    if (cost.idle || waited_ms >= 5000) return cost;
    std::this_thread::sleep_for(1ms);
  }
}

// Each fetch's elapsed and processor time, the processor time without the emulator's data
// socket, and that socket's own cost (settled outside the timed part).
struct FetchCosts {
  std::vector<double> wall_us, cpu_us, receive_cpu_us, send_cpu_us, sending_us;

  template <typename Fetch>
  void measure(const recorder::RecorderEmulator& emulator, Fetch&& fetch) {
    const auto send_before = settled_send_cost(emulator);
    const double cpu_before = process_cpu_us();
    const auto started = std::chrono::steady_clock::now();
    fetch();
    wall_us.push_back(micros(std::chrono::steady_clock::now() - started));
    const double cpu = process_cpu_us() - cpu_before;
    const auto send_after = settled_send_cost(emulator);
    const double send_cpu = micros(send_after.cpu - send_before.cpu);
    cpu_us.push_back(cpu);
    receive_cpu_us.push_back(cpu - send_cpu);
    send_cpu_us.push_back(send_cpu);
    sending_us.push_back(micros(send_after.sending - send_before.sending));
  }
};

double ratio_of_medians(const std::vector<double>& project, const std::vector<double>& reference) {
  const double r = median(reference);
  return r > 0 ? median(project) / r : 0;
}

// Waits for a reply that starts with `prefix` on the link's notifications.
awaitable<bool> wait_reply(tavio::quorvelle::sync::ExchangeStream& feed, std::string_view prefix) {
  for (;;) {
    auto next = co_await feed.next(tavio::runtime::saturating_add(tavio::runtime::now(), 10s));
    auto* packet = std::get_if<ble::GattNotification>(&next);
    if (packet == nullptr) co_return false;
    auto text = tavio::quorvelle::protocol::decode_device_text(packet->value);
    if (text && text->starts_with(prefix)) co_return true;
  }
}

// The reference: the same request over Bluetooth LE, then a plain blocking socket read into a
// plain file.
awaitable<bool> plain_fetch(ble::Transport& link, std::uint16_t port,
                            const std::filesystem::path& destination) {
  auto opened = co_await link.notifications();
  if (!opened) co_return false;
  auto feed = tavio::quorvelle::sync::open_notification_stream(std::move(*opened));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    co_return false;
  }
  bool ok = (co_await link.send_command("APP&U&20240105&REC0001.mp3")).has_value() &&
            co_await wait_reply(feed, "MCU&U&LEN&") &&
            (co_await link.send_command("APP&U&WIFI")).has_value() &&
            co_await wait_reply(feed, "MCU&U&WIFI");
  const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<std::uint8_t> buffer(65'536);
  std::size_t total = 0;
  while (ok && total < kFileBytes + kMarkerBytes) {
    const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) {
      ok = false;
      break;
    }
    const auto keep = std::min<std::size_t>(static_cast<std::size_t>(n),
                                            kFileBytes > total ? kFileBytes - total : 0);
    if (keep > 0 && ::write(out, buffer.data(), keep) != static_cast<ssize_t>(keep)) ok = false;
    total += static_cast<std::size_t>(n);
  }
  ::close(out);
  ::close(fd);
  co_return ok;
}

// The emulated recorder with its Bluetooth LE link up, and its data socket's port.
struct EmulatedRecorder {
  tavio::runtime::Runtime rt{tavio::runtime::Runtime::Options{.worker_threads = 2}};
  tavio::platform::ble::sim::SimBle sim;
  std::shared_ptr<recorder::RecorderEmulator> emulator;
  std::string endpoint;
  std::uint16_t port = 0;
  std::shared_ptr<ble::BleTransport> link;

  EmulatedRecorder() {
    recorder::RecorderDescription description;
    description.files.push_back({"20240105", "REC0000.mp3", std::vector<std::uint8_t>(4096, 1)});
    description.files.push_back({"20240105", "REC0001.mp3", file_bytes()});
    emulator = recorder::RecorderEmulator::create(rt, std::move(description));
    sim.add_peripheral(emulator);
    endpoint = emulator->wifi_endpoint();
    port = static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    auto platform = sim.platform();
    link = rt.block_on([&]() -> awaitable<std::shared_ptr<ble::BleTransport>> {
      auto connected = co_await ble::WinrtTransport::connect(*platform.gatt, "C0:FF:EE:00:00:01");
      if (!connected) co_return nullptr;
      co_return std::make_shared<ble::BleTransport>(ble::BleTransport::winrt(connected->transport));
    });
  }

  // A downloader on the recorder's hotspot as a set-up leaves it (radio on, credentials read):
  // from then on a request is answered with its length and its bytes come over the data socket.
  // A link set up while nothing was fetching asks for every file itself; a small first file shows
  // the link works before anything is timed.
  awaitable<std::optional<wifi::WifiDownloader>> hotspot_downloader(
      wifi::WifiDownloadTiming timing) {
    auto settings = wifi::WifiLinkSettings::builtin();
    settings.device_tcp_address = endpoint;
    wifi::WifiPlatform wlan{std::make_shared<tavio::platform::wlan::sim::SimWlan>(), settings};
    auto client = wifi::TcpClient::create(endpoint);
    if (!(co_await client->connect())) co_return std::nullopt;
    wifi::WifiDownloader downloader(
        link, wifi::WifiSetupOutcome{"Quorvelle-0001", wifi::WifiConnection(wlan), client}, timing);
    for (auto command : {tavio::quorvelle::protocol::kWifiOnCommand,
                         tavio::quorvelle::protocol::kWifiCredentialsCommand}) {
      if (!(co_await link->send_command(std::string(command)))) co_return std::nullopt;
    }
    wifi::MemoryReadSink first_file;
    auto first = co_await downloader.download_file("20240105", "REC0000.mp3", 4096, first_file,
                                                   std::nullopt);
    if (!first || first_file.bytes().size() != 4096) co_return std::nullopt;
    co_return std::optional<wifi::WifiDownloader>(std::move(downloader));
  }
};

void BM_WifiDownloadSideBySide(benchmark::State& state) {
  EmulatedRecorder recorder;
  auto& rt = recorder.rt;
  auto& link = recorder.link;
  const auto& emulator = recorder.emulator;
  const auto port = recorder.port;
  if (!link) {
    state.SkipWithError("no link to the emulator");
    return;
  }
  tavio::app::WifiTransferManager manager;
  const bool installed = rt.block_on([&]() -> awaitable<bool> {
    // The recorder's pauses between modes are its needs, not the transfer's cost.
    auto downloader = co_await recorder.hotspot_downloader(wifi::WifiDownloadTiming{.pause = 0ms});
    if (!downloader) co_return false;
    co_return !(co_await manager.install(manager.begin_setup(), std::move(*downloader)))
        .has_value();
  });
  if (!installed) {
    state.SkipWithError("no Wi-Fi link to the emulator");
    return;
  }
  auto transfer = std::make_shared<tavio::app::WifiFileTransfer>(manager);
  tavio::testing::TempDir dir;
  // Alternately, so a busy machine slows both alike.
  FetchCosts project_cost, reference_cost;
  for (auto _ : state) {
    bool ok = true;
    project_cost.measure(*emulator, [&] {
      ok = ok && rt.block_on([&]() -> awaitable<bool> {
        {
          // The plain client took the emulator's one connection: connect again.
          auto slot = co_await manager.downloader()->lock();
          if (!slot->has_value() || !(co_await (*slot)->tcp_client()->reconnect())) co_return false;
        }
        auto [tx, rx] = tavio::runtime::mpsc::channel<tavio::app::quorvelle::TransferProgress>(32);
        auto drain = tavio::runtime::Runtime::current()->spawn(
            [rx = std::move(rx)]() mutable -> awaitable<void> {
              while (co_await rx.recv()) {
              }
            });
        auto done = co_await transfer->download_file(
            "20240105", "REC0001.mp3", dir.path() / "project.mp3", std::move(tx), kFileBytes);
        (void)co_await drain.join();
        co_return done.has_value();
      });
    });
    reference_cost.measure(*emulator, [&] {
      ok = ok && rt.block_on([&]() -> awaitable<bool> {
        co_return co_await plain_fetch(*link, port, dir.path() / "reference.mp3");
      });
    });
    if (!ok) {
      state.SkipWithError("a fetch failed");
      return;
    }
  }
  state.counters["project_us"] = median(project_cost.wall_us);
  state.counters["reference_us"] = median(reference_cost.wall_us);
  state.counters["ratio"] = ratio_of_medians(project_cost.wall_us, reference_cost.wall_us);
  state.counters["cpu_ratio"] = ratio_of_medians(project_cost.cpu_us, reference_cost.cpu_us);
  state.counters["receive_cpu_ratio"] =
      ratio_of_medians(project_cost.receive_cpu_us, reference_cost.receive_cpu_us);
  state.counters["project_send_cpu_us"] = median(project_cost.send_cpu_us);
  state.counters["reference_send_cpu_us"] = median(reference_cost.send_cpu_us);
  state.counters["project_sending_us"] = median(project_cost.sending_us);
  state.counters["reference_sending_us"] = median(reference_cost.sending_us);
  if (std::filesystem::file_size(dir.path() / "project.mp3") != kFileBytes ||
      std::filesystem::file_size(dir.path() / "reference.mp3") != kFileBytes) {
    state.SkipWithError("a file came out the wrong size");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes * 2));
}
BENCHMARK(BM_WifiDownloadSideBySide)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// Stamps the moments a read hands over its first and its last bytes; keeps none of them.
class StampingSink final : public wifi::TcpReadSink {
 public:
  std::expected<void, tavio::quorvelle::QuorvelleError> start(std::uint64_t) override {
    first_.reset();
    bytes_ = 0;
    return {};
  }
  std::expected<void, tavio::quorvelle::QuorvelleError> append(
      std::span<const std::uint8_t> bytes) override {
    const auto now = std::chrono::steady_clock::now();
    if (!first_) first_ = now;
    last_ = now;
    bytes_ += bytes.size();
    return {};
  }
  std::optional<std::chrono::steady_clock::time_point> first() const { return first_; }
  std::chrono::steady_clock::time_point last() const { return last_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::optional<std::chrono::steady_clock::time_point> first_;
  std::chrono::steady_clock::time_point last_;
  std::uint64_t bytes_ = 0;
};

double millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Where a download's time goes with the recorder's pauses in place: medians of the call to its
// first byte, of the bytes, and of the last byte to the return.
void BM_WifiDownloadPhases(benchmark::State& state) {
  EmulatedRecorder recorder;
  if (!recorder.link) {
    state.SkipWithError("no link to the emulator");
    return;
  }
  auto downloader = recorder.rt.block_on(recorder.hotspot_downloader(wifi::WifiDownloadTiming{}));
  if (!downloader) {
    state.SkipWithError("no Wi-Fi link to the emulator");
    return;
  }
  std::vector<double> to_first, data, after_last;
  for (auto _ : state) {
    StampingSink sink;
    const auto called = std::chrono::steady_clock::now();
    const bool ok = recorder.rt.block_on([&]() -> awaitable<bool> {
      auto done = co_await downloader->download_file("20240105", "REC0001.mp3", kFileBytes, sink,
                                                     std::nullopt);
      co_return done.has_value();
    });
    const auto returned = std::chrono::steady_clock::now();
    if (!ok || !sink.first() || sink.bytes() != kFileBytes) {
      state.SkipWithError("a download failed");
      return;
    }
    to_first.push_back(millis(*sink.first() - called));
    data.push_back(millis(sink.last() - *sink.first()));
    after_last.push_back(millis(returned - sink.last()));
  }
  state.counters["to_first_byte_ms"] = median(to_first);
  state.counters["data_ms"] = median(data);
  state.counters["after_last_byte_ms"] = median(after_last);
}
BENCHMARK(BM_WifiDownloadPhases)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
