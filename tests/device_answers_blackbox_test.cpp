// Device answers that say what happened, and device arguments refused at the door, in the real
// program: `tavio --headless` on the simulated platform with the recorder emulator
// (TAVIO_SIM_RECORDER), the fake cloud API and, for the Wi-Fi link, a stand-in nmcli. One test
// per row:
//   downloads of recordings the recorder does not hold fail and leave the cache alone;
//   a download beside a Wi-Fi link or a live stream is refused at once;
//   a scan queued behind a scan is answered, not called a wedge;
//   names that cannot be synced are reported once, hidden entries as skipped, long ones synced;
//   arguments that used to fail late or never are refused at once.
// Every row also checks that the program wrote nothing outside its own folders.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "testing/cloud/fake_cloud_api.h"
#include "testing/eventually.h"
#include "testing/fake_nmcli.h"
#include "testing/headless_driver.h"
#include "testing/loopback_port.h"
#include "testing/recorder/recorder_audio.h"
#include "testing/recorder/recordings_folder.h"
#include "testing/temp_dir.h"

// Named, not anonymous: the black-box files share one unity translation unit.
namespace device_answers_test {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::FakeCloudApi;
using tavio::testing::HeadlessDriver;
using tavio::testing::HeadlessOptions;
using tavio::testing::ScriptedResponse;
namespace fs = std::filesystem;

constexpr const char* kRecorderId = "C0:FF:EE:00:00:01";
constexpr const char* kCode = "BLACKBOXCODE0001";
constexpr const char* kUser = "user-1";
constexpr const char* kSerial = "QV-0001";

std::string plugin(const char* command) { return std::string("plugin:quorvelle|") + command; }
json with_args(json args) { return json{{"args", std::move(args)}}; }

json err_of(const json& answer) {
  EXPECT_TRUE(answer.contains("err")) << answer.dump();
  return answer.is_object() ? answer.value("err", json()) : json();
}

class DeviceAnswersBlackBox : public ::testing::Test {
 protected:
  fs::path describe(json extra = json::object()) {
    json description = {{"id", kRecorderId}, {"name", "Quorvelle-0001"}, {"binding_code", kCode}};
    description.update(extra);
    return dir.write_file("recorder.json", description.dump());
  }

  std::unique_ptr<HeadlessDriver> start(const fs::path& description,
                                        std::vector<std::pair<std::string, std::string>> env = {}) {
    // No removable volume: every transfer goes over the recorder's own links.
    const auto mounts = dir.write_file("mounts", "");
    HeadlessOptions options{.env = {{"TAVIO_PLATFORM", "sim"},
                                    {"TAVIO_SIM_RECORDER", description.string()},
                                    {"TAVIO_SIM_MOUNTS", mounts.string()},
                                    {"TAVIO_API_CA_FILE", api.ca_file().string()},
                                    {"TAVIO_LOG", "info,shell::headless::answers=debug"}}};
    for (auto& pair : env) options.env.push_back(std::move(pair));
    return std::make_unique<HeadlessDriver>(std::move(options));
  }

  static void connect(HeadlessDriver& tavio, const std::string& id = kRecorderId) {
    const json connected =
        tavio.call(plugin("connect"), with_args({{"deviceId", id}, {"bindingCode", kCode}}), 60s);
    ASSERT_TRUE(connected.contains("ok")) << connected;
  }

  // How long the program itself took to give `answer`, from its own debug line. A refusal at the
  // door is the program's promise, kept on its clock: on the test's a first call also waits for
  // the program's start, and a long line for its reading, and a busy machine stretches both.
  static std::chrono::microseconds answer_time(const HeadlessDriver& tavio, const json& answer) {
    const auto took = tavio.answered_in(answer.is_object() ? answer["id"] : json());
    EXPECT_TRUE(took.has_value()) << "no answer time for " << answer.dump().substr(0, 200);
    return took.value_or(std::chrono::microseconds::max());
  }

  static fs::path product_data(const HeadlessDriver& tavio) {
    return tavio.home() / ".local/share/com.Tavio.dev";
  }
  static fs::path sync_cache(const HeadlessDriver& tavio) {
    return product_data(tavio) / "Tavio_data/quorvelle/offline-cache";
  }

  // Every file the program left in its HOME lies in one of its own folders.
  static void expect_only_product_files(const HeadlessDriver& tavio) {
    const std::vector<fs::path> own = {
        product_data(tavio), tavio.home() / ".local/share/Tavio_data",
        tavio.home() / ".config/com.Tavio.dev", tavio.home() / ".cache/com.Tavio.dev"};
    for (const auto& file : tavio::testing::files_below(tavio.home())) {
      const fs::path path = tavio.home() / file;
      bool inside = false;
      for (const auto& folder : own) {
        const auto rel = path.lexically_relative(folder);
        inside = inside || (!rel.empty() && *rel.begin() != "..");
      }
      EXPECT_TRUE(inside) << "written outside the product folders: " << file;
    }
  }

  FakeCloudApi api;
  tavio::testing::TempDir dir{"answers-blackbox"};
};

TEST_F(DeviceAnswersBlackBox, ADownloadOfARecordingTheRecorderDoesNotHoldFailsAndCachesNothing) {
  auto recording = [](const char* name) {
    return json{{"directory", "20240105"}, {"name", name}, {"seconds", 1}, {"encrypted", false}};
  };
  auto tavio =
      start(describe({{"files", json::array({recording("REC0001.mp3"), recording("REC0002.mp3"),
                                             recording("REC0003.mp3")})}}));
  connect(*tavio);
  const json held = json::parse(R"([{"dir":"20240105","name":"REC0001.mp3"}])");
  ASSERT_TRUE(tavio->call(plugin("sync_files"), with_args({{"files", held}}), 60s).contains("ok"));
  const json completed = tavio->wait_event("quorvelle:sync_completed", 5s);
  ASSERT_EQ(completed.value("fileCount", 0), 1) << completed;
  const fs::path delivered = sync_cache(*tavio) / "20240105_REC0001.mp3";
  const std::string bytes = tavio::testing::read_file(delivered);
  ASSERT_FALSE(bytes.empty());
  ASSERT_TRUE(
      tavio->call(plugin("delete_recordings"), with_args({{"files", held}}), 30s).contains("ok"));

  struct Row {
    const char* dir;
    const char* name;
  };
  for (const Row& row : {Row{"20240105", "REC9999.mp3"}, Row{"20991231", "REC0001.mp3"},
                         Row{"20240105", "REC0001.mp3"}}) {
    const std::string label = std::string(row.dir) + "/" + row.name;
    SCOPED_TRACE(label);
    const json files = json::array({{{"dir", row.dir}, {"name", row.name}}});
    const json refused =
        err_of(tavio->call(plugin("sync_files"), with_args({{"files", files}}), 60s));
    const std::string text = "sync error: recording arrived empty (not on the recorder): " + label;
    EXPECT_EQ(refused, (json{{"message", text}, {"error_code", "QUORVELLE_SYNC_ERROR"}}));
    EXPECT_EQ(tavio->wait_event("quorvelle:sync_failed", 5s),
              (json{{"error", text}, {"retryCount", 0}}));
  }
  {
    // The run ends at the empty one; the recording written before it is named and stays.
    SCOPED_TRACE("an empty recording between two held ones");
    const json files = json::parse(R"([{"dir":"20240105","name":"REC0002.mp3"},
                                       {"dir":"20240105","name":"REC9999.mp3"},
                                       {"dir":"20240105","name":"REC0003.mp3"}])");
    const json refused =
        err_of(tavio->call(plugin("sync_files"), with_args({{"files", files}}), 60s));
    const std::string text =
        "sync error: recording arrived empty (not on the recorder): 20240105/REC9999.mp3";
    EXPECT_EQ(refused, (json{{"message", text}, {"error_code", "QUORVELLE_SYNC_ERROR"}}));
    const std::string written = (sync_cache(*tavio) / "20240105_REC0002.mp3").string();
    EXPECT_EQ(tavio->wait_event("quorvelle:sync_failed", 5s),
              (json{{"error", text},
                    {"retryCount", 0},
                    {"localFiles", {written}},
                    {"deviceFiles", {{{"dir", "20240105"}, {"name", "REC0002.mp3"}}}}}));
    EXPECT_FALSE(tavio::testing::read_file(written).empty());
  }
  EXPECT_TRUE(tavio->events_named("quorvelle:sync_completed").size() == 1)
      << "only the delivered recording completed";
  // The cache holds what the recorder delivered, as it delivered it, and nothing else.
  EXPECT_EQ(tavio::testing::files_below(sync_cache(*tavio)),
            (std::set<std::string>{"20240105_REC0001.mp3", "20240105_REC0002.mp3"}));
  EXPECT_EQ(tavio::testing::read_file(delivered), bytes);
  expect_only_product_files(*tavio);
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

// A download beside a Wi-Fi link (while it is set up, while it is held, and while it is torn
// down: the recorder answers file requests over its hotspot from the set-up's first step to the
// teardown's end) or beside a live stream is refused at once.
TEST_F(DeviceAnswersBlackBox, ADownloadBesideAWifiLinkOrALiveStreamIsRefusedAtOnce) {
  const std::string segment = "/api/v2/ml-velmar/sessions/s-1/restful-segment-transcription/r-1";
  api.route("POST", segment + ":transcribe", {ScriptedResponse::json("{}")});
  api.route("POST", segment + ":finish", {ScriptedResponse::json("{}")});
  api.route("POST", "/api/v2/ml-velmar/sessions/s-1/backup-audios/",
            {ScriptedResponse::json("{}", 201)});
  tavio::testing::FakeNmcli nmcli(tavio::testing::nmcli_that_holds_its_connection_up());
  const int port = tavio::testing::free_loopback_port();
  ASSERT_NE(port, 0);
  const char* path = std::getenv("PATH");
  auto tavio = start(describe({{"wifi_port", port},
                               {"live_audio_seconds", 30},
                               {"frame_bytes", 4000},
                               {"live_frame_interval_ms", 50},
                               {"files", json::array({{{"directory", "20240105"},
                                                       {"name", "REC0001.mp3"},
                                                       {"seconds", 1},
                                                       {"encrypted", false}}})}}),
                     {{"TAVIO_WLAN", "nmcli"},
                      {"PATH", nmcli.bin_dir().string() + ":" + (path ? path : "/usr/bin:/bin")},
                      {"TAVIO_RECORDER_TCP_ADDRESS", "127.0.0.1:" + std::to_string(port)}});
  connect(*tavio);
  const json files = json::parse(R"([{"dir":"20240105","name":"REC0001.mp3"}])");
  // A Wi-Fi link's refusal says what the user can do; a live stream's stays an internal code.
  const json wifi_held = {{"message",
                           "sync error: the recorder is held by a Wi-Fi link: wait until the "
                           "Wi-Fi transfer has finished, or end the Wi-Fi link, then retry"},
                          {"error_code", "QUORVELLE_SYNC_ERROR"}};
  auto refused_at_once = [&](const json& expected) {
    const json answer = tavio->call(plugin("sync_files"), with_args({{"files", files}}), 20s);
    EXPECT_LT(answer_time(*tavio, answer), 5s);
    const json refused = err_of(answer);
    const std::string text = expected["message"];
    EXPECT_EQ(refused, expected);
    EXPECT_EQ(tavio->wait_event("quorvelle:sync_failed", 5s),
              (json{{"error", text}, {"retryCount", 0}}));
  };

  // Sends `command` and refuses a download while nmcli holds its "connection up".
  auto refused_while_held = [&](const char* command) {
    std::filesystem::remove(nmcli.path("held"));
    std::ofstream(nmcli.path("hold")).put('\n');
    tavio->send_raw(json{{"id", command}, {"cmd", command}, {"args", json::object()}}.dump());
    ASSERT_TRUE(
        tavio::testing::eventually([&] { return fs::exists(nmcli.path("held")); }, 60s, 20ms))
        << tavio->stderr_text();
    refused_at_once(wifi_held);
    std::filesystem::remove(nmcli.path("hold"));
    const json answer = tavio->wait_answer(command, 60s);
    EXPECT_EQ(answer.value("ok", json("no answer")), nullptr) << answer;
  };
  {
    SCOPED_TRACE("a Wi-Fi set-up waits for its hotspot join");
    refused_while_held("wifi_setup");
  }
  {
    SCOPED_TRACE("a Wi-Fi link to the recorder is held");
    refused_at_once(wifi_held);
  }
  {
    SCOPED_TRACE("a Wi-Fi teardown waits for the home network's return");
    refused_while_held("wifi_teardown");
  }
  {
    SCOPED_TRACE("an online session streams from the recorder");
    const json started = tavio->call("quorvelle_session_start",
                                     json{{"params",
                                           {{"sessionId", "s-1"},
                                            {"recordingId", "r-1"},
                                            {"baseUrl", api.base_url()},
                                            {"token", "tok"},
                                            {"userId", kUser}}}},
                                     60s);
    ASSERT_EQ(started["ok"], (json{{"error", nullptr}, {"result", {{"data", nullptr}}}}))
        << started;
    ASSERT_TRUE(tavio->wait_event("quorvelle:audio_rms", 20s).is_object());
    refused_at_once(
        {{"message", "internal error: RECORDING_ACTIVE"}, {"error_code", "QUORVELLE_INTERNAL"}});
    EXPECT_TRUE(tavio->call("quorvelle_session_stop", json::object(), 60s).contains("ok"));
  }
  // With both gone the download runs again.
  EXPECT_TRUE(tavio->call(plugin("sync_files"), with_args({{"files", files}}), 60s).contains("ok"));
  EXPECT_EQ(tavio->wait_event("quorvelle:sync_completed", 5s).value("fileCount", 0), 1);
  expect_only_product_files(*tavio);
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

// A recorder that records by itself (started by its button, no session of this program's), or
// is paused so, would put its audio into the download's notifications: the download is refused
// at once, as beside a live stream, and nothing is cached.
TEST_F(DeviceAnswersBlackBox, ADownloadWhileTheRecorderRecordsByItselfIsRefusedAtOnce) {
  const json files = json::parse(R"([{"dir":"20240105","name":"REC0001.mp3"}])");
  for (const int state : {1, 2}) {
    SCOPED_TRACE(state == 1 ? "recording" : "paused");
    auto tavio = start(describe({{"state", state},
                                 {"live_audio_seconds", 5},
                                 {"files", json::array({{{"directory", "20240105"},
                                                         {"name", "REC0001.mp3"},
                                                         {"seconds", 1},
                                                         {"encrypted", false}}})}}));
    connect(*tavio);
    // The recorder's own state arrives with the answers that follow the connect.
    ASSERT_TRUE(tavio::testing::eventually(
        [&] {
          const json known = tavio->call(plugin("get_state"), json::object(), 10s);
          return known.value("ok", json::object()).value("recordingPreExisting", false);
        },
        20s, 100ms));
    const json answer = tavio->call(plugin("sync_files"), with_args({{"files", files}}), 60s);
    EXPECT_LT(answer_time(*tavio, answer), 5s);
    const json refused = err_of(answer);
    const std::string text = "internal error: RECORDING_ACTIVE";
    EXPECT_EQ(refused, (json{{"message", text}, {"error_code", "QUORVELLE_INTERNAL"}}));
    EXPECT_EQ(tavio->wait_event("quorvelle:sync_failed", 5s),
              (json{{"error", text}, {"retryCount", 0}}));
    EXPECT_TRUE(tavio::testing::files_below(sync_cache(*tavio)).empty());
    EXPECT_EQ(tavio->finish().exit_code, 0);
  }
}

// A recording the recorder begins by itself while a download runs would stream its audio into
// the file: the download ends with the same clear error as a refusal, and no part of the
// recording is kept as the file.
TEST_F(DeviceAnswersBlackBox, ARecordingTheRecorderBeginsDuringADownloadEndsItAndCachesNothing) {
  // 180 bytes every 5 ms: the recording takes about 7 s, and the recorder begins its own 3 s
  // after the binding.
  auto tavio = start(describe({{"frame_interval_us", 5000},
                               {"self_record_after_ms", 3000},
                               {"live_audio_seconds", 5},
                               {"live_frame_interval_ms", 50},
                               {"files", json::array({{{"directory", "20240105"},
                                                       {"name", "REC0001.mp3"},
                                                       {"seconds", 60},
                                                       {"encrypted", false}}})}}));
  connect(*tavio);
  const json files = json::parse(R"([{"dir":"20240105","name":"REC0001.mp3"}])");
  const json answer = tavio->call(plugin("sync_files"), with_args({{"files", files}}), 60s);
  const std::string text = "internal error: RECORDING_ACTIVE";
  EXPECT_EQ(err_of(answer), (json{{"message", text}, {"error_code", "QUORVELLE_INTERNAL"}}));
  const json failed = tavio->wait_event("quorvelle:sync_failed", 5s);
  ASSERT_TRUE(failed.is_object()) << failed;
  EXPECT_EQ(failed.value("error", json()), text) << failed;
  // It had begun: bytes had come before the recording did.
  bool bytes_came = false;
  for (const auto& progress : tavio->events_named("quorvelle:sync_progress")) {
    bytes_came = bytes_came || progress.value("bytesTransferred", 0) > 0;
  }
  EXPECT_TRUE(bytes_came);
  EXPECT_TRUE(tavio::testing::files_below(sync_cache(*tavio)).empty())
      << testing::PrintToString(tavio::testing::files_below(sync_cache(*tavio)));
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST_F(DeviceAnswersBlackBox, AScanQueuedBehindAScanIsAnsweredNotCalledWedged) {
  auto tavio = start(describe());
  connect(*tavio);
  // Sent back to back: the second scan waits 50 s for its turn and ends 95 s after it was sent,
  // past the 90 s limit of a request counted from its send.
  tavio->send_raw(
      R"({"id":"scan-1","cmd":"plugin:quorvelle|start_scan","args":{"args":{"timeoutSec":50}}})");
  tavio->send_raw(
      R"({"id":"scan-2","cmd":"plugin:quorvelle|start_scan","args":{"args":{"timeoutSec":45}}})");
  tavio->send_raw(R"({"id":"battery","cmd":"plugin:quorvelle|get_battery_info","args":{}})");
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(tavio->wait_answer("scan-1", 70s).contains("ok"));
  const json second = tavio->wait_answer("scan-2", 70s);
  EXPECT_TRUE(second.contains("ok")) << second;
  EXPECT_GE(std::chrono::steady_clock::now() - began, 94s);
  EXPECT_TRUE(tavio->wait_answer("battery", 30s).contains("ok"));
  EXPECT_EQ(tavio->stderr_text().find("actor task likely wedged"), std::string::npos);
  expect_only_product_files(*tavio);
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST_F(DeviceAnswersBlackBox, UnicodeAndLongNamesAreSyncedOverBluetoothLe) {
  api.add_recording_session("sess-1");
  api.add_recording_session("sess-2");
  api.route("GET", "/api/v1/ml-velmar/user/",
            {ScriptedResponse::json(R"({"session_settings":{"default_template_id":"t1"}})")});
  api.accept_tokens({"tok"});
  namespace rec = tavio::testing::recorder;
  const std::string umlaut = "M\xc3\xbcller_Konsultation.mp3";
  const std::string folder = "\xc3\x84\xc3\x96\xc3\x9c";
  const std::string longest = std::string(251, 'R') + ".mp3";  // the longest FAT name
  auto audio = [](int hz) {
    auto mp3 = rec::make_mp3(1, hz);
    EXPECT_TRUE(mp3.has_value());
    return rec::encrypt_recording(mp3.value_or(std::vector<std::uint8_t>{}), kCode);
  };
  const fs::path recorder = dir.path() / "recorder";
  rec::lay_out_recordings(recorder,
                          {{"20240105", "REC0001.mp3", audio(440)},
                           {"20240105", umlaut, audio(450)},
                           {"20240105", ".REC0003.mp3", audio(460)},
                           {folder, "REC0004.mp3", audio(470)},
                           {"20240105", longest, audio(480)}},
                          {});
  auto tavio = start(describe({{"recordings_dir", recorder.string()},
                               {"frame_interval_us", 500},
                               {"files", json::array()},
                               {"sessions", json::array()}}));
  EXPECT_EQ(tavio->call("session_engine_start", {{"userId", kUser}})["ok"], nullptr);
  EXPECT_EQ(tavio->call("session_engine_provide_token",
                        {{"token", "tok"}, {"baseUrl", api.base_url()}})["ok"],
            nullptr);
  connect(*tavio);
  const json pending = tavio->call(plugin("get_pending_recordings"), json::object(), 30s);
  ASSERT_TRUE(pending.contains("ok")) << pending;
  EXPECT_EQ(pending["ok"].size(), 5u) << pending;

  EXPECT_EQ(
      tavio->call("bulk_download_start", {{"userId", kUser}, {"deviceSerial", kSerial}}, 30s)["ok"],
      nullptr);
  const json complete = tavio->wait_event("bulk_download:complete", 240s);
  ASSERT_TRUE(complete.is_object()) << tavio->stderr_text();
  EXPECT_EQ(complete["downloaded"], 4) << complete;
  EXPECT_EQ(complete["failed"], 0) << complete;

  // Names in UTF-8 are the recorder's own (a recording renamed on its USB volume): synced.
  EXPECT_EQ(tavio->events_named("bulk_download:file_failed"), std::vector<json>{});
  const auto skipped = tavio->events_named("bulk_download:file_skipped");
  EXPECT_NE(std::find(skipped.begin(), skipped.end(),
                      json{{"deviceFilename", ".REC0003.mp3"}, {"reason", "hidden_file"}}),
            skipped.end())
      << json(skipped);
  std::set<std::string> downloaded;
  for (const auto& event : tavio->events_named("bulk_download:file_downloaded")) {
    downloaded.insert(event.value("deviceFilename", ""));
  }
  EXPECT_EQ(downloaded, (std::set<std::string>{"REC0001.mp3", umlaut, "REC0004.mp3", longest}));
  EXPECT_FALSE(fs::exists(recorder / "20240105" / umlaut)) << "deleted from the recorder";
  EXPECT_FALSE(fs::exists(recorder / folder / "REC0004.mp3")) << "deleted from the recorder";
  // The offline cache never held a name the file system refuses.
  for (const auto& file :
       tavio::testing::files_below(product_data(*tavio) / "Tavio_data/quorvelle/offline-cache")) {
    EXPECT_LE(fs::path(file).filename().string().size(), 247u) << file;
  }
  expect_only_product_files(*tavio);
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

TEST_F(DeviceAnswersBlackBox, ArgumentsThatFailedLateOrNeverAreRefusedAtOnce) {
  auto tavio = start(describe({{"files", json::array({{{"directory", "20240105"},
                                                       {"name", "REC0001.mp3"},
                                                       {"seconds", 1},
                                                       {"encrypted", false}}})}}));
  // A connect that tried such an id would fail late: a second one waits for the link's retry.
  auto refused_quickly = [&](const std::string& command, const json& args) {
    const json answer = tavio->call(command, args, 10s);
    EXPECT_LT(answer_time(*tavio, answer), 3s);
    return err_of(answer);
  };
  const json not_an_address = {{"message", "invalid argument: deviceId is not a Bluetooth address"},
                               {"error_code", "QUORVELLE_INVALID_ARGUMENT"}};
  for (const std::string& id :
       {std::string("C0:FF:EE\0:00:00:01", 18), std::string(""), std::string(" "),
        std::string("../../../etc"), std::string("C0:FF:EE:00:00:01\n")}) {
    SCOPED_TRACE(json(id).dump());
    EXPECT_EQ(refused_quickly(plugin("connect"), with_args({{"deviceId", id}})), not_an_address);
  }
  // Lower-case addresses connect as before.
  connect(*tavio, "c0:ff:ee:00:00:01");

  const std::string megabyte(1 << 20, 'Q');
  EXPECT_EQ(refused_quickly(plugin("delete_recordings"),
                            with_args({{"files", {{{"dir", "20240105"}, {"name", megabyte}}}}})),
            (json{{"message", "invalid argument: name longer than 256 bytes"},
                  {"error_code", "QUORVELLE_INVALID_ARGUMENT"}}));
  EXPECT_EQ(refused_quickly(plugin("start_recording"), with_args({{"sessionId", megabyte}})),
            (json{{"message", "invalid argument: sessionId longer than 256 bytes"},
                  {"error_code", "QUORVELLE_INVALID_ARGUMENT"}}));
  EXPECT_EQ(tavio->stderr_text().find(std::string(300, 'Q')), std::string::npos)
      << "names and ids are logged bounded";

  const std::string header_refusal =
      "invalid value: a text with a line break or NUL, expected a header value";
  EXPECT_EQ(refused_quickly("session_engine_provide_token",
                            {{"token", "tok\r\nX-Other: 1"}, {"baseUrl", api.base_url()}}),
            "invalid args `token` for command `session_engine_provide_token`: " + header_refusal);
  EXPECT_EQ(
      refused_quickly("quorvelle_session_refresh_token",
                      {{"params", {{"token", std::string("tok\0", 4)}}}}),
      "invalid args `params` for command `quorvelle_session_refresh_token`: " + header_refusal);

  // The engine runs for that user: the bulk download's own check is what refuses the id.
  const std::string long_user(300, 'u');
  EXPECT_EQ(tavio->call("session_engine_start", {{"userId", long_user}})["ok"], nullptr);
  const json user_refused =
      refused_quickly("bulk_download_start", {{"userId", long_user}, {"deviceSerial", kSerial}});
  EXPECT_NE(user_refused.dump().find("the user id is longer than 255 bytes"), std::string::npos)
      << user_refused;
  EXPECT_FALSE(fs::exists(product_data(*tavio) / "Tavio_data/quorvelle/offline-cache" / long_user));
  expect_only_product_files(*tavio);
  EXPECT_EQ(tavio->finish().exit_code, 0);
}

}  // namespace device_answers_test
