#pragma once
// The road of a long recording through `tavio --headless`, shared by the black-box tests that
// run it on the simulated link and on the fake BlueZ: scan and connect, each recording
// downloaded on its own (sync_files), then all of them taken by the bulk download to the fake cloud
// API. Checked on the way: every byte arrives (cached as stored, uploaded decrypted), the device
// manager stays (no restart), no notification stream falls behind, the state answers within a
// second throughout, status queries to the recorder answer beside the bulk download's transfers,
// and a recording leaves the recorder only once a whole copy is kept (cached until its upload was
// answered).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plugins/quorvelle/protocol/aes128_ecb.h"
#include "testing/cloud/fake_cloud_api.h"
#include "testing/headless_driver.h"
#include "testing/recorder/recorder_description.h"
#include "testing/temp_dir.h"

namespace tavio::testing::long_road {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
namespace protocol = quorvelle::protocol;

inline constexpr const char* kRecorderId = "C0:FF:EE:00:00:78";
inline constexpr const char* kCode = "LONGTRANSFER0078";
inline constexpr const char* kUser = "user-78";
inline constexpr const char* kSerial = "QV-0078";
inline constexpr const char* kDirectory = "20240105";

inline std::string cmd(const char* command) { return std::string("plugin:quorvelle|") + command; }

// The recorder's file as the program must hand it on: decrypted under the binding code.
inline std::string plain_of(const recorder::Bytes& stored) {
  protocol::RecordingKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(kCode[i]);
  auto plain = protocol::decrypt_aes_block_run(key, stored);
  if (const auto padding = protocol::pkcs7_padding_length(plain))
    plain.resize(plain.size() - *padding);
  return std::string(plain.begin(), plain.end());
}

inline std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class LongTransferRoad {
 public:
  LongTransferRoad() {
    for (int i = 1; i <= 4; ++i) api.add_recording_session("sess-" + std::to_string(i));
    api.route("GET", "/api/v1/ml-velmar/user/",
              {ScriptedResponse::json(R"({"session_settings":{"default_template_id":"t1"}})")});
    api.accept_tokens({"tok"});
    dir.write_file("mounts", "");
  }

  // Encrypted recordings of these lengths (seconds), named REC0001.mp3, …, kept in a folder;
  // `frame_interval_us` with 180-byte frames sets the link's pace. The recorder answers status
  // queries between a transfer's frames, as the emulator does by default. The description as loaded
  // (the folder laid out), or a failure.
  std::expected<recorder::RecorderDescription, std::string> describe(
      const std::vector<int>& seconds, int frame_interval_us) {
    json files = json::array();
    for (std::size_t i = 0; i < seconds.size(); ++i) {
      files.push_back({{"directory", kDirectory},
                       {"name", "REC000" + std::to_string(i + 1) + ".mp3"},
                       {"seconds", seconds[i]},
                       {"encrypted", true}});
    }
    description_file =
        dir.write_file("recorder.json", json{{"id", kRecorderId},
                                             {"name", "Quorvelle-0078"},
                                             {"binding_code", kCode},
                                             {"frame_bytes", 180},
                                             {"frame_interval_us", frame_interval_us},
                                             {"recordings_dir", (dir.path() / "recorder").string()},
                                             {"files", files}}
                                            .dump());
    // Laid out here once: the program finds the folder and reads it.
    auto loaded = recorder::load_recorder_description(description_file);
    if (!loaded) return loaded;
    for (const auto& file : loaded->files) {
      stored[file.name] = file.stored;
      total_bytes += file.stored.size();
    }
    return loaded;
  }

  // What the program needs beside its platform: the fake cloud API and no removable volume.
  std::vector<std::pair<std::string, std::string>> cloud_env() const {
    return {{"TAVIO_SIM_MOUNTS", (dir / "mounts").string()},
            {"TAVIO_API_CA_FILE", api.ca_file().string()}};
  }

  fs::path on_recorder(const std::string& name) const {
    return dir.path() / "recorder" / "RECORD" / kDirectory / name;
  }

  static bool answered(const HeadlessDriver& tavio, const std::string& id) {
    for (const auto& line : tavio.output_lines()) {
      if (line.is_object() && line.value("id", json()) == id) return true;
    }
    return false;
  }
  static bool emitted(const HeadlessDriver& tavio, std::string_view event) {
    for (const auto& line : tavio.output_lines()) {
      if (line.is_object() && line.value("event", "") == event) return true;
    }
    return false;
  }

  // Whether the bulk download's offline cache (a folder per user and recorder) holds the
  // recording whole, as stored on the recorder.
  static bool holds_whole_copy(const HeadlessDriver& tavio, const std::string& name,
                               std::size_t size) {
    std::error_code ec;
    fs::recursive_directory_iterator it(cache_of(tavio), ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::path& path = it->path();
      if (path.filename() != name || path.parent_path().filename() != kDirectory) continue;
      std::error_code size_ec;
      if (fs::file_size(path, size_ec) == size && !size_ec) return true;
    }
    return false;
  }
  static fs::path cache_of(const HeadlessDriver& tavio) {
    return tavio.home() / ".local/share/com.Tavio.dev/Tavio_data/quorvelle/offline-cache";
  }

  // Until `done` holds or `limit` passes: every two seconds the state, which must answer within
  // a second, and (with `ask_recorder`) the battery and the storage, which the recorder must
  // answer; a recording that left the recorder must be kept whole in the cache or uploaded.
  template <typename Done>
  bool watch(HeadlessDriver& tavio, Done done, std::chrono::seconds limit, bool ask_recorder) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      const std::string id = "state-" + std::to_string(++queries);
      const auto asked = std::chrono::steady_clock::now();
      tavio.send_raw(json{{"id", id}, {"cmd", cmd("get_state")}, {"args", json::object()}}.dump());
      const json state = tavio.wait_answer(id, 1s);
      slowest_state = std::max(slowest_state, std::chrono::steady_clock::now() - asked);
      EXPECT_TRUE(state.contains("ok")) << state;
      if (ask_recorder) {
        const bool battery = queries % 2 == 0;
        const std::string query = (battery ? "battery-" : "storage-") + std::to_string(queries);
        tavio.send_raw(json{{"id", query},
                            {"cmd", cmd(battery ? "get_battery_info" : "get_storage_info")},
                            {"args", json::object()}}
                           .dump());
        const json reply = tavio.wait_answer(query, 10s);
        const json expected =
            battery ? json{{"batteryPercent", 87}} : json{{"freeMb", 1200}, {"totalMb", 30000}};
        EXPECT_EQ(reply.value("ok", json()), expected) << reply;
      }
      for (const auto& [name, bytes] : stored) {
        if (!left.contains(name) && !fs::exists(on_recorder(name))) {
          left.insert(name);
          // The cached copy goes only after the upload was answered: looked at first, one of
          // the two is there whenever the recording was kept.
          const bool cached = holds_whole_copy(tavio, name, bytes.size());
          EXPECT_TRUE(cached || api.answered_upload_count(name) >= 1)
              << name << " left the recorder with neither a whole cached copy nor its upload";
        }
      }
      std::this_thread::sleep_for(2s);
    }
    return done();
  }

  // The whole road: scan and connect, each recording on its own, then the bulk download of all.
  void drive(std::unique_ptr<HeadlessDriver> tavio, std::chrono::seconds per_pass) {
    // A program of this size starts slowly on a machine this busy.
    EXPECT_EQ(tavio->call("session_engine_start", {{"userId", kUser}}, 240s)["ok"], nullptr);
    EXPECT_EQ(tavio->call("session_engine_provide_token",
                          {{"token", "tok"}, {"baseUrl", api.base_url()}})["ok"],
              nullptr);
    // Found by a scan first, as the UI does (BlueZ knows only what it discovered).
    const json scan = tavio->call(cmd("start_scan"), {{"args", {{"timeoutSec", 2}}}}, 60s);
    ASSERT_TRUE(scan.contains("ok")) << scan << tavio->stderr_text();
    ASSERT_EQ(scan["ok"].size(), 1u) << scan;
    EXPECT_EQ(scan["ok"][0]["id"], kRecorderId);
    const json connected = tavio->call(
        cmd("connect"), {{"args", {{"deviceId", kRecorderId}, {"bindingCode", kCode}}}}, 120s);
    ASSERT_TRUE(connected.contains("ok")) << connected << tavio->stderr_text();

    const fs::path cache = cache_of(*tavio);
    for (const auto& [name, bytes] : stored) {
      const std::string id = "sync-" + name;
      const json files = json::array({{{"dir", kDirectory}, {"name", name}}});
      tavio->send_raw(
          json{{"id", id}, {"cmd", cmd("sync_files")}, {"args", {{"args", {{"files", files}}}}}}
              .dump());
      ASSERT_TRUE(watch(
          *tavio, [&] { return answered(*tavio, id); }, per_pass, false))
          << name << "\n"
          << tavio->stderr_text().substr(0, 20000);
      const json synced = tavio->wait_answer(id, 1s);
      EXPECT_EQ(synced.value("ok", json("missing")), json())
          << name << ": " << synced << "\n"
          << tavio->stderr_text().substr(0, 20000);
      const std::string cached = read_all(cache / (std::string(kDirectory) + "_" + name));
      EXPECT_EQ(cached.size(), bytes.size()) << name;
      EXPECT_TRUE(cached == std::string(bytes.begin(), bytes.end())) << name;
    }

    EXPECT_EQ(tavio->call("bulk_download_start", {{"userId", kUser}, {"deviceSerial", kSerial}},
                          30s)["ok"],
              nullptr);
    const auto all_gone = [&] {
      if (!emitted(*tavio, "bulk_download:complete")) return false;
      for (const auto& [name, bytes] : stored) {
        if (fs::exists(on_recorder(name)) || api.answered_upload_count(name) < 1) return false;
      }
      return true;
    };
    ASSERT_TRUE(watch(*tavio, all_gone, per_pass + 120s, true))
        << tavio->stderr_text().substr(0, 20000);
    const json complete = tavio->wait_event("bulk_download:complete", 1s);
    EXPECT_EQ(complete["reason"], "complete") << complete;
    EXPECT_EQ(complete["downloaded"], static_cast<int>(stored.size())) << complete;
    EXPECT_EQ(complete["failed"], 0) << complete;
    for (const auto& [name, bytes] : stored) {
      EXPECT_EQ(api.answered_upload_count(name), 1) << name;
      bool found = false;
      for (const auto& request : api.answered()) {
        for (const auto& part : request.parts) {
          if (part.file_name != name) continue;
          found = true;
          EXPECT_TRUE(part.content == plain_of(bytes))
              << name << ": " << part.content.size() << " bytes uploaded";
        }
      }
      EXPECT_TRUE(found) << name;
    }

    EXPECT_LT(slowest_state, 1s);
    const std::string log = tavio->stderr_text();
    // The link is never lost on the way either: a bulk download resumed after a reconnect
    // would still end complete.
    for (const char* never :
         {"lagged", "actor_wedged", "respawning", "QUORVELLE_SERVICE_RESTARTED",
          "[DeviceMonitor] Device disconnected", "[DeviceMonitor] Transport lost",
          "BATTERY_TIMEOUT", "STORAGE_TIMEOUT", "DownloadInterrupted"}) {
      EXPECT_EQ(log.find(never), std::string::npos) << never;
    }
    const auto exit = tavio->finish(60s);
    EXPECT_EQ(exit.exit_code, 0);
  }

  FakeCloudApi api;
  tavio::testing::TempDir dir{"long-transfers"};
  fs::path description_file;
  std::map<std::string, recorder::Bytes> stored;
  std::size_t total_bytes = 0;
  std::set<std::string> left;
  long long queries = 0;
  std::chrono::steady_clock::duration slowest_state{};
};

}  // namespace tavio::testing::long_road
