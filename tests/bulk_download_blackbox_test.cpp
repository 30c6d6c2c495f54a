// The device road end to end in the real program: `tavio --headless` on the simulated platform
// with the recorder emulator (TAVIO_SIM_RECORDER, its recordings kept in a folder) and the fake
// cloud API (TAVIO_API_CA_FILE). The UI's calls in order: start the session engine and hand it a
// token, connect the recorder, start the bulk download; then its events, the uploads the fake
// answered, the store's rows, the offline cache and the recorder's folder.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "testing/cloud/fake_cloud_api.h"
#include "testing/eventually.h"
#include "testing/fake_nmcli.h"
#include "testing/headless_driver.h"
#include "testing/loopback_port.h"
#include "testing/recorder/recorder_audio.h"
#include "testing/recorder/recordings_folder.h"
#include "testing/recorder/tcp_cut_relay.h"
#include "testing/temp_dir.h"
#include "tests/sync_store_rows_for_test.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::FakeCloudApi;
using tavio::testing::HeadlessDriver;
using tavio::testing::HeadlessOptions;
using tavio::testing::RecordedRequest;
using tavio::testing::ScriptedResponse;
namespace fs = std::filesystem;

constexpr const char* kBulkRecorderId = "C0:FF:EE:00:00:01";
constexpr const char* kBulkCode = "BLACKBOXCODE0001";
constexpr const char* kBulkUser = "user-1";
constexpr const char* kBulkSerial = "QV-0001";

// Polls `check` until it holds or `limit` passes; true when it held.
template <typename Check>
bool soon_enough(Check check, std::chrono::milliseconds limit = 30s) {
  return tavio::testing::eventually(check, limit, 50ms);
}

class BulkDownloadBlackBox : public ::testing::Test {
 protected:
  BulkDownloadBlackBox() {
    for (int i = 1; i <= 12; ++i) api.add_recording_session("sess-" + std::to_string(i));
    api.route("GET", "/api/v1/ml-velmar/user/",
              {ScriptedResponse::json(R"({"session_settings":{"default_template_id":"t1"}})")});
    api.accept_tokens({"tok"});
    dir.write_file("mounts", "");
  }

  // Whole files plain and under the binding code, and one chunked session; `commands`: the
  // recorder's scripted answers, when given.
  fs::path describe(json files, json sessions, int frame_interval_us = 500,
                    json commands = nullptr) {
    json description = {{"id", kBulkRecorderId},
                        {"name", "Quorvelle-0001"},
                        {"binding_code", kBulkCode},
                        {"frame_interval_us", frame_interval_us},
                        {"recordings_dir", recorder_dir().string()},
                        {"files", std::move(files)},
                        {"sessions", std::move(sessions)}};
    if (!commands.is_null()) description["commands"] = std::move(commands);
    return dir.write_file("recorder.json", description.dump());
  }

  // The same with the emulator's Wi-Fi data socket on `port`; `beside_replies`: transfers go on
  // while the recorder answers other commands.
  fs::path describe_with_wifi(json files, int frame_interval_us, int port,
                              bool beside_replies = false, bool wifi_length_unknown = false) {
    json description = {{"id", kBulkRecorderId},     {"name", "Quorvelle-0001"},
                        {"binding_code", kBulkCode}, {"frame_interval_us", frame_interval_us},
                        {"wifi_port", port},         {"recordings_dir", recorder_dir().string()},
                        {"files", std::move(files)}, {"sessions", json::array()}};
    description["transfers_beside_replies"] = beside_replies;
    description["wifi_length_unknown"] = wifi_length_unknown;
    return dir.write_file("recorder.json", description.dump());
  }

  std::unique_ptr<HeadlessDriver> start(const fs::path& description, fs::path home = {}) {
    return std::make_unique<HeadlessDriver>(
        HeadlessOptions{.env = {{"TAVIO_PLATFORM", "sim"},
                                {"TAVIO_SIM_RECORDER", description.string()},
                                {"TAVIO_SIM_MOUNTS", (dir / "mounts").string()},
                                {"TAVIO_SIM_KEYRING", keyring_state().string()},
                                {"TAVIO_API_CA_FILE", api.ca_file().string()}},
                        .home = std::move(home)});
  }

  // The same with the stand-in nmcli on PATH as the computer's network tool and the emulator's
  // Wi-Fi data socket on `port`.
  std::unique_ptr<HeadlessDriver> start_with_wifi(const fs::path& description,
                                                  const tavio::testing::FakeNmcli& nmcli, int port,
                                                  fs::path home = {}) {
    const char* path = std::getenv("PATH");
    return std::make_unique<HeadlessDriver>(HeadlessOptions{
        .env = {{"TAVIO_PLATFORM", "sim"},
                {"TAVIO_SIM_RECORDER", description.string()},
                {"TAVIO_SIM_MOUNTS", (dir / "mounts").string()},
                {"TAVIO_API_CA_FILE", api.ca_file().string()},
                {"TAVIO_WLAN", "nmcli"},
                {"PATH", nmcli.bin_dir().string() + ":" + (path ? path : "/usr/bin:/bin")},
                {"TAVIO_RECORDER_TCP_ADDRESS", "127.0.0.1:" + std::to_string(port)}},
        .home = std::move(home)});
  }

  // The UI's way in: the engine with its token, then the recorder.
  static void sign_in_and_connect(HeadlessDriver& tavio, const std::string& base_url) {
    EXPECT_EQ(tavio.call("session_engine_start", {{"userId", kBulkUser}})["ok"], nullptr);
    EXPECT_EQ(
        tavio.call("session_engine_provide_token", {{"token", "tok"}, {"baseUrl", base_url}})["ok"],
        nullptr);
    const json connected =
        tavio.call("plugin:quorvelle|connect",
                   {{"args", {{"deviceId", kBulkRecorderId}, {"bindingCode", kBulkCode}}}}, 60s);
    ASSERT_TRUE(connected.contains("ok")) << connected;
  }

  static json start_bulk(HeadlessDriver& tavio) {
    return tavio.call("bulk_download_start", {{"userId", kBulkUser}, {"deviceSerial", kBulkSerial}},
                      30s);
  }

  // The first progress event that reports bytes of a file: the run is mid-file then.
  static json first_progress_with_bytes(HeadlessDriver& tavio) {
    json progress;
    do {
      progress = tavio.wait_event("bulk_download:progress", 60s);
      if (!progress.is_object()) return progress;
    } while (progress["bytesTransferred"] == 0);
    return progress;
  }

  // The run's log lines, for a failure's message.
  static std::string bulk_log(const HeadlessDriver& tavio) {
    std::string out;
    for (const auto& line : tavio.output_lines()) {
      const std::string text = line.dump();
      if (text.find("bulk_download") != std::string::npos ||
          text.find("session_engine") != std::string::npos)
        out += text.substr(0, 400) + "\n";
    }
    return out;
  }

  // Lines of the program's standard error log that contain `needle`.
  static std::size_t logged_count(const HeadlessDriver& tavio, std::string_view needle) {
    std::size_t n = 0;
    const std::string err = tavio.stderr_text();
    for (auto at = err.find(needle); at != std::string::npos; at = err.find(needle, at + 1)) ++n;
    return n;
  }
  static bool logged(const HeadlessDriver& tavio, std::string_view needle) {
    return logged_count(tavio, needle) > 0;
  }

  // The payloads of every event of that name so far, taken or not.
  static std::vector<json> events_named(const HeadlessDriver& tavio, std::string_view name) {
    return tavio.events_named(name);
  }

  fs::path recorder_dir() const { return dir.path() / "recorder"; }
  // The simulated keyring's state ("locked", "unreachable"; open without the file).
  fs::path keyring_state() const { return dir.path() / "keyring"; }
  static fs::path store_dir(const HeadlessDriver& tavio) {
    return tavio.home() / ".local/share/com.Tavio.dev/Tavio_data/quorvelle";
  }
  static fs::path cache_dir(const HeadlessDriver& tavio) {
    return store_dir(tavio) / "offline-cache" / kBulkUser / kBulkSerial;
  }

  // Regular files under `root` (none when it does not exist).
  static std::set<std::string> files_under(const fs::path& root) {
    return tavio::testing::files_below(root);
  }

  // The store's rows as "file:status", read through a connection of the test's own.
  static std::set<std::string> rows(const HeadlessDriver& tavio) {
    return tavio::testing::sync_store_rows(store_dir(tavio) / "sync_tracking.db");
  }

  // Sessions that received answered uploads of a file name.
  std::set<std::string> sessions_of(const std::string& file_name) const {
    std::set<std::string> out;
    for (const auto& upload : api.answered_uploads()) {
      if (upload.file_name == file_name) out.insert(upload.session_id);
    }
    return out;
  }

  // Which named audio (the decrypted recording) an answered request uploaded: "unknown audio"
  // for any other upload, nullopt for a request that uploads nothing.
  static std::optional<std::string> uploaded_audio(
      const RecordedRequest& request,
      const std::map<std::string, std::vector<std::uint8_t>>& named) {
    const bool upload = request.path.ends_with("/upload-audio") ||
                        request.path.ends_with(":transcribe") ||
                        request.path.find("hardware-audio") != std::string::npos;
    if (!upload) return std::nullopt;
    const RecordedRequest::Part* file = nullptr;
    for (const auto& part : request.parts) {
      if (!part.file_name.empty()) file = &part;
    }
    if (file == nullptr) return std::nullopt;
    std::string which = "unknown audio";
    for (const auto& [name, plain] : named) {
      if (file->content.size() == plain.size() &&
          std::equal(plain.begin(), plain.end(), file->content.begin(),
                     [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
        which = name;
      }
    }
    return which;
  }

  // How often the server answered an upload holding exactly each named audio.
  std::map<std::string, int> audio_answers(
      const std::map<std::string, std::vector<std::uint8_t>>& named) const {
    std::map<std::string, int> out;
    for (const auto& request : api.answered()) {
      if (auto which = uploaded_audio(request, named)) ++out[*which];
    }
    return out;
  }

  // When the server answered each upload of each named audio.
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> audio_answer_times(
      const std::map<std::string, std::vector<std::uint8_t>>& named) const {
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> out;
    const auto answered = api.answered();
    const auto times = api.answer_times();
    for (std::size_t i = 0; i < answered.size() && i < times.size(); ++i) {
      if (auto which = uploaded_audio(answered[i], named)) out[*which].push_back(times[i]);
    }
    return out;
  }

  enum class SetUpEnd { abandoned, joined };
  // A run going over Bluetooth LE, and a Wi-Fi set-up held at joining the hotspot until the
  // first recording has come: the next one is asked for while the recorder serves its hotspot.
  // Then the join ends: torn down meanwhile, the set-up rolls back; else it succeeds. Either way
  // the run ends soon after, without waiting out a stalled request.
  void run_behind_a_held_wifi_set_up(SetUpEnd end) {
    tavio::testing::FakeNmcli nmcli(tavio::testing::nmcli_that_holds_its_connection_up());
    const int port = tavio::testing::free_loopback_port();
    ASSERT_NE(port, 0);
    // 180 bytes every 5 ms: the first recording is still coming when the set-up begins.
    const json files = json::array(
        {{{"directory", "20240105"}, {"name", "REC0001.mp3"}, {"seconds", 30}, {"encrypted", true}},
         {{"directory", "20240105"},
          {"name", "REC0002.mp3"},
          {"seconds", 1},
          {"encrypted", false}}});
    auto tavio = start_with_wifi(describe_with_wifi(files, 5000, port, true), nmcli, port);
    sign_in_and_connect(*tavio, api.base_url());
    EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
    const json progress = first_progress_with_bytes(*tavio);
    ASSERT_TRUE(progress.is_object()) << bulk_log(*tavio);
    EXPECT_EQ(progress["transferMethod"], "ble") << progress;

    std::ofstream(nmcli.path("hold")).put('\n');
    tavio->send_raw(json{{"id", "setup"}, {"cmd", "wifi_setup"}, {"args", json::object()}}.dump());
    ASSERT_TRUE(soon_enough([&] { return fs::exists(nmcli.path("held")); }, 60s))
        << tavio->stderr_text();
    if (end == SetUpEnd::abandoned) {
      EXPECT_EQ(tavio->call("wifi_teardown", json::object(), 30s)["ok"], nullptr);
    }
    const json first = tavio->wait_event("bulk_download:file_downloaded", 60s);
    ASSERT_TRUE(first.is_object()) << bulk_log(*tavio);
    EXPECT_EQ(first["deviceFilename"], "REC0001.mp3") << first;
    std::this_thread::sleep_for(2s);
    const auto let_go = std::chrono::steady_clock::now();
    fs::remove(nmcli.path("hold"));
    const json answer = tavio->wait_answer("setup", 60s);
    if (end == SetUpEnd::abandoned) {
      EXPECT_TRUE(answer.contains("err")) << answer;
    } else {
      EXPECT_EQ(answer.value("ok", json("no answer")), nullptr) << answer;
    }
    const json complete = tavio->wait_event("bulk_download:complete", 120s);
    ASSERT_TRUE(complete.is_object()) << bulk_log(*tavio);
    EXPECT_LT(std::chrono::steady_clock::now() - let_go, 30s) << bulk_log(*tavio);
    EXPECT_EQ(complete["downloaded"], 2) << complete << bulk_log(*tavio);
    EXPECT_FALSE(logged(*tavio, "Stall timeout")) << bulk_log(*tavio);
    EXPECT_TRUE(soon_enough([&] {
      return api.answered_upload_count("REC0001.mp3") == 1 &&
             api.answered_upload_count("REC0002.mp3") == 1;
    }));
    EXPECT_EQ(tavio->finish().exit_code, 0);
  }

  FakeCloudApi api;
  tavio::testing::TempDir dir{"bulk-blackbox"};
};

// A plain recording of `seconds` and a tone of its own, so that every recording's audio differs.
std::vector<std::uint8_t> plain_audio(double seconds, int frequency_hz) {
  auto mp3 = tavio::testing::recorder::make_mp3(seconds, frequency_hz);
  if (!mp3) ADD_FAILURE() << mp3.error();
  return mp3 ? std::move(*mp3) : std::vector<std::uint8_t>{};
}

// Not audio under any key: it fails at once and stays on the recorder.
std::vector<std::uint8_t> unreadable_file() {
  std::vector<std::uint8_t> bytes(6000);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 7919 + 13) % 251);
  }
  return bytes;
}

// Whole files in the recorder's folder, stored under the binding code.
void lay_out_whole_files(
    const fs::path& recorder,
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files,
    const std::string& directory = "20240105") {
  namespace rec = tavio::testing::recorder;
  std::vector<rec::RecordingFile> laid;
  for (const auto& [name, plain] : files) {
    laid.push_back({directory, name, rec::encrypt_recording(plain, kBulkCode)});
  }
  rec::lay_out_recordings(recorder, laid, {});
}

const json kTwoFiles = json::array(
    {{{"directory", "20240105"}, {"name", "REC0001.mp3"}, {"seconds", 1}, {"encrypted", false}},
     {{"directory", "20240105"}, {"name", "REC0002.mp3"}, {"seconds", 2}, {"encrypted", true}}});
// A recording renamed on the recorder's USB volume: its name in UTF-8 is synced like any other.
const std::string kUnicodeName = "M\xc3\xbcller_Konsultation.mp3";
const json kTwoFilesOneUnicode = json::array(
    {{{"directory", "20240105"}, {"name", "REC0001.mp3"}, {"seconds", 1}, {"encrypted", false}},
     {{"directory", "20240105"}, {"name", kUnicodeName}, {"seconds", 2}, {"encrypted", true}}});

TEST_F(BulkDownloadBlackBox, EveryRecordingBecomesOneSessionAndLeavesTheRecorder) {
  // A recorder with chunked sessions is read by the chunked road alone; whole files come from
  // one without them.
  const auto description = describe(kTwoFiles, json::array());
  api.hold({"/upload-audio", "REC0002.mp3"});
  auto tavio = start(description);
  sign_in_and_connect(*tavio, api.base_url());

  EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
  EXPECT_TRUE(tavio->wait_event("bulk_download:progress", 60s).is_object());
  json complete = tavio->wait_event("bulk_download:complete", 180s);
  ASSERT_TRUE(complete.is_object()) << tavio->stderr_text();
  EXPECT_EQ(complete["reason"], "complete") << complete;
  EXPECT_EQ(complete["totalDiscovered"], 2) << complete << bulk_log(*tavio);
  EXPECT_EQ(complete["downloaded"], 2) << complete;
  EXPECT_EQ(complete["failed"], 0) << complete;
  EXPECT_EQ(complete["decryptFailed"], 0) << complete;

  // The held upload keeps its recording in the offline cache and its row in the store.
  ASSERT_TRUE(api.wait_held(60s));
  EXPECT_TRUE(files_under(cache_dir(*tavio)).contains("20240105/REC0002.mp3"))
      << testing::PrintToString(files_under(cache_dir(*tavio)));
  // The other recording's row goes once its upload is answered, which may come just after.
  EXPECT_TRUE(soon_enough([&] { return api.answered_upload_count("REC0001.mp3") == 1; }));
  EXPECT_TRUE(soon_enough([&] { return rows(*tavio).size() == 1; }))
      << testing::PrintToString(rows(*tavio));
  EXPECT_TRUE(rows(*tavio).contains("20240105/REC0002.mp3:downloaded"))
      << testing::PrintToString(rows(*tavio));
  api.release_held();

  EXPECT_TRUE(soon_enough([&] { return rows(*tavio).empty(); }))
      << testing::PrintToString(rows(*tavio));
  EXPECT_TRUE(soon_enough([&] { return files_under(cache_dir(*tavio)).empty(); }))
      << testing::PrintToString(files_under(cache_dir(*tavio)));
  EXPECT_TRUE(files_under(recorder_dir() / "RECORD").empty())
      << testing::PrintToString(files_under(recorder_dir() / "RECORD"));
  // Each recording once, each in a session of its own.
  EXPECT_EQ(api.answered_upload_count("REC0001.mp3"), 1);
  EXPECT_EQ(api.answered_upload_count("REC0002.mp3"), 1);
  std::set<std::string> sessions;
  for (const char* name : {"REC0001.mp3", "REC0002.mp3"}) {
    const auto of = sessions_of(name);
    ASSERT_EQ(of.size(), 1u) << name;
    sessions.insert(*of.begin());
  }
  EXPECT_EQ(sessions.size(), 2u);
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

// A keyring locked before a bulk download is not one without a binding code: the start says to
// unlock it, takes nothing from the recorder and tries no fall-back key; once it is unlocked the
// next start of the same program sends both recordings.
TEST_F(BulkDownloadBlackBox, ALockedKeyringIsToldAndTheRecordingsAreSentOnceItIsUnlocked) {
  auto tavio = start(describe(kTwoFiles, json::array()));
  sign_in_and_connect(*tavio, api.base_url());
  const auto on_recorder = files_under(recorder_dir() / "RECORD");
  ASSERT_EQ(on_recorder.size(), 2u) << testing::PrintToString(on_recorder);

  dir.write_file("keyring", "locked");
  const json refused = start_bulk(*tavio);
  ASSERT_TRUE(refused.contains("err")) << refused;
  EXPECT_NE(refused["err"].dump().find("locked: unlock the keyring, then retry"), std::string::npos)
      << refused;
  EXPECT_FALSE(logged(*tavio, "encrypted with an unknown key"));
  EXPECT_EQ(files_under(recorder_dir() / "RECORD"), on_recorder);
  EXPECT_TRUE(rows(*tavio).empty()) << testing::PrintToString(rows(*tavio));

  dir.write_file("keyring", "open");
  ASSERT_EQ(start_bulk(*tavio)["ok"], nullptr);
  const json complete = tavio->wait_event("bulk_download:complete", 180s);
  ASSERT_TRUE(complete.is_object()) << tavio->stderr_text();
  EXPECT_EQ(complete["downloaded"], 2) << complete << bulk_log(*tavio);
  EXPECT_EQ(complete["decryptFailed"], 0) << complete;
  EXPECT_TRUE(soon_enough([&] {
    return api.answered_upload_count("REC0001.mp3") == 1 &&
           api.answered_upload_count("REC0002.mp3") == 1;
  })) << bulk_log(*tavio);
  EXPECT_TRUE(soon_enough([&] { return files_under(recorder_dir() / "RECORD").empty(); }))
      << testing::PrintToString(files_under(recorder_dir() / "RECORD"));
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST_F(BulkDownloadBlackBox, CallsSentRightBehindAConnectFindItsLinkAndItsStoredCode) {
  // Readable only with the binding code: the fall-back key gives no audio.
  const auto description = describe(json::array({{{"directory", "20240105"},
                                                  {"name", "REC0001.mp3"},
                                                  {"seconds", 1},
                                                  {"encrypted", true}}}),
                                    json::array());
  auto tavio = start(description);
  EXPECT_EQ(tavio->call("session_engine_start", {{"userId", kBulkUser}})["ok"], nullptr);
  EXPECT_EQ(tavio->call("session_engine_provide_token",
                        {{"token", "tok"}, {"baseUrl", api.base_url()}})["ok"],
            nullptr);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Disconnected, and no binding code stored: only the connect below stores it.
    ASSERT_EQ(tavio->call("plugin:quorvelle|forget_device", json::object(), 60s)["ok"], nullptr);
    const std::string n = std::to_string(round);
    const json calls[] = {
        {{"id", "connect" + n},
         {"cmd", "plugin:quorvelle|connect"},
         {"args", {{"args", {{"deviceId", kBulkRecorderId}, {"bindingCode", kBulkCode}}}}}},
        {{"id", "battery" + n},
         {"cmd", "plugin:quorvelle|get_battery_info"},
         {"args", json::object()}},
        {{"id", "pending" + n},
         {"cmd", "plugin:quorvelle|get_pending_recordings"},
         {"args", json::object()}},
        {{"id", "bulk" + n},
         {"cmd", "bulk_download_start"},
         {"args", {{"userId", kBulkUser}, {"deviceSerial", kBulkSerial}}}},
    };
    for (const auto& call : calls) tavio->send_raw(call.dump());
    json connected = tavio->wait_answer("connect" + n, 90s);
    ASSERT_EQ(connected["ok"], (json{{"confirmedBindingCode", kBulkCode}})) << connected;
    json battery = tavio->wait_answer("battery" + n, 60s);
    EXPECT_TRUE(battery["ok"].contains("batteryPercent")) << battery;
    json pending = tavio->wait_answer("pending" + n, 60s);
    ASSERT_TRUE(pending["ok"].is_array()) << pending;
    if (round == 0) {
      EXPECT_EQ(pending["ok"].size(), 1u) << pending;
    }
    json bulk = tavio->wait_answer("bulk" + n, 60s);
    EXPECT_EQ(bulk, (json{{"id", "bulk" + n}, {"ok", nullptr}}));
    json complete = tavio->wait_event("bulk_download:complete", 120s);
    ASSERT_TRUE(complete.is_object()) << bulk_log(*tavio);
    EXPECT_EQ(complete["decryptFailed"], 0) << complete << bulk_log(*tavio);
    if (round == 0) {
      EXPECT_EQ(complete["reason"], "complete") << complete;
      EXPECT_EQ(complete["downloaded"], 1) << complete;
    } else {
      // The recording left the recorder once its upload was answered.
      EXPECT_TRUE(complete["reason"] == "no_files" || complete["reason"] == "complete") << complete;
    }
  }
  EXPECT_TRUE(soon_enough([&] { return api.answered_upload_count("REC0001.mp3") == 1; }));
  EXPECT_FALSE(logged(*tavio, "encrypted with an unknown key"));
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST_F(BulkDownloadBlackBox, TheRecordersUsbVolumeIsReadTheSameWay) {
  // The emulator's folder is the volume, mounted as a removable drive. The recorder was
  // connected once, so the store holds its binding code: the key of the encrypted file.
  const auto description = describe(kTwoFilesOneUnicode, json::array());
  auto tavio = start(description);
  sign_in_and_connect(*tavio, api.base_url());
  const auto staged = dir.write_file(
      "mounts.new", "/dev/sdb1 " + recorder_dir().string() + " vfat rw,x-removable 0 0\n");
  fs::rename(staged, dir / "mounts");
  EXPECT_EQ(tavio->wait_event("quorvelle:usb_volume_mounted", 15s),
            (json{{"mountPath", recorder_dir().string()}}));

  EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
  const json downloaded = tavio->wait_event("bulk_download:file_downloaded", 60s);
  EXPECT_EQ(downloaded["transferMethod"], "usb") << downloaded;
  json complete = tavio->wait_event("bulk_download:complete", 120s);
  ASSERT_TRUE(complete.is_object()) << tavio->stderr_text();
  EXPECT_EQ(complete["reason"], "complete") << complete << bulk_log(*tavio);
  EXPECT_EQ(complete["downloaded"], 2) << complete;
  EXPECT_TRUE(soon_enough([&] {
    return api.answered_upload_count("REC0001.mp3") == 1 &&
           api.answered_upload_count(kUnicodeName) == 1;
  }));
  EXPECT_TRUE(soon_enough([&] { return rows(*tavio).empty(); }))
      << testing::PrintToString(rows(*tavio));
  EXPECT_TRUE(files_under(recorder_dir() / "RECORD").empty())
      << testing::PrintToString(files_under(recorder_dir() / "RECORD"));
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

// Writes a live recording's row as the online session leaves it when its session is cut short:
// kept under the recorder's own serial (its device name) by the bare file name.
void write_interrupted_live_row(const fs::path& db_path, const std::string& serial,
                                const std::string& file, const std::string& session) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db,
                         "INSERT INTO sync_tracking (user_id, device_serial, device_filename, "
                         "source_type, status, session_id, recording_id) VALUES (?1, ?2, "
                         "?3, 'live_recording', 'session_created', ?4, ?5)",
                         -1, &insert, nullptr),
      SQLITE_OK)
      << sqlite3_errmsg(db);
  const std::string recording = "rec-" + session;
  for (const auto& [at, text] : std::vector<std::pair<int, const std::string*>>{
           {1, nullptr}, {2, &serial}, {3, &file}, {4, &session}, {5, &recording}}) {
    sqlite3_bind_text(insert, at, text ? text->c_str() : kBulkUser, -1, SQLITE_TRANSIENT);
  }
  EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

// Recorder A's recording is uploaded and A refuses its delete, and A's live recording was cut
// short and has left A (its row settled by A's listing, but nothing says its audio reached the
// cloud). Then the USB volume of another recorder B is mounted, holding a recording under A's
// name and of its size but other audio, one under the live recording's name, and one of its own.
// The volume does not tell whose it is: A's rows stay as they were, each of B's recordings is
// sent once into a session of its own, and A's next own listing finds its recording already sent.
TEST_F(BulkDownloadBlackBox, AnotherRecordersUsbVolumeLeavesTheRecordersRowsAndSendsItsOwnOnce) {
  const json refuse_delete = json::array(
      {{{"prefix", "APP&D&20240105&REC0001.mp3"}, {"replies", json::array({"MCU&D&ERR"})}}});
  const std::string live_name = "20240105101500.mp3";
  const std::map<std::string, std::vector<std::uint8_t>> named = {
      {"A's REC0001", plain_audio(1.0, 440)},
      {"B's REC0001", plain_audio(1.0, 660)},
      {"B's recording under the live name", plain_audio(1.0, 770)},
      {"B's REC0042", plain_audio(2.0, 880)}};
  lay_out_whole_files(recorder_dir(), {{"REC0001.mp3", named.at("A's REC0001")}});
  api.add_existing_session("sess-live", "rec-sess-live");
  auto tavio = start(describe(json::array(), json::array(), 500, refuse_delete));
  sign_in_and_connect(*tavio, api.base_url());
  ASSERT_EQ(start_bulk(*tavio)["ok"], nullptr);
  ASSERT_TRUE(tavio->wait_event("bulk_download:complete", 120s).is_object()) << bulk_log(*tavio);
  ASSERT_TRUE(soon_enough([&] { return api.answered_upload_count("REC0001.mp3") == 1; }));
  const auto a_session = sessions_of("REC0001.mp3");
  const std::string a_row = "20240105/REC0001.mp3:device_delete_failed";
  ASSERT_TRUE(soon_enough([&] { return rows(*tavio).contains(a_row); }))
      << testing::PrintToString(rows(*tavio));

  write_interrupted_live_row(store_dir(*tavio) / "sync_tracking.db", "Quorvelle-0001", live_name,
                             "sess-live");
  ASSERT_EQ(start_bulk(*tavio)["ok"], nullptr);
  ASSERT_TRUE(tavio->wait_event("bulk_download:complete", 120s).is_object()) << bulk_log(*tavio);
  const std::string live_row = live_name + ":completed";
  ASSERT_TRUE(soon_enough([&] { return rows(*tavio).contains(live_row); }))
      << testing::PrintToString(rows(*tavio));
  const json still_interrupted = json{{"ok", json::array({"sess-live"})}};
  EXPECT_EQ(tavio->call("list_interrupted_sessions", {{"userId", kBulkUser}}, 30s)["ok"],
            still_interrupted["ok"]);

  const fs::path volume = dir / "volume-b";
  lay_out_whole_files(volume, {{"REC0001.mp3", named.at("B's REC0001")},
                               {live_name, named.at("B's recording under the live name")},
                               {"REC0042.mp3", named.at("B's REC0042")}});
  ASSERT_EQ(fs::file_size(volume / "RECORD/20240105/REC0001.mp3"),
            fs::file_size(recorder_dir() / "RECORD/20240105/REC0001.mp3"))
      << "B's recording under A's name is of its size";
  const auto staged =
      dir.write_file("mounts.new", "/dev/sdc1 " + volume.string() + " vfat rw,x-removable 0 0\n");
  fs::rename(staged, dir / "mounts");
  ASSERT_TRUE(tavio->wait_event("quorvelle:usb_volume_mounted", 15s).is_object());
  ASSERT_EQ(start_bulk(*tavio)["ok"], nullptr);
  const json over_usb = tavio->wait_event("bulk_download:complete", 120s);
  ASSERT_TRUE(over_usb.is_object()) << bulk_log(*tavio);
  EXPECT_EQ(over_usb["downloaded"], 3) << over_usb << bulk_log(*tavio);
  EXPECT_TRUE(soon_enough([&] {
    return api.answered_upload_count("REC0001.mp3") == 2 &&
           api.answered_upload_count("REC0042.mp3") == 1 &&
           api.answered_upload_count(live_name) == 1;
  })) << bulk_log(*tavio);
  EXPECT_TRUE(soon_enough([&] { return files_under(volume / "RECORD").empty(); }))
      << testing::PrintToString(files_under(volume / "RECORD"));
  EXPECT_TRUE(soon_enough([&] {
    const auto now = rows(*tavio);
    return now == std::set<std::string>{a_row, live_row};
  })) << testing::PrintToString(rows(*tavio));
  EXPECT_FALSE(logged(*tavio, "Reconciled orphaned delete"));
  EXPECT_EQ(tavio->call("list_interrupted_sessions", {{"userId", kBulkUser}}, 30s)["ok"],
            still_interrupted["ok"]);

  const auto unmounted = dir.write_file("mounts.new", "");
  fs::rename(unmounted, dir / "mounts");
  ASSERT_TRUE(tavio->wait_event("quorvelle:usb_volume_unmounted", 15s).is_object());
  ASSERT_EQ(start_bulk(*tavio)["ok"], nullptr);
  ASSERT_TRUE(tavio->wait_event("bulk_download:complete", 120s).is_object()) << bulk_log(*tavio);
  EXPECT_TRUE(rows(*tavio).contains(a_row)) << testing::PrintToString(rows(*tavio));
  // Each recording once: A's in its own session, B's under A's name in another, nothing into the
  // cut-short live session.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(api.answered_upload_count("REC0001.mp3"), 2);
  EXPECT_EQ(api.answered_upload_count("REC0042.mp3"), 1);
  EXPECT_EQ(api.answered_upload_count(live_name), 1);
  const auto rec0001_sessions = sessions_of("REC0001.mp3");
  EXPECT_EQ(rec0001_sessions.size(), 2u) << testing::PrintToString(rec0001_sessions);
  for (const auto& session : a_session) EXPECT_TRUE(rec0001_sessions.contains(session));
  EXPECT_FALSE(sessions_of(live_name).contains("sess-live"));
  EXPECT_EQ(audio_answers(named),
            (std::map<std::string, int>{{"A's REC0001", 1},
                                        {"B's REC0001", 1},
                                        {"B's recording under the live name", 1},
                                        {"B's REC0042", 1}}));
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

// The longest name a FAT volume takes, whose delete the recorder refused once, read over Wi-Fi
// (whose downloads are written to a part file first): the next pass compares the recorder's copy
// (fetched under a name that, with its download suffix, the file system takes) and deletes it,
// and the recording is sent once.
TEST_F(BulkDownloadBlackBox, ALongestNameWhoseDeleteFailedIsComparedAndDeletedAtTheNextPass) {
  const std::string longest = std::string(251, 'R') + ".mp3";
  const json files = json::array(
      {{{"directory", "20240105"}, {"name", longest}, {"seconds", 1}, {"encrypted", true}}});
  tavio::testing::FakeNmcli nmcli(tavio::testing::nmcli_on_home_network());
  const int port = tavio::testing::free_loopback_port();
  ASSERT_NE(port, 0);
  json description;
  std::ifstream(describe_with_wifi(files, 500, port)) >> description;
  description["commands"] = json::array({{{"prefix", "APP&D&20240105&" + longest},
                                          {"replies", json::array({"MCU&D&ERR"})},
                                          {"times", 1}}});
  auto tavio =
      start_with_wifi(dir.write_file("recorder.json", description.dump()), nmcli, port);
  sign_in_and_connect(*tavio, api.base_url());
  ASSERT_EQ(tavio->call("wifi_setup", json::object(), 90s)["ok"], nullptr) << bulk_log(*tavio);
  ASSERT_EQ(start_bulk(*tavio)["ok"], nullptr);
  ASSERT_TRUE(tavio->wait_event("bulk_download:complete", 120s).is_object()) << bulk_log(*tavio);
  // The one recording of the recorder, under its own name although its local copies' names are
  // shortened.
  ASSERT_TRUE(soon_enough([&] { return api.answered_uploads().size() == 1; }));
  EXPECT_EQ(api.answered_uploads().front().file_name, longest);
  ASSERT_TRUE(soon_enough([&] {
    return rows(*tavio).contains("20240105/" + longest + ":device_delete_failed");
  })) << testing::PrintToString(rows(*tavio));
  // The upload's answer comes before its task ends with the clean-up of the cached copy. A pass
  // beside a task still running deletes the recorder's copy but leaves the row to a later pass.
  ASSERT_TRUE(soon_enough([&] { return files_under(cache_dir(*tavio)).empty(); }))
      << testing::PrintToString(files_under(cache_dir(*tavio)));

  ASSERT_EQ(start_bulk(*tavio)["ok"], nullptr);
  ASSERT_TRUE(tavio->wait_event("bulk_download:complete", 120s).is_object()) << bulk_log(*tavio);
  EXPECT_TRUE(soon_enough([&] { return rows(*tavio).empty(); }))
      << testing::PrintToString(rows(*tavio)) << bulk_log(*tavio);
  EXPECT_TRUE(files_under(recorder_dir() / "RECORD").empty());
  EXPECT_FALSE(logged(*tavio, "File name too long")) << bulk_log(*tavio);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(api.answered_uploads().size(), 1u);
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

// After "wifi_setup" the run reads the recorder over the Wi-Fi link it set up, not over
// Bluetooth LE; the stand-in nmcli plays the computer's network tool.
TEST_F(BulkDownloadBlackBox, AWifiLinkThatIsUpCarriesTheRun) {
  tavio::testing::FakeNmcli nmcli(tavio::testing::nmcli_on_home_network());
  const int port = tavio::testing::free_loopback_port();
  ASSERT_NE(port, 0);
  const auto description = describe_with_wifi(kTwoFilesOneUnicode, 500, port);
  auto tavio = start_with_wifi(description, nmcli, port);
  sign_in_and_connect(*tavio, api.base_url());
  const json setup = tavio->call("wifi_setup", json::object(), 90s);
  ASSERT_EQ(setup["ok"], nullptr) << setup << tavio->stderr_text();
  ASSERT_EQ(tavio->call("wifi_status")["ok"], (json{{"status", 2}}));

  EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
  const json downloaded = tavio->wait_event("bulk_download:file_downloaded", 60s);
  EXPECT_EQ(downloaded["transferMethod"], "wifi") << downloaded << bulk_log(*tavio);
  json complete = tavio->wait_event("bulk_download:complete", 120s);
  ASSERT_TRUE(complete.is_object()) << tavio->stderr_text();
  EXPECT_EQ(complete["reason"], "complete") << complete << bulk_log(*tavio);
  EXPECT_EQ(complete["downloaded"], 2) << complete;
  EXPECT_TRUE(soon_enough([&] {
    return api.answered_upload_count("REC0001.mp3") == 1 &&
           api.answered_upload_count(kUnicodeName) == 1;
  }));
  EXPECT_TRUE(soon_enough([&] { return rows(*tavio).empty(); }))
      << testing::PrintToString(rows(*tavio));
  EXPECT_TRUE(files_under(recorder_dir() / "RECORD").empty())
      << testing::PrintToString(files_under(recorder_dir() / "RECORD"));
  // Nothing was fetching when the link came up: every file asked for itself.
  EXPECT_EQ(logged_count(*tavio, "first download after WiFi switch"), 0u);
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

// A run fetching a file over Bluetooth LE when the link comes up moves to it mid-file: the
// recorder sends the file it was sending over the data socket, without a new request.
TEST_F(BulkDownloadBlackBox, ALinkSetUpMidFileTakesTheFileOver) {
  tavio::testing::FakeNmcli nmcli(tavio::testing::nmcli_on_home_network());
  const int port = tavio::testing::free_loopback_port();
  ASSERT_NE(port, 0);
  // 180 bytes every 5 ms: the first recording takes far longer over Bluetooth LE than the
  // set-up does.
  const json files = json::array(
      {{{"directory", "20240105"}, {"name", "REC0001.mp3"}, {"seconds", 30}, {"encrypted", true}},
       {{"directory", "20240105"}, {"name", "REC0002.mp3"}, {"seconds", 1}, {"encrypted", false}}});
  const auto description = describe_with_wifi(files, 5000, port, true);
  auto tavio = start_with_wifi(description, nmcli, port);
  sign_in_and_connect(*tavio, api.base_url());
  EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
  // Bytes of the first recording have come over Bluetooth LE.
  const json progress = first_progress_with_bytes(*tavio);
  ASSERT_TRUE(progress.is_object()) << bulk_log(*tavio);
  EXPECT_EQ(progress["currentFileName"], "REC0001.mp3") << progress;
  EXPECT_EQ(progress["transferMethod"], "ble") << progress;

  const json setup = tavio->call("wifi_setup", json::object(), 90s);
  ASSERT_EQ(setup["ok"], nullptr) << setup << tavio->stderr_text();
  const json first = tavio->wait_event("bulk_download:file_downloaded", 60s);
  ASSERT_TRUE(first.is_object()) << bulk_log(*tavio);
  EXPECT_EQ(first["deviceFilename"], "REC0001.mp3") << first;
  EXPECT_EQ(first["transferMethod"], "wifi") << first << bulk_log(*tavio);
  json complete = tavio->wait_event("bulk_download:complete", 120s);
  ASSERT_TRUE(complete.is_object()) << tavio->stderr_text();
  EXPECT_EQ(complete["downloaded"], 2) << complete << bulk_log(*tavio);
  // The move happened mid-file, and only that file skipped its request.
  EXPECT_TRUE(logged(*tavio, "Transport changed mid-transfer for <redacted>.mp3")) << bulk_log(*tavio);
  EXPECT_EQ(logged_count(*tavio, "first download after WiFi switch"), 1u);
  EXPECT_TRUE(soon_enough([&] {
    return api.answered_upload_count("REC0001.mp3") == 1 &&
           api.answered_upload_count("REC0002.mp3") == 1;
  }));
  EXPECT_TRUE(files_under(recorder_dir() / "RECORD").empty())
      << testing::PrintToString(files_under(recorder_dir() / "RECORD"));
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

// A stop the recorder ignored (it records on and answers nothing) leaves its live audio on the
// notifications a file's bytes come on: a bulk download then is refused at once and neither
// uploads nor deletes anything. Once the recorder has really stopped, the same recording is sent
// whole, once.
TEST_F(BulkDownloadBlackBox, ABulkDownloadBehindAStopTheRecorderIgnoredTakesNothing) {
  const auto audio = plain_audio(2.0, 523);
  const std::map<std::string, std::vector<std::uint8_t>> named = {{"REC0050.mp3", audio}};
  lay_out_whole_files(recorder_dir(), {{"REC0050.mp3", audio}});
  const auto on_recorder = files_under(recorder_dir() / "RECORD");
  ASSERT_EQ(on_recorder.size(), 1u);
  const json description = {
      {"id", kBulkRecorderId},
      {"name", "Quorvelle-0001"},
      {"binding_code", kBulkCode},
      {"frame_interval_us", 500},
      {"recordings_dir", recorder_dir().string()},
      {"live_audio_seconds", 30},
      {"frame_bytes", 4000},
      {"live_frame_interval_ms", 50},
      {"commands",
       json::array({{{"prefix", "APP&STO"}, {"replies", json::array()}, {"times", 1}}})}};
  const std::string segment = "/api/v2/ml-velmar/sessions/s-1/restful-segment-transcription/r-1";
  api.route("POST", segment + ":transcribe", {ScriptedResponse::json("{}")});
  api.route("POST", segment + ":finish", {ScriptedResponse::json("{}")});
  api.route("POST", "/api/v2/ml-velmar/sessions/s-1/backup-audios/",
            {ScriptedResponse::json("{}", 201)});
  auto tavio = start(dir.write_file("recorder.json", description.dump()));
  sign_in_and_connect(*tavio, api.base_url());
  const json started = tavio->call("quorvelle_session_start",
                                   json{{"params",
                                         {{"sessionId", "s-1"},
                                          {"recordingId", "r-1"},
                                          {"baseUrl", api.base_url()},
                                          {"token", "tok"},
                                          {"userId", kBulkUser}}}},
                                   60s);
  ASSERT_EQ(started["ok"], (json{{"error", nullptr}, {"result", {{"data", nullptr}}}})) << started;
  ASSERT_TRUE(tavio->wait_event("quorvelle:audio_rms", 20s).is_object());
  ASSERT_TRUE(tavio->call("quorvelle_session_stop", json::object(), 60s).contains("ok"));

  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(start_bulk(*tavio)["err"], "LiveRecordingActive") << bulk_log(*tavio);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(api.answered_upload_count("REC0050.mp3"), 0);
  EXPECT_EQ(files_under(recorder_dir() / "RECORD"), on_recorder);
  EXPECT_TRUE(files_under(cache_dir(*tavio)).empty())
      << testing::PrintToString(files_under(cache_dir(*tavio)));

  // The recorder answers the next stop: it is idle, and the download runs.
  ASSERT_TRUE(tavio->call("plugin:quorvelle|stop_recording", {{"args", json::object()}}, 60s)
                  .contains("ok"));
  EXPECT_TRUE(soon_enough([&] { return start_bulk(*tavio)["ok"] == nullptr; }, 10s))
      << bulk_log(*tavio);
  const json complete = tavio->wait_event("bulk_download:complete", 120s);
  ASSERT_TRUE(complete.is_object()) << bulk_log(*tavio);
  EXPECT_EQ(complete["downloaded"], 1) << complete << bulk_log(*tavio);
  // One upload of the recording, and it holds the recording's audio whole (the online
  // session's own uploads are other audio).
  EXPECT_TRUE(soon_enough([&] { return audio_answers(named).contains("REC0050.mp3"); }));
  EXPECT_EQ(api.answered_upload_count("REC0050.mp3"), 1) << bulk_log(*tavio);
  EXPECT_EQ(audio_answers(named)["REC0050.mp3"], 1) << bulk_log(*tavio);
  EXPECT_TRUE(soon_enough([&] { return files_under(recorder_dir() / "RECORD").empty(); }));
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

// A Wi-Fi set-up abandoned while it joins the hotspot (torn down meanwhile) holds the recorder
// until it has rolled back, and the recorder answers file requests over its hotspot until then.
// A bulk download started in that window waits for the roll-back and then runs over Bluetooth
// LE, instead of waiting out a stalled request.
TEST_F(BulkDownloadBlackBox, ABulkDownloadBehindAnAbandonedWifiSetUpWaitsForItsRollBack) {
  tavio::testing::FakeNmcli nmcli(tavio::testing::nmcli_that_holds_its_connection_up());
  const int port = tavio::testing::free_loopback_port();
  ASSERT_NE(port, 0);
  auto tavio = start_with_wifi(describe_with_wifi(kTwoFiles, 500, port), nmcli, port);
  sign_in_and_connect(*tavio, api.base_url());

  std::ofstream(nmcli.path("hold")).put('\n');
  tavio->send_raw(json{{"id", "setup"}, {"cmd", "wifi_setup"}, {"args", json::object()}}.dump());
  ASSERT_TRUE(soon_enough([&] { return fs::exists(nmcli.path("held")); }, 60s))
      << tavio->stderr_text();
  EXPECT_EQ(tavio->call("wifi_teardown", json::object(), 30s)["ok"], nullptr);
  const auto began = std::chrono::steady_clock::now();
  tavio->send_raw(json{{"id", "bulk"},
                       {"cmd", "bulk_download_start"},
                       {"args", {{"userId", kBulkUser}, {"deviceSerial", kBulkSerial}}}}
                      .dump());
  // The join ends late: the set-up finds itself overtaken and rolls back.
  std::this_thread::sleep_for(1s);
  fs::remove(nmcli.path("hold"));
  EXPECT_TRUE(tavio->wait_answer("setup", 60s).contains("err"));
  EXPECT_EQ(tavio->wait_answer("bulk", 60s).value("ok", json("no answer")), nullptr)
      << bulk_log(*tavio);
  const json complete = tavio->wait_event("bulk_download:complete", 120s);
  ASSERT_TRUE(complete.is_object()) << bulk_log(*tavio);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << bulk_log(*tavio);
  EXPECT_EQ(complete["reason"], "complete") << complete;
  EXPECT_EQ(complete["downloaded"], 2) << complete << bulk_log(*tavio);
  EXPECT_FALSE(logged(*tavio, "Stall timeout")) << bulk_log(*tavio);
  const auto downloaded = events_named(*tavio, "bulk_download:file_downloaded");
  ASSERT_FALSE(downloaded.empty());
  EXPECT_EQ(downloaded[0]["transferMethod"], "ble") << downloaded[0];
  EXPECT_TRUE(soon_enough([&] {
    return api.answered_upload_count("REC0001.mp3") == 1 &&
           api.answered_upload_count("REC0002.mp3") == 1;
  }));
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

// The same behind a run already going over Bluetooth LE: a request the recorder answered over
// its hotspot while the set-up held it is asked again at the set-up's roll-back.
TEST_F(BulkDownloadBlackBox, ABluetoothLeRunBehindAnAbandonedWifiSetUpAsksAgainAtItsRollBack) {
  run_behind_a_held_wifi_set_up(SetUpEnd::abandoned);
}

// A set-up that succeeds only once the first recording has come over Bluetooth LE: the request
// the recorder holds comes over the new link once it is up.
TEST_F(BulkDownloadBlackBox, ARecordingAskedForWhileTheSetUpJoinsComesOverTheNewLink) {
  run_behind_a_held_wifi_set_up(SetUpEnd::joined);
}

TEST_F(BulkDownloadBlackBox, StopAlreadyRunningAndTheMigrationReportOnce) {
  // Slow Bluetooth transfers: the run is still busy when it is stopped.
  json files = json::array();
  for (int i = 1; i <= 4; ++i) {
    files.push_back({{"directory", "20240106"},
                     {"name", "REC000" + std::to_string(i) + ".mp3"},
                     {"seconds", 20},
                     {"encrypted", true}});
  }
  auto tavio = start(describe(files, json::array(), 20000));

  // A fresh store was made at start-up: that migration is reported once.
  const json report = tavio->call("quorvelle_consume_migration_outcome");
  ASSERT_TRUE(report["ok"].is_object()) << report;
  EXPECT_TRUE(report["ok"].contains("current")) << report;
  EXPECT_FALSE(report["ok"].contains("previousFailure")) << report;
  EXPECT_EQ(tavio->call("quorvelle_consume_migration_outcome")["ok"], nullptr);

  EXPECT_EQ(tavio->call("bulk_download_stop")["err"], "NotRunning");
  EXPECT_EQ(start_bulk(*tavio)["err"], (json{{"Transfer", "Session engine not running"}}));
  sign_in_and_connect(*tavio, api.base_url());
  EXPECT_EQ(tavio->call("bulk_download_start",
                        {{"userId", "other"}, {"deviceSerial", kBulkSerial}})["err"],
            (json{{"Transfer", "Session engine runs for another user"}}));

  EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
  EXPECT_EQ(start_bulk(*tavio)["err"], "AlreadyRunning");
  EXPECT_TRUE(tavio->wait_event("bulk_download:progress", 60s).is_object());
  EXPECT_EQ(tavio->call("bulk_download_stop")["ok"], nullptr);
  EXPECT_EQ(tavio->call("bulk_download_stop")["ok"], nullptr);
  json complete = tavio->wait_event("bulk_download:complete", 60s);
  ASSERT_TRUE(complete.is_object()) << tavio->stderr_text();
  EXPECT_EQ(complete["reason"], "manual_stop") << complete;
  EXPECT_LT(complete["downloaded"].get<int>(), 4) << complete;
  // Once the run's guard has let the slot go, there is nothing to stop.
  EXPECT_TRUE(
      soon_enough([&] { return tavio->call("bulk_download_stop")["err"] == "NotRunning"; }));
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST_F(BulkDownloadBlackBox, AKilledProgramLosesNothingAndUploadsNothingTwice) {
  const auto description = describe(kTwoFiles, json::array());
  api.hold({"/upload-audio", "REC0002.mp3"});
  const fs::path home = dir.path() / "home";
  {
    auto first = start(description, home);
    sign_in_and_connect(*first, api.base_url());
    EXPECT_EQ(start_bulk(*first)["ok"], nullptr);
    ASSERT_TRUE(api.wait_held(120s)) << first->stderr_text();
    EXPECT_EQ(first->kill().exit_code, 128 + 9);
  }
  // The killed program's held upload stays unanswered: the fake never counts it.

  auto second = start(description, home);
  sign_in_and_connect(*second, api.base_url());
  EXPECT_EQ(start_bulk(*second)["ok"], nullptr);
  json complete = second->wait_event("bulk_download:complete", 180s);
  ASSERT_TRUE(complete.is_object()) << second->stderr_text();
  EXPECT_TRUE(soon_enough([&] { return api.answered_upload_count("REC0001.mp3") == 1; }, 60s));
  EXPECT_TRUE(files_under(recorder_dir() / "RECORD").empty());
  // The held file had left the recorder before the kill: nothing is lost, it waits in the offline
  // cache with its row until "session_engine_retry_failed" sends it. Two retries back to back
  // send it once.
  EXPECT_EQ(rows(*second), (std::set<std::string>{"20240105/REC0002.mp3:downloaded"}));
  EXPECT_TRUE(files_under(cache_dir(*second)).contains("20240105/REC0002.mp3"));
  EXPECT_EQ(api.answered_upload_count("REC0002.mp3"), 0);
  EXPECT_EQ(second->call("session_engine_retry_failed", {{"userId", kBulkUser}}, 30s)["ok"],
            nullptr);
  EXPECT_EQ(second->call("session_engine_retry_failed", {{"userId", kBulkUser}}, 30s)["ok"],
            nullptr);
  EXPECT_TRUE(soon_enough([&] { return files_under(cache_dir(*second)).empty(); }, 60s))
      << testing::PrintToString(files_under(cache_dir(*second))) << bulk_log(*second);
  // The row said the program had deleted the recorder's copy ("downloaded"): once the retry's
  // upload is answered nothing is left to wait for, and the row goes.
  EXPECT_TRUE(soon_enough([&] { return rows(*second).empty(); }))
      << testing::PrintToString(rows(*second));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(api.answered_upload_count("REC0001.mp3"), 1);
  EXPECT_EQ(api.answered_upload_count("REC0002.mp3"), 1);
  EXPECT_EQ(second->finish().exit_code, 0);
}

// Killed after the server answered a recording's upload but before its note and clean-up: the
// store already says the recording is uploaded, so no later run or retry sends it again; the
// stale cached copy goes and the note is not asked for again.
TEST_F(BulkDownloadBlackBox, AKillAfterTheUploadWasAnsweredNeverSendsItAgain) {
  const auto description = describe(kTwoFiles, json::array());
  api.hold({"/consult-note", ""});
  const fs::path home = dir.path() / "home";
  std::string first_session;
  {
    auto first = start(description, home);
    sign_in_and_connect(*first, api.base_url());
    EXPECT_EQ(start_bulk(*first)["ok"], nullptr);
    ASSERT_TRUE(api.wait_held(120s)) << bulk_log(*first);
    EXPECT_EQ(first->kill().exit_code, 128 + 9);
    // Whichever recording went first is answered, its note unanswered.
    std::vector<std::string> answered;
    for (const auto& upload : api.answered_uploads()) answered.push_back(upload.file_name);
    ASSERT_EQ(answered.size(), 1u) << testing::PrintToString(answered);
    first_session = *sessions_of(answered[0]).begin();
    EXPECT_TRUE(rows(*first).contains("20240105/" + answered[0] + ":device_delete_failed"))
        << testing::PrintToString(rows(*first));
    EXPECT_TRUE(files_under(cache_dir(*first)).contains("20240105/" + answered[0]))
        << "the kill came before the clean-up";
  }
  api.drop_held();

  auto second = start(description, home);
  sign_in_and_connect(*second, api.base_url());
  EXPECT_EQ(start_bulk(*second)["ok"], nullptr);
  ASSERT_TRUE(second->wait_event("bulk_download:complete", 180s).is_object()) << bulk_log(*second);
  EXPECT_EQ(second->call("session_engine_retry_failed", {{"userId", kBulkUser}}, 30s)["ok"],
            nullptr);
  auto settled = [&] {
    for (const auto& row : rows(*second)) {
      if (!row.ends_with(":device_delete_failed")) return false;
    }
    return api.answered_upload_count("REC0001.mp3") == 1 &&
           api.answered_upload_count("REC0002.mp3") == 1 && files_under(cache_dir(*second)).empty();
  };
  EXPECT_TRUE(soon_enough(settled, 90s))
      << testing::PrintToString(rows(*second))
      << testing::PrintToString(files_under(cache_dir(*second))) << bulk_log(*second);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(api.answered_upload_count("REC0001.mp3"), 1);
  EXPECT_EQ(api.answered_upload_count("REC0002.mp3"), 1);
  EXPECT_TRUE(files_under(store_dir(*second) / "temp").empty())
      << testing::PrintToString(files_under(store_dir(*second) / "temp"));
  EXPECT_TRUE(files_under(recorder_dir() / "RECORD").empty());
  EXPECT_EQ(
      api.requests_to("POST", FakeCloudApi::session_path("v2-1", first_session, "/consult-note"))
          .size(),
      1u)
      << "the held note of the cut-off task is not asked for again";
  EXPECT_EQ(second->finish().exit_code, 0);
}

TEST_F(BulkDownloadBlackBox, AKillDuringADownloadLosesNothingAndUploadsEachRecordingOnce) {
  // Slow Bluetooth transfers: the longer second recording is still coming in at the kill.
  const json files = json::array(
      {{{"directory", "20240105"}, {"name", "REC0001.mp3"}, {"seconds", 1}, {"encrypted", false}},
       {{"directory", "20240105"}, {"name", "REC0002.mp3"}, {"seconds", 20}, {"encrypted", true}}});
  const auto description = describe(files, json::array(), 20000);
  const fs::path home = dir.path() / "home";
  {
    auto first = start(description, home);
    sign_in_and_connect(*first, api.base_url());
    EXPECT_EQ(start_bulk(*first)["ok"], nullptr);
    ASSERT_TRUE(soon_enough([&] { return api.answered_upload_count("REC0001.mp3") == 1; }, 60s))
        << bulk_log(*first);
    bool under_way = false;
    while (!under_way) {
      const json progress = first->wait_event("bulk_download:progress", 60s);
      ASSERT_TRUE(progress.is_object()) << bulk_log(*first);
      under_way = progress["currentFileName"] == "REC0002.mp3" &&
                  progress["bytesTransferred"].get<std::uint64_t>() > 0 &&
                  progress["bytesTransferred"] < progress["bytesTotal"];
    }
    // Not downloaded whole yet: no cached copy, still on the recorder.
    EXPECT_FALSE(files_under(cache_dir(*first)).contains("20240105/REC0002.mp3"));
    EXPECT_TRUE(files_under(recorder_dir() / "RECORD").contains("20240105/REC0002.mp3"));
    EXPECT_EQ(first->kill().exit_code, 128 + 9);
  }

  auto second = start(description, home);
  sign_in_and_connect(*second, api.base_url());
  EXPECT_EQ(start_bulk(*second)["ok"], nullptr);
  json complete = second->wait_event("bulk_download:complete", 180s);
  ASSERT_TRUE(complete.is_object()) << second->stderr_text();
  EXPECT_EQ(complete["reason"], "complete") << complete << bulk_log(*second);
  EXPECT_EQ(complete["downloaded"], 1) << complete;
  EXPECT_TRUE(soon_enough([&] { return api.answered_upload_count("REC0002.mp3") == 1; }, 60s));
  EXPECT_TRUE(soon_enough([&] { return rows(*second).empty(); }))
      << testing::PrintToString(rows(*second));
  EXPECT_TRUE(files_under(recorder_dir() / "RECORD").empty())
      << testing::PrintToString(files_under(recorder_dir() / "RECORD"));
  EXPECT_TRUE(files_under(cache_dir(*second)).empty());
  EXPECT_TRUE(files_under(store_dir(*second) / "temp").empty())
      << testing::PrintToString(files_under(store_dir(*second) / "temp"));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(api.answered_upload_count("REC0001.mp3"), 1);
  EXPECT_EQ(api.answered_upload_count("REC0002.mp3"), 1);
  std::set<std::string> sessions;
  for (const char* name : {"REC0001.mp3", "REC0002.mp3"}) {
    const auto of = sessions_of(name);
    ASSERT_EQ(of.size(), 1u) << name;
    sessions.insert(*of.begin());
  }
  EXPECT_EQ(sessions.size(), 2u);
  EXPECT_EQ(second->finish().exit_code, 0);
}

// Two chunked sessions laid out before the start, so that the test knows every chunk's audio
// (the recorder takes the folder as it finds it): 20240105_093000 with two chunks under the
// binding code, 20240105_101500 with one plain chunk. Gives the plain audio of the three chunks.
std::vector<std::vector<std::uint8_t>> lay_out_chunked_sessions(const fs::path& recorder) {
  namespace rec = tavio::testing::recorder;
  std::vector<std::vector<std::uint8_t>> plain;
  for (int i = 0; i < 3; ++i) {
    auto mp3 = rec::make_mp3(0.4 + 0.1 * i, 300 + 120 * i);
    if (!mp3) ADD_FAILURE() << mp3.error();
    plain.push_back(mp3 ? std::move(*mp3) : std::vector<std::uint8_t>{});
  }
  const std::vector<rec::ChunkedSession> on_recorder = {
      {"2024-01-05",
       "20240105_093000",
       {{"000001.mp3.enc", rec::encrypt_recording(plain[0], kBulkCode)},
        {"000002.mp3.enc", rec::encrypt_recording(plain[1], kBulkCode)}}},
      {"2024-01-05", "20240105_101500", {{"000001.mp3", plain[2]}}},
  };
  rec::lay_out_recordings(recorder, {}, on_recorder);
  return plain;
}

// For each chunk's audio ("chunk audio N", or "unknown audio"): how often the server answered it
// and in which server sessions.
struct ChunkAnswers {
  std::map<std::string, int> answers;
  std::map<std::string, std::set<std::string>> sessions;
};
ChunkAnswers chunk_answers(const FakeCloudApi& api,
                           const std::vector<std::vector<std::uint8_t>>& plain) {
  ChunkAnswers out;
  for (const auto& request : api.answered()) {
    if (!request.path.ends_with(":transcribe")) continue;
    const auto* file = request.part("file");
    if (file == nullptr) {
      ++out.answers["no file"];
      continue;
    }
    const std::vector<std::uint8_t> bytes(file->content.begin(), file->content.end());
    std::string which = "unknown audio";
    for (std::size_t i = 0; i < plain.size(); ++i) {
      if (plain[i] == bytes) which = "chunk audio " + std::to_string(i);
    }
    ++out.answers[which];
    const auto at = request.path.find("/sessions/") + 10;
    out.sessions[which].insert(request.path.substr(at, request.path.find('/', at) - at));
  }
  return out;
}

// Each chunk's audio answered once; a session's chunks in one server session of their own.
void expect_one_session_per_chunked_session(const ChunkAnswers& got) {
  EXPECT_EQ(got.answers, (std::map<std::string, int>{
                             {"chunk audio 0", 1}, {"chunk audio 1", 1}, {"chunk audio 2", 1}}));
  ASSERT_EQ(got.sessions.size(), 3u);
  const auto& first = got.sessions.at("chunk audio 0");
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(got.sessions.at("chunk audio 1"), first);
  EXPECT_EQ(got.sessions.at("chunk audio 2").size(), 1u);
  EXPECT_NE(got.sessions.at("chunk audio 2"), first);
}

TEST_F(BulkDownloadBlackBox, EachChunkedSessionBecomesOneServerSessionHoldingItsAudio) {
  const auto plain = lay_out_chunked_sessions(recorder_dir());
  auto tavio = start(describe(json::array(), json::array()));
  sign_in_and_connect(*tavio, api.base_url());

  EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
  json complete = tavio->wait_event("bulk_download:complete", 180s);
  ASSERT_TRUE(complete.is_object()) << tavio->stderr_text();
  EXPECT_EQ(complete["reason"], "complete") << complete << bulk_log(*tavio);
  EXPECT_EQ(complete["downloaded"], 2) << complete;
  EXPECT_TRUE(soon_enough([&] { return rows(*tavio).empty(); }, 60s))
      << testing::PrintToString(rows(*tavio)) << bulk_log(*tavio);
  EXPECT_TRUE(files_under(recorder_dir() / "RECORD").empty())
      << testing::PrintToString(files_under(recorder_dir() / "RECORD"));
  expect_one_session_per_chunked_session(chunk_answers(api, plain));
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST_F(BulkDownloadBlackBox, AKillWhileALaterChunkIsUnansweredResumesTheSameServerSession) {
  const auto plain = lay_out_chunked_sessions(recorder_dir());
  const auto description = describe(json::array(), json::array());
  api.hold({":transcribe", "chunk-2.mp3"});
  const fs::path home = dir.path() / "home";
  {
    auto first = start(description, home);
    sign_in_and_connect(*first, api.base_url());
    EXPECT_EQ(start_bulk(*first)["ok"], nullptr);
    ASSERT_TRUE(api.wait_held(120s)) << bulk_log(*first);
    EXPECT_EQ(chunk_answers(api, plain).answers,
              (std::map<std::string, int>{{"chunk audio 0", 1}}));
    EXPECT_EQ(first->kill().exit_code, 128 + 9);
  }
  api.drop_held();  // its client is gone: the server keeps nothing of it

  auto second = start(description, home);
  sign_in_and_connect(*second, api.base_url());
  EXPECT_EQ(start_bulk(*second)["ok"], nullptr);
  json complete = second->wait_event("bulk_download:complete", 180s);
  ASSERT_TRUE(complete.is_object()) << second->stderr_text();
  EXPECT_EQ(complete["reason"], "complete") << complete << bulk_log(*second);
  EXPECT_TRUE(soon_enough([&] { return rows(*second).empty(); }, 60s))
      << testing::PrintToString(rows(*second)) << bulk_log(*second);
  EXPECT_TRUE(files_under(recorder_dir() / "RECORD").empty())
      << testing::PrintToString(files_under(recorder_dir() / "RECORD"));
  expect_one_session_per_chunked_session(chunk_answers(api, plain));
  // The first session's recording was started once, by the killed program.
  std::size_t starts = 0;
  for (const auto& request : api.answered()) {
    if (request.path.ends_with("/restful-segment-transcription")) ++starts;
  }
  EXPECT_EQ(starts, 2u) << "one recording per session";
  EXPECT_EQ(second->finish().exit_code, 0);
}

// A Wi-Fi data connection that the far side closes (FIN) or resets (RST) part-way through a
// file, once or on every connection: the program sees it at once, connects again, gives the
// link up and falls back to Bluetooth LE, so the run ends by itself soon after, every recording
// uploaded once and whole. One that falls silent and stays open (the recorder out of reach) is
// given up the same way after its first stall period. Nothing cut short reaches the server, and
// a recording leaves the recorder only once the server holds it.
struct WifiCutCase {
  const char* name;
  tavio::testing::TcpCutRelay::Cut how;
  tavio::testing::TcpCutRelay::Repeat repeat;
  std::size_t cut_after;
  bool switch_mid_file;  // else the link is set up before the run starts
  // The run's end after the cut: well within one stall period of the transfer (30 s) when
  // nothing waits on a dead stream, within one stall period and a little when it is silent.
  std::chrono::seconds ends_within = std::chrono::seconds(25);
  // The recorder gives no size for a Wi-Fi file: the program holds the last bytes back as a
  // possible end marker.
  bool length_unknown = false;
};

void PrintTo(const WifiCutCase& c, std::ostream* out) { *out << c.name; }

class BulkDownloadWifiCut : public BulkDownloadBlackBox,
                            public ::testing::WithParamInterface<WifiCutCase> {};

TEST_P(BulkDownloadWifiCut, EndsTheRunSoonWithEveryRecordingUploaded) {
  const auto& c = GetParam();
  const auto long_audio = plain_audio(30.0, 440);
  const auto short_audio = plain_audio(1.0, 550);
  ASSERT_GT(long_audio.size(), c.cut_after);
  lay_out_whole_files(recorder_dir(), {{"REC0001.mp3", long_audio}, {"REC0002.mp3", short_audio}});
  tavio::testing::FakeNmcli nmcli(tavio::testing::nmcli_on_home_network());
  const int port = tavio::testing::free_loopback_port();
  ASSERT_NE(port, 0);
  tavio::testing::TcpCutRelay relay(port, c.cut_after, c.how, c.repeat);
  ASSERT_NE(relay.port(), 0);
  const auto description = describe_with_wifi(json::array(), 5000, port, true, c.length_unknown);
  auto tavio = start_with_wifi(description, nmcli, relay.port());
  sign_in_and_connect(*tavio, api.base_url());
  if (c.switch_mid_file) {
    EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
    const json progress = first_progress_with_bytes(*tavio);
    ASSERT_TRUE(progress.is_object()) << bulk_log(*tavio);
    ASSERT_EQ(progress["transferMethod"], "ble") << progress;
  }
  const json setup = tavio->call("wifi_setup", json::object(), 90s);
  ASSERT_EQ(setup["ok"], nullptr) << setup << tavio->stderr_text();
  if (!c.switch_mid_file) {
    EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
  }

  ASSERT_TRUE(soon_enough([&] { return relay.cut(); }, 120s)) << bulk_log(*tavio);
  const auto cut_at = std::chrono::steady_clock::now();
  const json complete = tavio->wait_event("bulk_download:complete", c.ends_within);
  ASSERT_TRUE(complete.is_object()) << bulk_log(*tavio);
  std::cout << c.name << ": the run ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - cut_at)
                   .count()
            << " ms after the cut\n";
  EXPECT_EQ(complete["reason"], "complete") << complete;
  EXPECT_EQ(complete["downloaded"], 2) << complete << bulk_log(*tavio);
  // The download connects again after the cut, unless the run's re-selection gave the link up
  // first (seen beside a parallel test run): either way the run goes on, so it is only reported.
  std::cout << c.name << ": " << relay.connections_after_cut()
            << " connection(s) to the recorder after the cut\n";
  // The server answered each recording's whole audio once, nothing else, and the recorder let
  // both go.
  EXPECT_TRUE(soon_enough([&] { return files_under(recorder_dir() / "RECORD").empty(); }))
      << testing::PrintToString(files_under(recorder_dir() / "RECORD"));
  const std::map<std::string, std::vector<std::uint8_t>> named{{"REC0001.mp3", long_audio},
                                                               {"REC0002.mp3", short_audio}};
  const std::map<std::string, int> once{{"REC0001.mp3", 1}, {"REC0002.mp3", 1}};
  EXPECT_TRUE(soon_enough([&] { return audio_answers(named) == once; }))
      << testing::PrintToString(audio_answers(named));
  EXPECT_TRUE(soon_enough([&] { return rows(*tavio).empty(); }))
      << testing::PrintToString(rows(*tavio));
  EXPECT_EQ(tavio->finish().exit_code, 0);
  // Nothing more came after a while.
  EXPECT_EQ(audio_answers(named), once);
}

using Cut = tavio::testing::TcpCutRelay::Cut;
using Repeat = tavio::testing::TcpCutRelay::Repeat;
INSTANTIATE_TEST_SUITE_P(
    Cuts, BulkDownloadWifiCut,
    ::testing::Values(
        WifiCutCase{"ClosedAfterASwitchMidFile", Cut::close, Repeat::once, 30'000, true},
        WifiCutCase{"ResetAfterASwitchMidFile", Cut::reset, Repeat::once, 30'000, true},
        WifiCutCase{"ClosedOnALinkSetUpFirst", Cut::close, Repeat::once, 100'000, false},
        WifiCutCase{"ResetOnEveryConnection", Cut::reset, Repeat::every_connection, 30'000, true},
        WifiCutCase{"ClosedOnEveryConnection", Cut::close, Repeat::every_connection, 100'000,
                    false},
        WifiCutCase{"SilentAfterASwitchMidFile", Cut::hold, Repeat::once, 30'000, true, 55s},
        WifiCutCase{"ResetAfterThreeBytesOfAFileWithoutASize", Cut::reset, Repeat::once, 3, false,
                    25s, true}),
    [](const ::testing::TestParamInfo<WifiCutCase>& info) { return std::string(info.param.name); });

// A recording whose upload failed is uploaded by a retry later; its row then only waits for the
// recorder to let a file of that name go. The next pass deletes the recorder's file only when it
// is that recording: a new one under the same folder and name is downloaded and uploaded.
TEST_F(BulkDownloadBlackBox, ATrackedNameOnlyDeletesTheRecordingItTracks) {
  const auto first_audio = plain_audio(1.0, 440);
  const auto new_audio = plain_audio(1.6, 660);
  // Constant-bitrate recordings of equal length have equal sizes: only the content differs.
  const auto same_size_audio = plain_audio(1.0, 880);
  ASSERT_EQ(same_size_audio.size(), first_audio.size());
  const std::map<std::string, std::vector<std::uint8_t>> named = {
      {"first", first_audio}, {"new", new_audio}, {"same size", same_size_audio}};
  struct Case {
    std::string name;
    const std::vector<std::uint8_t>* later;  // what the recorder holds under the name next
    std::map<std::string, int> answers;      // the server's answered uploads at the end
    std::string event;                       // the second program's event for the file
  };
  const std::vector<Case> cases = {
      {"the same recording, its delete still due",
       &first_audio,
       {{"first", 1}},
       "bulk_download:file_skipped"},
      {"a new recording under the same name",
       &new_audio,
       {{"first", 1}, {"new", 1}},
       "bulk_download:file_downloaded"},
      {"a new recording of the same size under the same name",
       &same_size_audio,
       {{"first", 1}, {"same size", 1}},
       "bulk_download:file_downloaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(recorder_dir());
    lay_out_whole_files(recorder_dir(), {{"REC0001.mp3", first_audio}});
    // The recorder refuses the first program's deletes, so the uploaded recording's row waits
    // for one.
    const auto refusing = describe(json::array(), json::array(), 500,
                                   json::array({{{"prefix", "APP&D&20240105&REC0001.mp3"},
                                                 {"replies", json::array({"MCU&D&ERR"})}}}));
    const fs::path home = dir.path() / ("home-" + std::to_string(&c - cases.data()));
    const auto answered_before = audio_answers(named);
    {
      auto first = start(refusing, home);
      sign_in_and_connect(*first, api.base_url());
      api.refuse_uploads(400);
      EXPECT_EQ(start_bulk(*first)["ok"], nullptr);
      ASSERT_TRUE(first->wait_event("bulk_download:complete", 120s).is_object())
          << bulk_log(*first);
      ASSERT_TRUE(soon_enough(
          [&] {
            return rows(*first) == std::set<std::string>{"20240105/REC0001.mp3:upload_failed"};
          },
          60s))
          << testing::PrintToString(rows(*first)) << bulk_log(*first);
      EXPECT_FALSE(files_under(recorder_dir() / "RECORD").empty());
      api.refuse_uploads(std::nullopt);
      EXPECT_EQ(first->call("session_engine_retry_failed", {{"userId", kBulkUser}}, 30s)["ok"],
                nullptr);
      ASSERT_TRUE(soon_enough(
          [&] {
            return rows(*first) ==
                   std::set<std::string>{"20240105/REC0001.mp3:device_delete_failed"};
          },
          60s))
          << testing::PrintToString(rows(*first)) << bulk_log(*first);
      // The row says so from the server's answer on; the clean-up of the copy comes after.
      EXPECT_TRUE(soon_enough([&] { return files_under(cache_dir(*first)).empty(); }))
          << testing::PrintToString(files_under(cache_dir(*first)));
      EXPECT_EQ(first->finish().exit_code, 0);
    }
    lay_out_whole_files(recorder_dir(), {{"REC0001.mp3", *c.later}});

    auto second = start(describe(json::array(), json::array()), home);
    sign_in_and_connect(*second, api.base_url());
    EXPECT_EQ(start_bulk(*second)["ok"], nullptr);
    const json complete = second->wait_event("bulk_download:complete", 180s);
    ASSERT_TRUE(complete.is_object()) << second->stderr_text();
    EXPECT_EQ(complete["reason"], "complete") << complete << bulk_log(*second);
    const json event = second->wait_event(c.event, 5s);
    EXPECT_TRUE(event.is_object() && event["deviceFilename"] == "REC0001.mp3")
        << c.event << ": " << event << bulk_log(*second);
    EXPECT_TRUE(soon_enough([&] { return rows(*second).empty(); }, 60s))
        << testing::PrintToString(rows(*second)) << bulk_log(*second);
    EXPECT_TRUE(files_under(recorder_dir() / "RECORD").empty())
        << testing::PrintToString(files_under(recorder_dir() / "RECORD"));
    EXPECT_TRUE(files_under(cache_dir(*second)).empty());
    std::this_thread::sleep_for(1s);
    // Nothing left the recorder that the server did not answer, and nothing went twice.
    auto answers = audio_answers(named);
    for (const auto& [which, count] : answered_before) {
      if ((answers[which] -= count) == 0) answers.erase(which);
    }
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(second->finish().exit_code, 0);
  }
}

// A recording that has left the recorder waits in the offline cache after a failed upload. A copy
// that changed on disk since (cut short, or a byte changed) is not sent by the retry: its row
// stays failed with the reason, and the copy stays, as it is all that is left of the recording.
TEST_F(BulkDownloadBlackBox, ACachedCopyThatChangedOnDiskIsNeverSent) {
  const auto audio = plain_audio(2.0, 440);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> damage;
  };
  const std::vector<Case> cases = {
      {"cut short", [](const fs::path& copy) { fs::resize_file(copy, 1000); }},
      {"one byte changed",
       [](const fs::path& copy) {
         std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
         file.seekg(static_cast<std::streamoff>(fs::file_size(copy) / 2));
         const char was = static_cast<char>(file.get());
         file.seekp(static_cast<std::streamoff>(fs::file_size(copy) / 2));
         file.put(static_cast<char>(was ^ 0x5a));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(recorder_dir());
    lay_out_whole_files(recorder_dir(), {{"REC0001.mp3", audio}});
    const fs::path home = dir.path() / ("damaged-" + std::to_string(&c - cases.data()));
    auto tavio = start(describe(json::array(), json::array()), home);
    sign_in_and_connect(*tavio, api.base_url());
    api.refuse_uploads(500);
    EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
    ASSERT_TRUE(tavio->wait_event("bulk_download:complete", 120s).is_object()) << bulk_log(*tavio);
    ASSERT_TRUE(soon_enough(
        [&] { return rows(*tavio) == std::set<std::string>{"20240105/REC0001.mp3:upload_failed"}; },
        60s))
        << testing::PrintToString(rows(*tavio)) << bulk_log(*tavio);
    EXPECT_TRUE(files_under(recorder_dir() / "RECORD").empty());
    const fs::path copy = cache_dir(*tavio) / "20240105/REC0001.mp3";
    ASSERT_TRUE(fs::exists(copy));
    c.damage(copy);
    const auto damaged_size = fs::file_size(copy);
    const auto reason_before = tavio::testing::sync_store_column(
        store_dir(*tavio) / "sync_tracking.db", "error_reason")["20240105/REC0001.mp3"];

    api.refuse_uploads(std::nullopt);
    const int uploads_before = api.answered_upload_count("REC0001.mp3");
    EXPECT_EQ(tavio->call("session_engine_retry_failed", {{"userId", kBulkUser}}, 30s)["ok"],
              nullptr);
    // The row names why it stays; nothing reached the server, and the copy is as it was.
    EXPECT_TRUE(soon_enough([&] {
      const auto reason = tavio::testing::sync_store_column(store_dir(*tavio) / "sync_tracking.db",
                                                            "error_reason")["20240105/REC0001.mp3"];
      return reason != reason_before && reason != "NULL";
    })) << bulk_log(*tavio);
    // The retry names the recording it refused and why.
    const json refused = tavio->wait_event("retry_failed:refused", 10s);
    EXPECT_EQ(refused["refused"], 1) << refused;
    EXPECT_EQ(refused["recordings"][0]["deviceFilename"], "REC0001.mp3") << refused;
    EXPECT_EQ(refused["recordings"][0]["reason"],
              tavio::testing::sync_store_column(store_dir(*tavio) / "sync_tracking.db",
                                                "error_reason")["20240105/REC0001.mp3"])
        << refused;
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(rows(*tavio), std::set<std::string>{"20240105/REC0001.mp3:upload_failed"});
    EXPECT_EQ(api.answered_upload_count("REC0001.mp3"), uploads_before) << bulk_log(*tavio);
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(fs::file_size(copy), damaged_size);
    EXPECT_EQ(tavio->finish().exit_code, 0);
  }
}

// Forgetting the recorder deletes its binding code, the key its recordings are encrypted with.
// Recordings that already left it and wait in the offline cache are still sent, each once.
TEST_F(BulkDownloadBlackBox, RecordingsWaitingAfterAForgetAreStillSent) {
  const auto first = plain_audio(1.0, 440);
  const auto second = plain_audio(1.5, 660);
  lay_out_whole_files(recorder_dir(), {{"REC0001.mp3", first}, {"REC0002.mp3", second}});
  auto tavio = start(describe(json::array(), json::array()));
  sign_in_and_connect(*tavio, api.base_url());
  api.refuse_uploads(500);
  EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
  ASSERT_TRUE(tavio->wait_event("bulk_download:complete", 120s).is_object()) << bulk_log(*tavio);
  const std::set<std::string> failed = {"20240105/REC0001.mp3:upload_failed",
                                        "20240105/REC0002.mp3:upload_failed"};
  ASSERT_TRUE(soon_enough([&] { return rows(*tavio) == failed; }, 60s))
      << testing::PrintToString(rows(*tavio)) << bulk_log(*tavio);
  EXPECT_TRUE(files_under(recorder_dir() / "RECORD").empty());

  ASSERT_EQ(tavio->call("plugin:quorvelle|forget_device", json::object(), 60s)["ok"], nullptr);
  api.refuse_uploads(std::nullopt);
  const json retried = tavio->call("session_engine_retry_failed", {{"userId", kBulkUser}}, 30s);
  EXPECT_EQ(retried.value("ok", json("no answer")), nullptr) << retried;
  // Uploaded; the program deleted the recorder's copies after the download, so no row is left
  // waiting for a delete.
  EXPECT_TRUE(soon_enough([&] { return rows(*tavio).empty(); }, 60s))
      << testing::PrintToString(rows(*tavio)) << bulk_log(*tavio);
  EXPECT_TRUE(soon_enough([&] { return files_under(cache_dir(*tavio)).empty(); }))
      << testing::PrintToString(files_under(cache_dir(*tavio)));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(audio_answers({{"first", first}, {"second", second}}),
            (std::map<std::string, int>{{"first", 1}, {"second", 1}}));
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

// The run's last event agrees with what it did: a recording failed, the UI deleted it from the
// recorder meanwhile, and the retry pass finds the recorder empty. The run found and handled
// files, so it is complete, not a run without files.
// A 255-byte name (the longest a recorder's FAT volume holds) is shortened to 247 bytes in the
// cache; a second recording named exactly that shortened form keeps copies of its own. The
// first upload is held until both are downloaded, so shared copies would send one recording's
// audio for both or lose the other's.
TEST_F(BulkDownloadBlackBox, ANameSpellingOutALongNamesCacheNameIsSyncedApart) {
  const std::string long_name = std::string(251, 'R') + ".mp3";
  const std::string crafted = std::string(226, 'R') + "~20f5cf23014e167b.mp3";
  const auto long_audio = plain_audio(1.0, 440);
  const auto crafted_audio = plain_audio(2.0, 660);
  lay_out_whole_files(recorder_dir(), {{long_name, long_audio}, {crafted, crafted_audio}});
  api.hold({"/upload-audio", ""});
  auto tavio = start(describe(json::array(), json::array()));
  sign_in_and_connect(*tavio, api.base_url());
  EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
  const json complete = tavio->wait_event("bulk_download:complete", 180s);
  ASSERT_TRUE(complete.is_object()) << bulk_log(*tavio);
  EXPECT_EQ(complete["downloaded"], 2) << complete << bulk_log(*tavio);
  ASSERT_TRUE(api.wait_held(60s));
  api.release_held();
  const std::map<std::string, std::vector<std::uint8_t>> named{{"long", long_audio},
                                                               {"crafted", crafted_audio}};
  const std::map<std::string, int> once{{"long", 1}, {"crafted", 1}};
  EXPECT_TRUE(soon_enough([&] { return audio_answers(named) == once; }))
      << testing::PrintToString(audio_answers(named)) << bulk_log(*tavio);
  EXPECT_TRUE(soon_enough([&] { return rows(*tavio).empty(); }))
      << testing::PrintToString(rows(*tavio));
  EXPECT_TRUE(files_under(recorder_dir() / "RECORD").empty());
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST_F(BulkDownloadBlackBox, ARetryPassOnAnEmptiedRecorderLeavesACompleteRun) {
  namespace rec = tavio::testing::recorder;
  const auto audio = plain_audio(20.0, 550);
  const auto unreadable = unreadable_file();
  rec::lay_out_recordings(recorder_dir(),
                          {{"20240105", "REC0001.mp3", unreadable},
                           {"20240105", "REC0002.mp3", rec::encrypt_recording(audio, kBulkCode)}},
                          {});
  // Slow Bluetooth transfers: the second recording is still coming in when the UI deletes the
  // first.
  auto tavio = start(describe(json::array(), json::array(), 5000));
  sign_in_and_connect(*tavio, api.base_url());
  EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
  const json failed = tavio->wait_event("bulk_download:file_failed", 60s);
  ASSERT_EQ(failed["deviceFilename"], "REC0001.mp3") << failed << bulk_log(*tavio);
  const json first = json::array({{{"dir", "20240105"}, {"name", "REC0001.mp3"}}});
  EXPECT_EQ(
      tavio->call("plugin:quorvelle|delete_recordings", {{"args", {{"files", first}}}}, 60s)["ok"],
      nullptr);
  const json complete = tavio->wait_event("bulk_download:complete", 120s);
  ASSERT_TRUE(complete.is_object()) << bulk_log(*tavio);
  EXPECT_EQ(tavio->wait_event("bulk_download:auto_retry_scheduled", 1s),
            (json{{"failedCount", 1}, {"decryptFailedCount", 1}}));
  EXPECT_EQ(complete["totalDiscovered"], 2) << complete;
  EXPECT_EQ(complete["downloaded"], 1) << complete;
  EXPECT_EQ(complete["failed"], 0) << complete << "the last pass's";
  EXPECT_EQ(complete["reason"], "complete") << complete << bulk_log(*tavio);
  EXPECT_TRUE(files_under(recorder_dir() / "RECORD").empty());
  EXPECT_TRUE(soon_enough([&] { return api.answered_upload_count("REC0002.mp3") == 1; }));
  EXPECT_EQ(audio_answers({{"audio", audio}}), (std::map<std::string, int>{{"audio", 1}}));
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

// A whole file in a day folder (where a recorder keeps a recording made while connected) is
// synced like any other when the recorder holds no chunked session; beside chunked sessions
// whole files stay on the recorder, and the run names them.
TEST_F(BulkDownloadBlackBox, WholeFilesAreSyncedUnlessChunkedSessionsStandBesideThem) {
  namespace rec = tavio::testing::recorder;
  const auto dated = plain_audio(1.0, 440);
  const auto plain = plain_audio(1.2, 550);
  const auto chunk = plain_audio(0.6, 660);
  struct Case {
    std::string name;
    bool with_session;
    std::set<std::string> left;  // on the recorder at the end
    std::map<std::string, int> answers;
  };
  const std::vector<Case> cases = {
      {"whole files only", false, {}, {{"dated", 1}, {"plain", 1}}},
      {"whole files beside a chunked session",
       true,
       {"2024-01-05/20240105_093000.mp3", "20240106/REC0001.mp3"},
       {{"chunk", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(recorder_dir());
    const auto before = audio_answers({{"dated", dated}, {"plain", plain}, {"chunk", chunk}});
    std::vector<rec::ChunkedSession> sessions;
    if (c.with_session) {
      sessions.push_back({"2024-01-07", "20240107_101500", {{"000001.mp3", chunk}}});
    }
    rec::lay_out_recordings(
        recorder_dir(),
        {{"2024-01-05", "20240105_093000.mp3", rec::encrypt_recording(dated, kBulkCode)},
         {"20240106", "REC0001.mp3", rec::encrypt_recording(plain, kBulkCode)}},
        sessions);
    auto tavio = start(describe(json::array(), json::array()));
    sign_in_and_connect(*tavio, api.base_url());
    const json pending =
        tavio->call("plugin:quorvelle|get_pending_recordings", json::object(), 60s);
    EXPECT_EQ(pending["ok"].size(), 2u) << pending;
    EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
    const json complete = tavio->wait_event("bulk_download:complete", 180s);
    ASSERT_TRUE(complete.is_object()) << bulk_log(*tavio);
    EXPECT_EQ(complete["reason"], "complete") << complete << bulk_log(*tavio);
    EXPECT_EQ(complete["downloaded"], c.with_session ? 1 : 2) << complete;
    std::set<std::string> named;
    for (const auto& skipped : events_named(*tavio, "bulk_download:file_skipped")) {
      if (skipped["reason"] == "whole_file_beside_chunked_sessions") {
        named.insert(skipped["deviceFilename"].get<std::string>());
      }
    }
    EXPECT_EQ(named.size(), c.left.size()) << testing::PrintToString(named);
    EXPECT_TRUE(soon_enough([&] { return rows(*tavio).empty(); }, 60s))
        << testing::PrintToString(rows(*tavio)) << bulk_log(*tavio);
    EXPECT_EQ(files_under(recorder_dir() / "RECORD"), c.left);
    std::this_thread::sleep_for(1s);
    auto answers = audio_answers({{"dated", dated}, {"plain", plain}, {"chunk", chunk}});
    for (const auto& [which, count] : before) {
      if ((answers[which] -= count) == 0) answers.erase(which);
    }
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(tavio->finish().exit_code, 0);
  }
}

// A store as the code of schema 4 left it, before rows kept a digest or the id of a kept key: an
// upgrading user's waiting recordings. Made here from that schema's tables, not by an old release.
struct OldRow {
  std::string file;  // the recorder's name; the row is kept under "20240105/<file>"
  std::string status;
  std::optional<std::string> reason;
  std::optional<std::string> session_id;
  std::int64_t size = 0;
  std::string created_at;
};

void write_schema4_store(const fs::path& home, const std::vector<OldRow>& rows) {
  const fs::path store = home / ".local/share/com.Tavio.dev/Tavio_data/quorvelle";
  fs::create_directories(store);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((store / "sync_tracking.db").c_str(), &db), SQLITE_OK);
  const char* schema = R"sql(
CREATE TABLE sync_tracking (
    user_id TEXT NOT NULL, device_serial TEXT NOT NULL, device_filename TEXT NOT NULL,
    device_directory TEXT, session_id TEXT, local_encrypted_path TEXT,
    source_type TEXT NOT NULL CHECK (source_type IN ('bulk_sync', 'live_recording')),
    status TEXT NOT NULL CHECK (status IN (
        'downloading', 'download_failed', 'downloaded', 'decrypt_failed',
        'device_delete_pending', 'device_delete_failed', 'session_created',
        'stopping', 'upload_pending', 'upload_failed', 'completed')),
    error_reason TEXT, file_size_bytes INTEGER, recording_timestamp TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    recording_id TEXT, uploaded_chunks TEXT,
    PRIMARY KEY (user_id, device_serial, device_filename));
CREATE INDEX idx_sync_tracking_status ON sync_tracking(status);
CREATE INDEX idx_sync_tracking_user_device ON sync_tracking(user_id, device_serial);
PRAGMA user_version = 4;
)sql";
  ASSERT_EQ(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  const fs::path cache = store / "offline-cache" / kBulkUser / kBulkSerial / "20240105";
  for (const auto& row : rows) {
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO sync_tracking (user_id, device_serial, "
                                 "device_filename, device_directory, session_id, "
                                 "local_encrypted_path, source_type, status, error_reason, "
                                 "file_size_bytes, created_at) VALUES (?1, ?2, ?3, '20240105', "
                                 "?4, ?5, 'bulk_sync', ?6, ?7, ?8, ?9)",
                                 -1, &insert, nullptr),
              SQLITE_OK);
    const std::string name = "20240105/" + row.file;
    const std::string path = (cache / row.file).string();
    auto text = [&](int at, const std::optional<std::string>& value) {
      if (value) {
        sqlite3_bind_text(insert, at, value->c_str(), -1, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(insert, at);
      }
    };
    text(1, kBulkUser);
    text(2, kBulkSerial);
    text(3, name);
    text(4, row.session_id);
    text(5, path);
    text(6, row.status);
    text(7, row.reason);
    sqlite3_bind_int64(insert, 8, row.size);
    text(9, row.created_at);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(insert);
  }
  sqlite3_close(db);
}

// Puts an encrypted copy into the offline cache of `home`, as the old release left it.
void put_in_old_cache(const fs::path& home, const std::string& file,
                      const std::vector<std::uint8_t>& bytes) {
  const fs::path copy = home / ".local/share/com.Tavio.dev/Tavio_data/quorvelle/offline-cache" /
                        kBulkUser / kBulkSerial / "20240105" / file;
  fs::create_directories(copy.parent_path());
  std::ofstream out(copy, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// An upgraded store's rows never let a recording leave the recorder unseen: an uploaded row that
// only waited for its delete, with nothing left to compare, takes a new recording of its name and
// size for new (it is uploaded, never deleted unseen); a refused delete whose copy waited in the
// cache when the program closed has that copy sent, and the new recording on the recorder is
// fetched once it is.
TEST_F(BulkDownloadBlackBox, AnUpgradedStoresRowsNeverDeleteANewRecordingOfTheirSize) {
  namespace rec = tavio::testing::recorder;
  const auto first_audio = plain_audio(1.0, 440);
  const auto new_audio = plain_audio(1.0, 880);
  const auto first = rec::encrypt_recording(first_audio, kBulkCode);
  const auto later = rec::encrypt_recording(new_audio, kBulkCode);
  ASSERT_EQ(first.size(), later.size());
  const std::map<std::string, std::vector<std::uint8_t>> named = {{"first", first_audio},
                                                                  {"new", new_audio}};
  struct Case {
    std::string name;
    OldRow row;
    bool cached;  // the old release's copy of the first recording waits in the cache
    std::map<std::string, int> answers;
  };
  const std::vector<Case> cases = {
      {"uploaded, its delete still due",
       {"REC0001.mp3", "device_delete_failed",
        "uploaded; the recorder's copy is not confirmed deleted", "sess-old",
        static_cast<std::int64_t>(first.size()), "2024-01-05T09:00:00.000Z"},
       false,
       {{"new", 1}}},
      {"delete refused, closed before the upload",
       {"REC0001.mp3", "device_delete_failed", "device reported delete error (MCU&D&ERR)",
        std::nullopt, static_cast<std::int64_t>(first.size()), "2024-01-05T09:00:00.000Z"},
       true,
       {{"first", 1}, {"new", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(recorder_dir());
    lay_out_whole_files(recorder_dir(), {{"REC0001.mp3", new_audio}});
    const fs::path home = dir.path() / ("upgraded-" + std::to_string(&c - cases.data()));
    write_schema4_store(home, {c.row});
    if (c.cached) put_in_old_cache(home, "REC0001.mp3", first);
    const auto answered_before = audio_answers(named);

    auto tavio = start(describe(json::array(), json::array()), home);
    sign_in_and_connect(*tavio, api.base_url());
    // Back to back, as the automatic sync runs them: a waiting copy goes in the first run, the
    // new recording in the next.
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
      ASSERT_TRUE(tavio->wait_event("bulk_download:complete", 180s).is_object())
          << bulk_log(*tavio);
      EXPECT_TRUE(soon_enough([&] { return files_under(cache_dir(*tavio)).empty(); }, 60s))
          << testing::PrintToString(files_under(cache_dir(*tavio))) << bulk_log(*tavio);
    }
    EXPECT_TRUE(soon_enough([&] { return rows(*tavio).empty(); }, 60s))
        << testing::PrintToString(rows(*tavio)) << bulk_log(*tavio);
    EXPECT_TRUE(files_under(recorder_dir() / "RECORD").empty())
        << testing::PrintToString(files_under(recorder_dir() / "RECORD"));
    std::this_thread::sleep_for(1s);
    auto answers = audio_answers(named);
    for (const auto& [which, count] : answered_before) {
      if ((answers[which] -= count) == 0) answers.erase(which);
    }
    // The new recording reached the cloud before it left the recorder, and nothing went twice.
    EXPECT_EQ(answers, c.answers) << bulk_log(*tavio);
    EXPECT_EQ(tavio->finish().exit_code, 0);
  }
}

// Rows an upgraded store kept name no kept key: after a forget their copies no longer decrypt
// with the recorder's current key. The retry says so for each such recording, on its row and in
// its event, and still sends the others.
TEST_F(BulkDownloadBlackBox, AfterAForgetTheRetryTellsWhatCannotBeSentAndSendsTheRest) {
  namespace rec = tavio::testing::recorder;
  const auto locked_audio = plain_audio(1.0, 440);
  const auto plain = plain_audio(1.5, 660);
  const auto locked = rec::encrypt_recording(locked_audio, kBulkCode);
  const fs::path home = dir.path() / "upgraded-forget";
  // The one that no longer decrypts is the older: a retry that stopped at it would send nothing.
  write_schema4_store(home,
                      {{"REC0001.mp3", "upload_failed", "500", std::nullopt,
                        static_cast<std::int64_t>(locked.size()), "2024-01-05T09:00:00.000Z"},
                       {"REC0002.mp3", "upload_failed", "500", std::nullopt,
                        static_cast<std::int64_t>(plain.size()), "2024-01-05T09:01:00.000Z"}});
  put_in_old_cache(home, "REC0001.mp3", locked);
  put_in_old_cache(home, "REC0002.mp3", plain);
  auto tavio = start(describe(json::array(), json::array()), home);
  sign_in_and_connect(*tavio, api.base_url());
  ASSERT_EQ(tavio->call("plugin:quorvelle|forget_device", json::object(), 60s)["ok"], nullptr);

  const json retried = tavio->call("session_engine_retry_failed", {{"userId", kBulkUser}}, 30s);
  EXPECT_EQ(retried.value("ok", json("no answer")), nullptr) << retried;
  const json refused = tavio->wait_event("retry_failed:refused", 10s);
  ASSERT_TRUE(refused.is_object()) << bulk_log(*tavio);
  EXPECT_EQ(refused["refused"], 1) << refused;
  ASSERT_EQ(refused["recordings"].size(), 1u) << refused;
  EXPECT_EQ(refused["recordings"][0]["deviceFilename"], "REC0001.mp3") << refused;
  const std::string reason = refused["recordings"][0]["reason"];
  EXPECT_NE(reason.find("bind the recorder again"), std::string::npos) << reason;
  EXPECT_EQ(reason.find(home.string()), std::string::npos) << "no path in the reason: " << reason;
  EXPECT_TRUE(soon_enough([&] { return api.answered_upload_count("REC0002.mp3") == 1; }, 60s))
      << bulk_log(*tavio);
  EXPECT_TRUE(soon_enough([&] {
    return rows(*tavio) == std::set<std::string>{"20240105/REC0001.mp3:upload_failed",
                                                 "20240105/REC0002.mp3:device_delete_failed"};
  })) << testing::PrintToString(rows(*tavio));
  EXPECT_EQ(tavio::testing::sync_store_column(store_dir(*tavio) / "sync_tracking.db",
                                              "error_reason")["20240105/REC0001.mp3"],
            reason);
  // The copy that cannot be sent stays: binding the recorder again makes it sendable.
  EXPECT_TRUE(files_under(cache_dir(*tavio)).contains("20240105/REC0001.mp3"));
  // Asked again, the retry refuses it again and sends nothing twice.
  const json again = tavio->call("session_engine_retry_failed", {{"userId", kBulkUser}}, 30s);
  EXPECT_EQ(again.value("ok", json("no answer")), nullptr) << again;
  const json refused_again = tavio->wait_event("retry_failed:refused", 10s);
  EXPECT_EQ(refused_again["recordings"][0]["deviceFilename"], "REC0001.mp3") << refused_again;
  EXPECT_EQ(refused_again["recordings"][0]["reason"], reason) << refused_again;
  EXPECT_EQ(audio_answers({{"locked", locked_audio}, {"plain", plain}}),
            (std::map<std::string, int>{{"plain", 1}}));
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

// A recorder that refuses to delete files: `times` refusals of the delete command (each delete
// asks twice), every one when -1.
json refusing_deletes(int times) {
  return json::array({{{"prefix", "APP&D&"}, {"replies", {"MCU&D&ERR"}}, {"times", times}}});
}

// A recording whose cached copy was damaged while it waited for a retry of its upload, and whose
// delete the recorder refused: the recorder's copy, the recording as downloaded, takes the damaged
// copy's place and is sent, then leaves the recorder.
TEST_F(BulkDownloadBlackBox, ASoundCopyOnTheRecorderReplacesADamagedCachedOne) {
  const auto audio = plain_audio(2.0, 440);
  lay_out_whole_files(recorder_dir(), {{"REC0001.mp3", audio}});
  auto tavio = start(describe(json::array(), json::array(), 500, refusing_deletes(2)));
  sign_in_and_connect(*tavio, api.base_url());
  api.refuse_uploads(500);
  EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
  ASSERT_TRUE(tavio->wait_event("bulk_download:complete", 120s).is_object()) << bulk_log(*tavio);
  ASSERT_TRUE(soon_enough(
      [&] { return rows(*tavio) == std::set<std::string>{"20240105/REC0001.mp3:upload_failed"}; },
      60s))
      << testing::PrintToString(rows(*tavio)) << bulk_log(*tavio);
  EXPECT_TRUE(files_under(recorder_dir() / "RECORD").contains("20240105/REC0001.mp3"));
  const fs::path copy = cache_dir(*tavio) / "20240105/REC0001.mp3";
  ASSERT_TRUE(fs::exists(copy));
  {
    std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(fs::file_size(copy) / 2));
    file.put('\x5a');
  }
  api.refuse_uploads(std::nullopt);
  // Back to back: the first run sends the recorder's copy, the next lets the recorder's file go.
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
    ASSERT_TRUE(tavio->wait_event("bulk_download:complete", 120s).is_object()) << bulk_log(*tavio);
    EXPECT_TRUE(soon_enough([&] { return api.answered_upload_count("REC0001.mp3") >= 1; }, 60s))
        << bulk_log(*tavio);
    EXPECT_TRUE(soon_enough([&] { return files_under(cache_dir(*tavio)).empty(); }, 60s))
        << testing::PrintToString(files_under(cache_dir(*tavio)));
  }
  EXPECT_TRUE(soon_enough([&] { return rows(*tavio).empty(); }, 60s))
      << testing::PrintToString(rows(*tavio)) << bulk_log(*tavio);
  EXPECT_TRUE(files_under(recorder_dir() / "RECORD").empty());
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(audio_answers({{"audio", audio}}), (std::map<std::string, int>{{"audio", 1}}))
      << bulk_log(*tavio);
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

// An uploaded recording whose delete the recorder keeps refusing is fetched to compare it once
// while the recorder stays connected and lists it alike, not once per pass or per bulk run: the
// retry pass (here for a file that never decrypts) and the next bulk run take the finding.
TEST_F(BulkDownloadBlackBox, ARecordingWhoseDeleteKeepsFailingIsFetchedOnceWhileListedAlike) {
  namespace rec = tavio::testing::recorder;
  const auto audio = plain_audio(1.0, 440);
  const auto unreadable = unreadable_file();
  rec::lay_out_recordings(recorder_dir(),
                          {{"20240105", "REC0001.mp3", rec::encrypt_recording(audio, kBulkCode)},
                           {"20240105", "REC0002.mp3", unreadable}},
                          {});
  auto tavio = start(describe(json::array(), json::array(), 500, refusing_deletes(-1)));
  sign_in_and_connect(*tavio, api.base_url());
  EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
  ASSERT_TRUE(tavio->wait_event("bulk_download:complete", 120s).is_object()) << bulk_log(*tavio);
  ASSERT_TRUE(soon_enough(
      [&] {
        return rows(*tavio).contains("20240105/REC0001.mp3:device_delete_failed") &&
               files_under(cache_dir(*tavio)).empty();
      },
      60s))
      << testing::PrintToString(rows(*tavio)) << bulk_log(*tavio);
  const std::string fetching = "Fetching <redacted>.mp3 to compare";

  EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
  ASSERT_TRUE(tavio->wait_event("bulk_download:complete", 120s).is_object()) << bulk_log(*tavio);
  EXPECT_GE(events_named(*tavio, "bulk_download:auto_retry_scheduled").size(), 2u)
      << "both runs had a retry pass";
  EXPECT_EQ(logged_count(*tavio, fetching), 1u)
      << "one comparison over both runs" << bulk_log(*tavio);
  EXPECT_TRUE(rows(*tavio).contains("20240105/REC0001.mp3:device_delete_failed"))
      << testing::PrintToString(rows(*tavio));
  EXPECT_EQ(api.answered_upload_count("REC0001.mp3"), 1) << bulk_log(*tavio);
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

// Kills at random moments of a bulk download of five recordings, each followed by a restart, on
// each road the recorder is read by; then a run to its end and a retry of the uploads left in the
// offline cache. Every recording is then in the cloud exactly once, whole, or still on the
// recorder; the one exception is an upload whose answer the killed program had not recorded: the
// kill fell between the server's answer and the program's record of it, or came while the
// request was still with the server (under load the server answers a request hundreds of
// milliseconds after the program that sent it died). Nothing on our side can tell such an upload
// from one that never arrived, so it is sent again. A second answer is therefore accepted only
// for an answer the server gave a program that was then killed (from its run's start to the
// next one's) and whose store, as the kill left it, holds no record of that answer. A suite of
// its own: it runs for minutes, beside the others.
class BulkDownloadKillLoop : public BulkDownloadBlackBox {
 protected:
  void kill_and_restart(const std::string& road);

  // The recordings whose answered upload the store records: the row says the service answered
  // its audio (with the session), or the clean-up after that answer removed the row and the
  // recording is gone from the recorder.
  static std::set<std::string> recorded_uploads(const HeadlessDriver& tavio,
                                                const std::set<std::string>& names,
                                                const std::set<std::string>& on_recorder) {
    std::set<std::string> recorded = names;
    for (const auto& name : on_recorder) recorded.erase(name);
    sqlite3* db = nullptr;
    const auto path = store_dir(tavio) / "sync_tracking.db";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return recorded;  // no store yet: nothing was downloaded, nothing answered
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT device_filename, session_id IS NOT NULL AND error_reason = ?1 "
                           "FROM sync_tracking",
                           -1, &statement, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(statement, 1, "uploaded; the recorder's copy is not confirmed deleted", -1,
                        SQLITE_STATIC);
      while (sqlite3_step(statement) == SQLITE_ROW) {
        // "20240105/REC0001.mp3": the recording's name is the last part.
        const std::string file =
            fs::path(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)))
                .filename()
                .string();
        if (sqlite3_column_int(statement, 1) != 0) {
          recorded.insert(file);
        } else {
          recorded.erase(file);
        }
      }
    } else {
      ADD_FAILURE() << "cannot read the store: " << sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return recorded;
  }
};

void BulkDownloadKillLoop::kill_and_restart(const std::string& road) {
  namespace rec = tavio::testing::recorder;
  std::map<std::string, std::vector<std::uint8_t>> audio;
  for (int i = 1; i <= 5; ++i) {
    audio["REC000" + std::to_string(i) + ".mp3"] = plain_audio(1.0 + 0.4 * i, 300 + 90 * i);
  }
  tavio::testing::FakeNmcli nmcli(tavio::testing::nmcli_on_home_network());
  // TAVIO_KILL_LOOP_SEED replays a failed run's kill moments (its timing still varies);
  // TAVIO_KILL_LOOP_LOGS names a folder for each program's log and the kills' and answers' times.
  const char* given_seed = std::getenv("TAVIO_KILL_LOOP_SEED");
  const auto seed =
      given_seed ? static_cast<std::uint32_t>(std::stoul(given_seed)) : std::random_device{}();
  SCOPED_TRACE("kill moments drawn with seed " + std::to_string(seed));
  std::mt19937 random(seed);
  {
    SCOPED_TRACE(road);
    fs::remove_all(recorder_dir());
    std::vector<rec::RecordingFile> files;
    for (const auto& [name, plain] : audio) {
      files.push_back({"20240105", name, rec::encrypt_recording(plain, kBulkCode)});
    }
    rec::lay_out_recordings(recorder_dir(), files, {});
    const int port = tavio::testing::free_loopback_port();
    ASSERT_NE(port, 0);
    const auto description = describe_with_wifi(json::array(), 2000, port);
    const fs::path home = dir.path() / ("kill-home-" + road);
    const auto before = audio_answers(audio);
    const auto loop_start = std::chrono::steady_clock::now();
    const auto wall_start = std::chrono::system_clock::now();
    std::vector<std::chrono::steady_clock::time_point> kills;
    std::vector<std::chrono::steady_clock::time_point> bulk_starts;
    // What each killed program's store recorded of the answers it had been given, as the kill
    // left it.
    std::vector<std::set<std::string>> recorded_at_kill;
    std::set<std::string> names;
    for (const auto& [name, plain] : audio) names.insert(name);
    const auto on_recorder = [&] {
      std::set<std::string> found;
      for (const auto& path : files_under(recorder_dir() / "RECORD")) {
        found.insert(fs::path(path).filename().string());
      }
      return found;
    };
    // The answers of `name`'s uploads in this loop that a kill cut off: given to a program that
    // was then killed (between its run's start and the next run's, also after its death while
    // the request was still with the server) whose store had not recorded it.
    auto cut_off_answers = [&](const std::string& name) {
      int count = 0;
      auto times = audio_answer_times(audio);
      for (const auto at : times[name]) {
        if (at < loop_start) continue;
        for (std::size_t k = 0; k < recorded_at_kill.size() && k + 1 < bulk_starts.size(); ++k) {
          if (at >= bulk_starts[k] && at < bulk_starts[k + 1]) {
            if (!recorded_at_kill[k].contains(name)) ++count;
            break;
          }
        }
      }
      return count;
    };
    // The program on this road, connected and ready for "bulk_download_start".
    auto ready = [&] {
      auto tavio = road == "wifi" ? start_with_wifi(description, nmcli, port, home)
                                  : start(description, home);
      sign_in_and_connect(*tavio, api.base_url());
      if (road == "wifi") {
        EXPECT_EQ(tavio->call("wifi_setup", json::object(), 90s)["ok"], nullptr);
      }
      if (road == "usb") {
        const auto staged = dir.write_file(
            "mounts.new", "/dev/sdb1 " + recorder_dir().string() + " vfat rw,x-removable 0 0\n");
        fs::rename(staged, dir / "mounts");
        EXPECT_TRUE(tavio->wait_event("quorvelle:usb_volume_mounted", 15s).is_object());
      }
      return tavio;
    };
    for (int round = 0; round < 10; ++round) {
      auto tavio = ready();
      bulk_starts.push_back(std::chrono::steady_clock::now());
      EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 2500)(random)));
      kills.push_back(std::chrono::steady_clock::now());
      const auto killed = tavio->kill();
      EXPECT_EQ(killed.exit_code, 128 + 9);
      recorded_at_kill.push_back(recorded_uploads(*tavio, names, on_recorder()));
      if (const char* logs = std::getenv("TAVIO_KILL_LOOP_LOGS")) {
        std::ofstream(fs::path(logs) / (road + "-round-" + std::to_string(round) + ".log"))
            << killed.stderr_text;
      }
      if (road == "usb") dir.write_file("mounts", "");
      api.drop_held();
    }
    auto tavio = ready();
    bulk_starts.push_back(std::chrono::steady_clock::now());
    EXPECT_EQ(start_bulk(*tavio)["ok"], nullptr);
    const json complete = tavio->wait_event("bulk_download:complete", 180s);
    ASSERT_TRUE(complete.is_object()) << bulk_log(*tavio);
    EXPECT_EQ(tavio->call("session_engine_retry_failed", {{"userId", kBulkUser}}, 30s)["ok"],
              nullptr);
    auto settled = [&] {
      auto answers = audio_answers(audio);
      for (const auto& [which, count] : before) answers[which] -= count;
      const auto left = on_recorder();
      for (const auto& [name, plain] : audio) {
        const bool in_cloud = answers[name] >= 1 && answers[name] <= 1 + cut_off_answers(name);
        if (!in_cloud && !(answers[name] == 0 && left.contains(name))) return false;
      }
      // A recording the retry sent keeps its row until a pass over the recorder settles it.
      for (const auto& row : rows(*tavio)) {
        if (!row.ends_with(":device_delete_failed")) return false;
      }
      return files_under(cache_dir(*tavio)).empty();
    };
    EXPECT_TRUE(soon_enough(settled, 90s))
        << testing::PrintToString(rows(*tavio)) << testing::PrintToString(on_recorder())
        << testing::PrintToString(audio_answers(audio)) << bulk_log(*tavio);
    std::this_thread::sleep_for(1s);
    auto answers = audio_answers(audio);
    for (const auto& [which, count] : before) answers[which] -= count;
    EXPECT_EQ(answers["unknown audio"], 0) << "no partial recording reached the cloud";
    for (const auto& [name, plain] : audio) {
      const int cut_off = cut_off_answers(name);
      EXPECT_TRUE((answers[name] >= 1 && answers[name] <= 1 + cut_off) ||
                  (answers[name] == 0 && on_recorder().contains(name)))
          << name << " answered " << answers[name] << " times, " << cut_off
          << " of them cut off by a kill";
      if (answers[name] > 1) {
        std::cout << name << ": answered again after a kill cut off the server's answer\n";
      }
    }
    const auto finished = tavio->finish();
    EXPECT_EQ(finished.exit_code, 0);
    if (const char* logs = std::getenv("TAVIO_KILL_LOOP_LOGS")) {
      std::ofstream(fs::path(logs) / (road + "-final.log")) << finished.stderr_text;
      std::ofstream timeline(fs::path(logs) / (road + "-timeline.txt"));
      // Offsets in ms from the loop's start, whose wall-clock time comes first (to match logs).
      timeline << "start "
               << std::chrono::duration_cast<std::chrono::milliseconds>(
                      wall_start.time_since_epoch())
                      .count()
               << "\n";
      auto since = [&](auto at) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at - loop_start).count();
      };
      for (std::size_t k = 0; k < kills.size(); ++k) {
        timeline << since(kills[k]) << " kill, the store recorded";
        for (const auto& name : recorded_at_kill[k]) timeline << " " << name;
        timeline << "\n";
      }
      for (const auto& [name, times] : audio_answer_times(audio)) {
        for (const auto at : times) timeline << since(at) << " answered " << name << "\n";
      }
    }
    if (road == "usb") dir.write_file("mounts", "");
  }
}

TEST_F(BulkDownloadKillLoop, OverBluetoothLe) { kill_and_restart("ble"); }

TEST_F(BulkDownloadKillLoop, OverTheUsbVolume) { kill_and_restart("usb"); }

TEST_F(BulkDownloadKillLoop, OverWifi) { kill_and_restart("wifi"); }

}  // namespace
