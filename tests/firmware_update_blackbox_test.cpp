// A firmware update in the real program: `tavio --headless` with the recorder emulator
// (TAVIO_PLATFORM=sim, TAVIO_SIM_RECORDER) that takes only the image of the described size and
// digest. A picked .bin file goes over to the end, a second start meanwhile is refused, a cancel
// ends an update half-way, and an image downloaded from a loopback HTTPS server (trusted through
// TAVIO_API_CA_FILE) lands in the firmware cache and on the recorder.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/siphash.h"
#include "testing/headless_driver.h"
#include "testing/local_http_server.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::HeadlessDriver;
using tavio::testing::LocalHttpServer;
using tavio::testing::ScriptedResponse;
namespace fs = std::filesystem;

constexpr const char* kFirmwareRecorderId = "C0:FF:EE:00:00:61";
constexpr const char* kFirmwareCode = "FIRMWARECODE0061";

std::string plugin_cmd(const char* command) { return std::string("plugin:quorvelle|") + command; }

// Bytes that differ along the image, so a lost or reordered frame changes the digest.
std::string make_image(std::size_t size) {
  std::string image(size, '\0');
  std::uint32_t value = 0x6d2b79f5;
  for (auto& byte : image) {
    value = value * 1664525u + 1013904223u;
    byte = static_cast<char>(value >> 24);
  }
  return image;
}

std::string digest_of(const std::string& image) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(tavio::siphash13_64(0, 0, image)));
  return text;
}

class FirmwareUpdateBlackBox : public ::testing::Test {
 protected:
  tavio::testing::TempDir dir;

  // The recorder takes only `image`; anything else it answers with "MCU&OT&ERR".
  std::unique_ptr<HeadlessDriver> start(const std::string& image,
                                        std::vector<std::pair<std::string, std::string>> env = {}) {
    const auto description =
        dir.write_file("recorder.json", json{{"id", kFirmwareRecorderId},
                                             {"name", "Quorvelle-0061"},
                                             {"binding_code", kFirmwareCode},
                                             {"battery", 80},
                                             {"firmware", "2.3.4"},
                                             {"firmware_image_size", image.size()},
                                             {"firmware_image_hash", digest_of(image)}}
                                            .dump());
    env.emplace_back("TAVIO_PLATFORM", "sim");
    env.emplace_back("TAVIO_SIM_RECORDER", description.string());
    auto tavio = std::make_unique<HeadlessDriver>(tavio::testing::HeadlessOptions{.env = env});
    const json scan = tavio->call(plugin_cmd("start_scan"), {{"args", {{"timeoutSec", 2}}}}, 30s);
    EXPECT_TRUE(scan.contains("ok")) << scan;
    const json connected = tavio->call(
        plugin_cmd("connect"),
        {{"args", {{"deviceId", kFirmwareRecorderId}, {"bindingCode", kFirmwareCode}}}}, 60s);
    EXPECT_TRUE(connected.contains("ok")) << connected;
    return tavio;
  }

  static json start_args(json fields) {
    fields["mode"] = "ble";
    return json{{"args", std::move(fields)}};
  }

  // The update's "quorvelle:ota_state" events up to its last word, which is returned as
  // {"event": name, "payload": …} (null when none came in time).
  static json collect_update(HeadlessDriver& tavio, std::vector<json>& states,
                             std::chrono::milliseconds deadline = 60s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      for (const char* last : {"quorvelle:ota_completed", "quorvelle:ota_failed"}) {
        // Taken only once every state before it is: the last word comes after them.
        if (json payload = tavio.wait_event(last, 0ms); !payload.is_null()) {
          while (true) {
            json state = tavio.wait_event("quorvelle:ota_state", 200ms);
            if (state.is_null()) break;
            states.push_back(std::move(state));
          }
          return json{{"event", last}, {"payload", std::move(payload)}};
        }
      }
      if (json state = tavio.wait_event("quorvelle:ota_state", 200ms); !state.is_null())
        states.push_back(std::move(state));
    }
    return nullptr;
  }

  static json state(const char* status, json progress, std::uint64_t transferred,
                    std::uint64_t total, json target_version) {
    return json{{"status", status},
                {"mode", "ble"},
                {"progress", std::move(progress)},
                {"transferredBytes", transferred},
                {"totalBytes", total},
                {"targetVersion", std::move(target_version)},
                {"errorCode", nullptr},
                {"errorMessage", nullptr}};
  }

  // The transferring events between the first (0.0) and the finalizing one climb to the size.
  static void expect_progress_climbs(const std::vector<json>& states, std::size_t size) {
    std::uint64_t last = 0;
    for (std::size_t i = 2; i + 1 < states.size(); ++i) {
      EXPECT_EQ(states[i]["status"], "transferring") << states[i];
      const std::uint64_t sent = states[i]["transferredBytes"];
      EXPECT_GE(sent, last) << states[i];
      EXPECT_LE(sent, size) << states[i];
      EXPECT_EQ(states[i]["totalBytes"], size) << states[i];
      EXPECT_DOUBLE_EQ(states[i]["progress"].get<double>(), double(sent) / double(size));
      last = sent;
    }
  }
};

TEST_F(FirmwareUpdateBlackBox, APickedFileReachesTheRecorderAndASecondStartIsRefused) {
  const std::string image = make_image(10'000);  // 41 frames, two seconds of pacing
  const auto file = dir.write_file("update.BIN", image);
  auto tavio = start(image);

  const json first = tavio->call(
      plugin_cmd("start_firmware_update"),
      start_args(
          {{"filePath", file.string()}, {"targetVersion", "2.4.0"}, {"deviceModel", "quorvelle"}}),
      30s);
  EXPECT_EQ(first["ok"], json()) << first << tavio->stderr_text();
  const json second = tavio->call(plugin_cmd("start_firmware_update"),
                                  start_args({{"filePath", file.string()}}), 30s);
  EXPECT_EQ(second["err"], (json{{"message", "OTA already active"},
                                 {"error_code", "QUORVELLE_OTA_ALREADY_ACTIVE"}}));

  std::vector<json> states;
  const json last = collect_update(*tavio, states);
  ASSERT_EQ(last["event"], "quorvelle:ota_completed") << last << tavio->stderr_text();
  // A picked file has no version of its own: the one the UI sent along is not the image's.
  EXPECT_EQ(last["payload"], (json{{"targetVersion", nullptr}}));
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states.front(), state("starting", nullptr, 0, 0, nullptr));
  EXPECT_EQ(states[1], state("transferring", 0.0, 0, image.size(), nullptr));
  EXPECT_EQ(states.back(), state("finalizing", 1.0, image.size(), image.size(), nullptr));
  expect_progress_climbs(states, image.size());

  // Nothing runs any more: a cancel finds no update.
  const json cancel = tavio->call(plugin_cmd("cancel_firmware_update"), json::object(), 30s);
  EXPECT_EQ(cancel["err"], (json{{"message", "internal error: NO_OTA_ACTIVE"},
                                 {"error_code", "QUORVELLE_INTERNAL"}}));
  EXPECT_NE(tavio->stderr_text().find("[OTA] Completed: 10000 bytes in "), std::string::npos);
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST_F(FirmwareUpdateBlackBox, ACancelEndsTheUpdateHalfWayAndANewOneCanFollow) {
  const std::string image = make_image(40'000);  // 164 frames, about eight seconds
  const auto file = dir.write_file("large.bin", image);
  auto tavio = start(image);
  EXPECT_EQ(tavio->call(plugin_cmd("start_firmware_update"),
                        start_args({{"filePath", file.string()}}), 30s)["ok"],
            json());

  // Cancelled once some frames went over.
  const auto until = std::chrono::steady_clock::now() + 30s;
  std::vector<json> states;
  while (std::chrono::steady_clock::now() < until) {
    json next = tavio->wait_event("quorvelle:ota_state", 1s);
    if (next.is_null()) continue;
    states.push_back(next);
    if (next.value("transferredBytes", 0) > 0) break;
  }
  ASSERT_FALSE(states.empty());
  ASSERT_GT(states.back().value("transferredBytes", 0), 0) << states.back();
  EXPECT_EQ(tavio->call(plugin_cmd("cancel_firmware_update"), json::object(), 30s)["ok"], json());

  const json last = collect_update(*tavio, states);
  ASSERT_EQ(last["event"], "quorvelle:ota_failed") << last << tavio->stderr_text();
  EXPECT_EQ(last["payload"], (json{{"errorCode", "OTA_CANCELLED"},
                                   {"errorMessage", "OTA cancelled"},
                                   {"status", "failed"},
                                   {"retryable", false}}));
  EXPECT_LT(states.back().value("transferredBytes", image.size()), image.size()) << states.back();
  for (const auto& each : states) EXPECT_NE(each["status"], "finalizing") << each;

  // The recorder is still there and takes the whole image on a new start once the cancelled
  // one has wound down.
  json restarted;
  for (int attempt = 0; attempt < 50; ++attempt) {
    restarted = tavio->call(plugin_cmd("start_firmware_update"),
                            start_args({{"filePath", file.string()}}), 30s);
    if (!restarted.contains("err") ||
        restarted["err"].value("error_code", "") != "QUORVELLE_OTA_ALREADY_ACTIVE")
      break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(restarted["ok"], json()) << restarted;
  states.clear();
  const json again = collect_update(*tavio, states, 90s);
  EXPECT_EQ(again["event"], "quorvelle:ota_completed") << again << tavio->stderr_text();
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST_F(FirmwareUpdateBlackBox, AnImageDownloadedOverHttpsIsCachedAndTransferred) {
  const std::string image = make_image(3000);
  LocalHttpServer server(LocalHttpServer::Scheme::https);
  server.on("GET", "/firmware/quorvelle-2.5.0.bin",
            ScriptedResponse::text(image).with_header("Content-Type", "application/octet-stream"));
  auto tavio = start(image, {{"TAVIO_API_CA_FILE", server.ca_file().string()}});

  const json args = start_args({{"downloadUrl", server.url("/firmware/quorvelle-2.5.0.bin")},
                                {"targetVersion", "2.5.0"},
                                {"deviceModel", "quorvelle"}});
  EXPECT_EQ(tavio->call(plugin_cmd("start_firmware_update"), args, 30s)["ok"], json());
  std::vector<json> states;
  const json last = collect_update(*tavio, states);
  ASSERT_EQ(last["event"], "quorvelle:ota_completed") << last << tavio->stderr_text();
  EXPECT_EQ(last["payload"], (json{{"targetVersion", "2.5.0"}}));
  ASSERT_GE(states.size(), 4u);
  EXPECT_EQ(states.front(), state("downloading", nullptr, 0, 0, "2.5.0"));
  EXPECT_EQ(states[1], state("starting", nullptr, 0, 0, "2.5.0"));
  EXPECT_EQ(states[2], state("transferring", 0.0, 0, image.size(), "2.5.0"));
  EXPECT_EQ(states.back(), state("finalizing", 1.0, image.size(), image.size(), "2.5.0"));

  const fs::path cached =
      tavio->home() / ".local/share/com.Tavio.dev/firmware/quorvelle_v2.5.0.bin";
  EXPECT_EQ(tavio::testing::read_file(cached), image);
  // The cached image is the folder's one file: the download's temporary copy is gone.
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(cached.parent_path())) {
    if (entry.is_regular_file())
      files.push_back(entry.path().lexically_relative(cached.parent_path()));
  }
  EXPECT_EQ(files, std::vector<std::string>{"quorvelle_v2.5.0.bin"});
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/firmware/quorvelle-2.5.0.bin");

  // A version that would leave the cache folder is refused before any request, and the update
  // after it is announced as failed.
  const json escaping = start_args({{"downloadUrl", server.url("/firmware/quorvelle-2.5.0.bin")},
                                    {"targetVersion", "../../escape"},
                                    {"deviceModel", "quorvelle"}});
  // The completed update's own wind-down may still hold the slot for a moment.
  json answer;
  for (int attempt = 0; attempt < 50; ++attempt) {
    answer = tavio->call(plugin_cmd("start_firmware_update"), escaping, 30s);
    if (!answer.contains("err") ||
        answer["err"].value("error_code", "") != "QUORVELLE_OTA_ALREADY_ACTIVE")
      break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(answer["ok"], json()) << answer;
  states.clear();
  const json refused = collect_update(*tavio, states);
  ASSERT_EQ(refused["event"], "quorvelle:ota_failed") << refused;
  EXPECT_EQ(refused["payload"]["errorCode"], "FIRMWARE_DOWNLOAD_FAILED");
  EXPECT_EQ(refused["payload"]["status"], "downloading");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(tavio->home() / ".local/share/escape"));
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

}  // namespace
