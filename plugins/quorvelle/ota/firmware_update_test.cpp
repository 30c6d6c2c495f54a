// The update's events, from the image's source to the recorder's verdict, on the emulator.
#include "plugins/quorvelle/ota/firmware_update.h"

#include <nlohmann/json.hpp>

#include "plugins/quorvelle/ota/ota_fixture_for_test.h"
#include "runtime/join_handle.h"
#include "runtime/runtime.h"
#include "testing/local_http_server.h"
#include "testing/temp_dir.h"

namespace tavio::quorvelle::ota {
namespace {

using boost::asio::awaitable;
using testing::LocalHttpServer;
using testing::ScriptedResponse;

// One event as a line: its name and its payload as the UI gets it.
std::string line(const OtaEvent& event) {
  return std::visit(
      [](const auto& payload) {
        using P = std::decay_t<decltype(payload)>;
        const char* name = std::is_same_v<P, OtaStatePayload>       ? "state "
                           : std::is_same_v<P, OtaCompletedPayload> ? "completed "
                                                                    : "failed ";
        return name + to_json(payload).dump();
      },
      event.value);
}

std::string state(std::string_view status, std::string_view progress, std::uint64_t sent,
                  std::uint64_t total, std::string_view version = "null",
                  std::string_view mode = "ble") {
  return "state {\"status\":\"" + std::string(status) + "\",\"mode\":\"" + std::string(mode) +
         "\",\"progress\":" + std::string(progress) +
         ",\"transferredBytes\":" + std::to_string(sent) +
         ",\"totalBytes\":" + std::to_string(total) + ",\"targetVersion\":" + std::string(version) +
         ",\"errorCode\":null,\"errorMessage\":null}";
}

std::string failed(std::string_view code, std::string_view message, std::string_view status,
                   bool retryable) {
  nlohmann::ordered_json j{
      {"errorCode", code}, {"errorMessage", message}, {"status", status}, {"retryable", retryable}};
  return "failed " + j.dump();
}

awaitable<void> collect(runtime::mpsc::Receiver<OtaEvent> events, std::vector<std::string>* lines) {
  while (auto event = co_await events.recv()) lines->push_back(line(*event));
}

class FirmwareUpdateTest : public OtaFixture {
 protected:
  FirmwareUpdateTest() { settings_.cache_dir = dir_ / "firmware"; }

  // Runs one update to its end and gives its events in order. `beside` runs next to it.
  std::vector<std::string> update(FirmwareSource source, TransportKind mode = TransportKind::Ble,
                                  runtime::CancellationToken cancel = {},
                                  std::function<awaitable<void>()> beside = {},
                                  bool relay_gone = false) {
    if (!emulator_) start();
    std::vector<std::string> lines;
    rt_.block_on([&]() -> awaitable<void> {
      auto link = co_await central_link();
      if (!link) {
        ADD_FAILURE() << "no central link";
        co_return;
      }
      auto [events_tx, events_rx] = runtime::mpsc::channel<OtaEvent>(kOtaEventChannelCapacity);
      runtime::JoinHandle<void> collector;
      if (relay_gone) {
        auto gone = std::move(events_rx);
      } else {
        collector = rt_.spawn(collect(std::move(events_rx), &lines));
      }
      runtime::JoinHandle<void> side;
      if (beside) side = rt_.spawn(beside());
      OtaUpdate one{std::move(source), mode, link, std::move(events_tx), cancel};
      co_await run_firmware_update(std::move(one), settings_);
      if (collector.valid()) (void)co_await collector.join();
      side.abort();
      co_await link->disconnect();
      co_await runtime::sleep(1s);
    });
    return lines;
  }

  FirmwareSource local(std::string_view name, std::size_t size) {
    return FirmwareSource{
        FirmwareSource::LocalFile{dir_.write_file(name, std::string(size, 'Q')).string()}};
  }

  testing::TempDir dir_;
  FirmwareCacheSettings settings_;
};

TEST_F(FirmwareUpdateTest, RefusedSourcesEndWithOneFailure) {
  const auto refused = update(local("image.txt", 20));
  EXPECT_EQ(refused,
            (std::vector<std::string>{
                failed("FIRMWARE_LOAD_FAILED",
                       "firmware download failed: invalid file extension: expected .bin, got .txt",
                       "starting", true)}));

  LocalHttpServer server;
  const auto url = server.url("/fw.bin");
  const auto missing = update(FirmwareSource{FirmwareSource::Download{url, "quorvelle", "2.1.0"}});
  EXPECT_EQ(missing, (std::vector<std::string>{
                         state("downloading", "null", 0, 0, "\"2.1.0\""),
                         failed("FIRMWARE_DOWNLOAD_FAILED",
                                "firmware download failed: HTTP 404 Not Found from " + url,
                                "downloading", true)}));

  const auto wifi = update(local("image.bin", 20), TransportKind::Wifi);
  EXPECT_EQ(wifi,
            (std::vector<std::string>{
                state("starting", "null", 0, 0, "null", "wifi"),
                state("transferring", "0.0", 0, 20, "null", "wifi"),
                failed("UNSUPPORTED_MODE", "WiFi OTA not yet implemented", "starting", false)}));
  // Nothing reached the recorder.
  EXPECT_TRUE(emulator_->commands().empty());
}

TEST_F(FirmwareUpdateTest, ASuccessfulUpdateReportsEachPhaseAndItsProgress) {
  LocalHttpServer server;
  server.on("GET", "/fw.bin", ScriptedResponse::text(std::string(20'000, 'Q')));
  const auto events =
      update(FirmwareSource{FirmwareSource::Download{server.url("/fw.bin"), "quorvelle", "2.2.0"}});
  ASSERT_GE(events.size(), 6u);
  const std::string version = "\"2.2.0\"";
  EXPECT_EQ(events[0], state("downloading", "null", 0, 0, version));
  EXPECT_EQ(events[1], state("starting", "null", 0, 0, version));
  EXPECT_EQ(events[2], state("transferring", "0.0", 0, 20'000, version));
  EXPECT_EQ(events[events.size() - 2], state("finalizing", "1.0", 20'000, 20'000, version));
  EXPECT_EQ(events.back(), "completed {\"targetVersion\":\"2.2.0\"}");
  // 82 frames over about 4 s: progress comes in between, rising, with its fraction.
  std::uint64_t last = 0;
  std::size_t between = 0;
  for (std::size_t i = 3; i + 2 < events.size(); ++i) {
    const auto payload = nlohmann::json::parse(events[i].substr(6));
    ASSERT_EQ(payload["status"], "transferring") << events[i];
    const auto sent = payload["transferredBytes"].get<std::uint64_t>();
    EXPECT_GT(sent, last);
    EXPECT_DOUBLE_EQ(payload["progress"].get<double>(), static_cast<double>(sent) / 20'000);
    EXPECT_EQ(payload["targetVersion"], "2.2.0");
    last = sent;
    ++between;
  }
  EXPECT_GE(between, 4u);
  EXPECT_EQ(mentions("[OTA] Completed: 20000 bytes in "), 1u);
  EXPECT_EQ(emulator_->commands().back(), "APP&OT&OVER");

  // The cached image makes no request but still reports the download phase.
  fresh_recorder();
  const auto again =
      update(FirmwareSource{FirmwareSource::Download{server.url("/fw.bin"), "quorvelle", "2.2.0"}});
  EXPECT_EQ(server.requests().size(), 1u);
  ASSERT_GE(again.size(), 2u);
  EXPECT_EQ(again.front(), state("downloading", "null", 0, 0, version));
  EXPECT_EQ(again.back(), "completed {\"targetVersion\":\"2.2.0\"}");
}

TEST_F(FirmwareUpdateTest, ACancelledTransferIsNotRetryable) {
  runtime::CancellationToken cancel;
  // 1 command and 10 frames, then the cancel.
  const auto events =
      update(local("image.bin", 20'000), TransportKind::Ble, cancel,
             [this, cancel] { return after_writes(11, [cancel] { cancel.cancel(); }); });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), failed("OTA_CANCELLED", "OTA cancelled", "failed", false));
  EXPECT_LT(frame_sizes().size(), 82u);
  EXPECT_EQ(mentions("[OTA] Failed: OTA cancelled"), 1u);
}

TEST_F(FirmwareUpdateTest, WithTheRelayGoneTheUpdateStillRunsToItsEnd) {
  const auto events =
      update(local("image.bin", 2'000), TransportKind::Ble, {}, {}, /*relay_gone=*/true);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(frame_sizes().size(), 9u);
  EXPECT_EQ(emulator_->commands().back(), "APP&OT&OVER");
  EXPECT_EQ(mentions("[OTA] Completed: 2000 bytes in "), 1u);
}

}  // namespace
}  // namespace tavio::quorvelle::ota
