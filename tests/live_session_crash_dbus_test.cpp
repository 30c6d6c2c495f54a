// A program killed while it streams a live recording: the recorder (the emulator behind the fake
// BlueZ of this test process) outlives it and keeps the recording as a chunked session once the
// next program stops it. The next program's bulk download must bring that recording into the
// server session the live phase opened, not into a new one, and settle the interrupted session,
// whatever serial the UI names the recorder by.
// The keychain is a Secret Service of the test's own on its private bus.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "runtime/runtime.h"
#include "testing/bluez/fake_bluez.h"
#include "testing/bluez/private_bus.h"
#include "testing/bluez/private_keyring.h"
#include "testing/cloud/fake_cloud_api.h"
#include "testing/eventually.h"
#include "testing/headless_driver.h"
#include "testing/recorder/recorder_description.h"
#include "testing/recorder/recorder_emulator.h"
#include "testing/temp_dir.h"
#include "tests/sync_store_rows_for_test.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::FakeCloudApi;
using tavio::testing::files_below;
using tavio::testing::HeadlessDriver;
using tavio::testing::ScriptedResponse;
using tavio::testing::sync_store_rows;
namespace fs = std::filesystem;
namespace recorder = tavio::testing::recorder;
namespace bluez = tavio::testing::bluez;

constexpr const char* kRecorderId = "C0:FF:EE:00:00:79";
constexpr const char* kCode = "CRASHCODE0000079";
constexpr const char* kUser = "user-79";
constexpr const char* kUiSerial = "QV-0079";
constexpr const char* kLiveSession = "s-live";
constexpr const char* kLiveRecording = "r-live";

std::string cmd(const char* command) { return std::string("plugin:quorvelle|") + command; }
json with_args(json args) { return json{{"args", std::move(args)}}; }

// The parameter: how the recorder keeps a recording made while connected once it is stopped, as a
// chunked session ("sessions") or as a whole file ("files"), either in a folder of its date.
class LiveSessionCrash : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // Live audio fast enough that an upload chunk (about a megabyte) is cut every few seconds.
    const auto file = dir.write_file("recorder.json", json{{"id", kRecorderId},
                                                           {"name", "Quorvelle-0079"},
                                                           {"binding_code", kCode},
                                                           {"live_audio_seconds", 2},
                                                           {"frame_bytes", 20000},
                                                           {"live_frame_interval_ms", 40},
                                                           {"live_recordings", GetParam()}}
                                                          .dump());
    auto loaded = recorder::load_recorder_description(file);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    auto started_bus = bluez::PrivateBus::start();
    if (!started_bus) GTEST_SKIP() << started_bus.error();
    bus = std::move(*started_bus);
    auto started_keyring = bluez::PrivateKeyring::start(bus->address());
    if (!started_keyring) GTEST_SKIP() << started_keyring.error();
    keyring = std::move(*started_keyring);
    auto started = bluez::FakeBluez::start(bus->address(), rt);
    ASSERT_TRUE(started.has_value()) << started.error();
    fake = std::move(*started);
    emulator = recorder::RecorderEmulator::create(rt, *loaded);
    fake->add_peripheral(emulator);

    // The live phase's session exists on the server; a new one would be "sess-new".
    api.add_existing_session(kLiveSession, kLiveRecording);
    api.route("POST", FakeCloudApi::session_path("v2-1", kLiveSession, "/consult-note"),
              {ScriptedResponse::text("data: {\"status\":\"done\"}\n\n")});
    api.route("POST", FakeCloudApi::session_path("v2", kLiveSession, "/backup-audios/"),
              {ScriptedResponse::json("{}", 201)});
    api.add_recording_session("sess-new");
    api.route("GET", "/api/v1/ml-velmar/user/",
              {ScriptedResponse::json(R"({"session_settings":{"default_template_id":"t1"}})")});
  }

  std::unique_ptr<HeadlessDriver> start(const fs::path& home) {
    return std::make_unique<HeadlessDriver>(
        tavio::testing::HeadlessOptions{.env = {{"DBUS_SYSTEM_BUS_ADDRESS", bus->address()},
                                                {"DBUS_SESSION_BUS_ADDRESS", bus->address()},
                                                {"TAVIO_API_CA_FILE", api.ca_file().string()}},
                                        .unset_env = {"TAVIO_PLATFORM"},
                                        .home = home});
  }

  static void connect(HeadlessDriver& tavio) {
    const json scan = tavio.call(cmd("start_scan"), with_args({{"timeoutSec", 2}}), 30s);
    ASSERT_TRUE(scan.contains("ok")) << scan << tavio.stderr_text();
    const json connected = tavio.call(
        cmd("connect"), with_args({{"deviceId", kRecorderId}, {"bindingCode", kCode}}), 60s);
    ASSERT_TRUE(connected.contains("ok")) << connected << tavio.stderr_text();
  }

  // The chunk uploads the server answered, per server session.
  std::map<std::string, int> transcribed_chunks() const {
    std::map<std::string, int> out;
    for (const auto& request : api.answered()) {
      if (!request.path.ends_with(":transcribe")) continue;
      const auto at = request.path.find("/sessions/") + 10;
      ++out[request.path.substr(at, request.path.find('/', at) - at)];
    }
    return out;
  }

  static fs::path store_dir(const HeadlessDriver& tavio) {
    return tavio.home() / ".local/share/com.Tavio.dev/Tavio_data/quorvelle";
  }

  // The program's log lines of the device road, for a failure's message.
  static std::string log_of(const HeadlessDriver& tavio) {
    std::string out;
    std::istringstream lines(tavio.stderr_text());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("bulk_download") != std::string::npos ||
          line.find("session_engine") != std::string::npos ||
          line.find("online_session") != std::string::npos)
        out += line.substr(0, 400) + "\n";
    }
    return out;
  }

  tavio::runtime::Runtime rt{tavio::runtime::Runtime::Options{.worker_threads = 1}};
  tavio::testing::TempDir dir{"live-crash"};
  FakeCloudApi api;
  std::unique_ptr<bluez::PrivateBus> bus;
  std::unique_ptr<bluez::PrivateKeyring> keyring;
  std::unique_ptr<bluez::FakeBluez> fake;
  std::shared_ptr<recorder::RecorderEmulator> emulator;
};

TEST_P(LiveSessionCrash, TheNextBulkDownloadFinishesTheInterruptedSession) {
  const bool chunked = GetParam() == "sessions";
  const fs::path home = dir.path() / "home";
  int live_chunks = 0;
  {
    auto first = start(home);
    connect(*first);
    const json started = first->call("quorvelle_session_start",
                                     json{{"params",
                                           {{"sessionId", kLiveSession},
                                            {"recordingId", kLiveRecording},
                                            {"baseUrl", api.base_url()},
                                            {"token", "tok"},
                                            {"userId", kUser}}}},
                                     60s);
    ASSERT_EQ(started["ok"], (json{{"error", nullptr}, {"result", {{"data", nullptr}}}}))
        << started << first->stderr_text();
    ASSERT_TRUE(tavio::testing::eventually([&] { return transcribed_chunks()[kLiveSession] >= 2; },
                                           60s, 50ms))
        << log_of(*first);
    EXPECT_EQ(first->kill().exit_code, 128 + 9);
    live_chunks = transcribed_chunks()[kLiveSession];
  }
  EXPECT_EQ(emulator->state().state, 1) << "the recorder records on after the kill";

  auto second = start(home);
  EXPECT_EQ(second->call("list_interrupted_sessions", {{"userId", kUser}}, 30s)["ok"],
            json::array({kLiveSession}));
  EXPECT_EQ(second->call("session_engine_start", {{"userId", kUser}})["ok"], nullptr);
  EXPECT_EQ(second->call("session_engine_provide_token",
                         {{"token", "tok"}, {"baseUrl", api.base_url()}})["ok"],
            nullptr);
  connect(*second);
  EXPECT_TRUE(second->call(cmd("stop_recording"), json::object(), 30s).contains("ok"));
  // The whole recording, as the recorder keeps it now.
  const auto kept = emulator->state();
  ASSERT_EQ(kept.sessions.size(), chunked ? 1u : 0u);
  ASSERT_EQ(kept.files.size(), chunked ? 0u : 1u);
  if (chunked) {
    ASSERT_EQ(kept.sessions[0].chunks.size(), 1u);
  }
  const auto& whole = chunked ? kept.sessions[0].chunks[0].stored : kept.files[0].stored;
  ASSERT_FALSE(whole.empty());
  // The online session kept the live recording under the serial the device state shows; the UI
  // names the recorder by a serial of its own.
  const json state = second->call(cmd("get_state"), json::object(), 30s)["ok"];
  EXPECT_EQ(state["serialNumber"], "Quorvelle-0079") << state;
  const json run =
      second->call("bulk_download_start", {{"userId", kUser}, {"deviceSerial", kUiSerial}}, 30s);
  ASSERT_EQ(run["ok"], nullptr) << run;
  const json complete = second->wait_event("bulk_download:complete", 120s);
  ASSERT_TRUE(complete.is_object()) << log_of(*second);
  EXPECT_EQ(complete["downloaded"], 1) << complete << log_of(*second);

  // Settled: the recorder's copy gone, no row left, nothing interrupted any more.
  const fs::path store = store_dir(*second);
  EXPECT_TRUE(tavio::testing::eventually(
      [&] {
        const auto now = emulator->state();
        return now.sessions.empty() && now.files.empty() &&
               sync_store_rows(store / "sync_tracking.db").empty();
      },
      60s, 50ms))
      << testing::PrintToString(sync_store_rows(store / "sync_tracking.db")) << log_of(*second);
  EXPECT_EQ(second->call("list_interrupted_sessions", {{"userId", kUser}}, 30s)["ok"],
            json::array());
  EXPECT_TRUE(files_below(store / "offline-cache").empty());
  EXPECT_TRUE(files_below(store / "temp").empty());

  // All of it went into the live phase's server session: no second session, the whole recording
  // answered once.
  EXPECT_EQ(api.requests_to("POST", FakeCloudApi::kCreateSessionPath).size(), 0u);
  std::set<std::string> upload_sessions;
  for (const auto& upload : api.answered_uploads()) upload_sessions.insert(upload.session_id);
  EXPECT_EQ(upload_sessions, std::set<std::string>{kLiveSession});
  int whole_answered = 0;
  for (const auto& request : api.answered()) {
    for (const auto& part : request.parts) {
      if (!part.file_name.empty() && part.content == std::string(whole.begin(), whole.end()))
        ++whole_answered;
    }
  }
  EXPECT_EQ(whole_answered, 1);
  if (chunked) {
    // Into the live phase's own recording, after its streamed chunks; finished once.
    const std::string segment = FakeCloudApi::session_path(
        "v2", kLiveSession, std::string("/restful-segment-transcription/") + kLiveRecording);
    EXPECT_EQ(transcribed_chunks(), (std::map<std::string, int>{{kLiveSession, live_chunks + 1}}));
    EXPECT_EQ(api.requests_to("POST", segment + ":finish").size(), 1u);
  }
  EXPECT_EQ(second->finish().exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(KeptAs, LiveSessionCrash, ::testing::Values("sessions", "files"));

}  // namespace
