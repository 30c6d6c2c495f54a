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
#include <thread>

#include "runtime/runtime.h"
#include "testing/bluez/recorder_on_bluez.h"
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
class LiveSessionCrashRoad : public ::testing::Test {
 protected:
  virtual std::string kept_as() const = 0;

  void SetUp() override {
    // Live audio fast enough that an upload chunk (about a megabyte) is cut every few seconds.
    const auto file = dir.write_file("recorder.json", json{{"id", kRecorderId},
                                                           {"name", "Quorvelle-0079"},
                                                           {"binding_code", kCode},
                                                           {"live_audio_seconds", 2},
                                                           {"frame_bytes", 20000},
                                                           {"live_frame_interval_ms", 40},
                                                           {"live_recordings", kept_as()}}
                                                          .dump());
    auto loaded = recorder::load_recorder_description(file);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    auto started = bluez::RecorderOnBluez::start(rt, *loaded);
    if (!started && started.error().skip) GTEST_SKIP() << started.error().why;
    ASSERT_TRUE(started.has_value()) << started.error().why;
    on_bluez = std::move(*started);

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
        on_bluez.program_options({{"TAVIO_API_CA_FILE", api.ca_file().string()}}, home));
  }

  static void connect(HeadlessDriver& tavio) {
    const json scan = tavio.call(cmd("start_scan"), with_args({{"timeoutSec", 2}}), 30s);
    ASSERT_TRUE(scan.contains("ok")) << scan << tavio.stderr_text();
    const json connected = tavio.call(
        cmd("connect"), with_args({{"deviceId", kRecorderId}, {"bindingCode", kCode}}), 60s);
    ASSERT_TRUE(connected.contains("ok")) << connected << tavio.stderr_text();
  }

  // Connected, the live session started and streaming: its first two chunks are at the server.
  bool stream_live_session(HeadlessDriver& tavio) const {
    connect(tavio);
    const json started = tavio.call("quorvelle_session_start",
                                    json{{"params",
                                          {{"sessionId", kLiveSession},
                                           {"recordingId", kLiveRecording},
                                           {"baseUrl", api.base_url()},
                                           {"token", "tok"},
                                           {"userId", kUser}}}},
                                    60s);
    const json ok = {{"error", nullptr}, {"result", {{"data", nullptr}}}};
    EXPECT_EQ(started["ok"], ok) << started << tavio.stderr_text();
    if (started["ok"] != ok) return false;
    const bool streaming = tavio::testing::eventually(
        [&] { return transcribed_chunks()[kLiveSession] >= 2; }, 60s, 50ms);
    EXPECT_TRUE(streaming) << log_of(tavio);
    return streaming;
  }

  // The next program's session engine, signed in.
  void start_engine(HeadlessDriver& tavio) const {
    EXPECT_EQ(tavio.call("session_engine_start", {{"userId", kUser}})["ok"], nullptr);
    EXPECT_EQ(tavio.call("session_engine_provide_token",
                         {{"token", "tok"}, {"baseUrl", api.base_url()}})["ok"],
              nullptr);
  }

  // Settled after the next program's bulk download: the recorder's copy gone, no row left,
  // nothing interrupted any more, no file left behind, and no second server session.
  void expect_settled(HeadlessDriver& tavio) const {
    const fs::path store = store_dir(tavio);
    EXPECT_TRUE(tavio::testing::eventually(
        [&] {
          const auto now = on_bluez.emulator->state();
          return now.sessions.empty() && now.files.empty() &&
                 sync_store_rows(store / "sync_tracking.db").empty();
        },
        60s, 50ms))
        << testing::PrintToString(sync_store_rows(store / "sync_tracking.db")) << log_of(tavio);
    EXPECT_EQ(tavio.call("list_interrupted_sessions", {{"userId", kUser}}, 30s)["ok"],
              json::array());
    EXPECT_TRUE(files_below(store / "offline-cache").empty());
    EXPECT_TRUE(files_below(store / "temp").empty());
    EXPECT_EQ(api.requests_to("POST", FakeCloudApi::kCreateSessionPath).size(), 0u);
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
  bluez::RecorderOnBluez on_bluez;
};

class LiveSessionCrash : public LiveSessionCrashRoad,
                         public ::testing::WithParamInterface<std::string> {
 protected:
  std::string kept_as() const override { return GetParam(); }
};

TEST_P(LiveSessionCrash, TheNextBulkDownloadFinishesTheInterruptedSession) {
  const bool chunked = GetParam() == "sessions";
  const fs::path home = dir.path() / "home";
  int live_chunks = 0;
  {
    auto first = start(home);
    ASSERT_TRUE(stream_live_session(*first));
    EXPECT_EQ(first->kill().exit_code, 128 + 9);
    live_chunks = transcribed_chunks()[kLiveSession];
  }
  EXPECT_EQ(on_bluez.emulator->state().state, 1) << "the recorder records on after the kill";

  auto second = start(home);
  EXPECT_EQ(second->call("list_interrupted_sessions", {{"userId", kUser}}, 30s)["ok"],
            json::array({kLiveSession}));
  start_engine(*second);
  connect(*second);
  EXPECT_TRUE(second->call(cmd("stop_recording"), json::object(), 30s).contains("ok"));
  // The whole recording, as the recorder keeps it now.
  const auto kept = on_bluez.emulator->state();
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

  expect_settled(*second);

  // All of it went into the live phase's server session, the whole recording answered once.
  std::set<std::string> upload_sessions;
  for (const auto& upload : api.answered_uploads()) upload_sessions.insert(upload.session_id);
  EXPECT_EQ(upload_sessions, std::set<std::string>{kLiveSession});
  int whole_answered = 0;
  std::string answered;
  for (const auto& request : api.answered()) {
    answered += request.method + " " + request.path + "\n";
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

// Killed right behind the UI's stop, somewhere in the stop's steps (the recorder's stop, the last
// chunk, the finish, the backup, the recorder's delete): nothing is lost and no recording reaches
// the server twice. The recorder's copy leaves it only once the backup is at the server; what it
// still holds the next program brings into the live phase's session.
struct KillInTheStop {
  std::string kept_as;
  int after_ms;
};

class LiveSessionStopCrash : public LiveSessionCrashRoad,
                             public ::testing::WithParamInterface<KillInTheStop> {
 protected:
  std::string kept_as() const override { return GetParam().kept_as; }
};

TEST_P(LiveSessionStopCrash, AKillInTheMiddleOfTheStopLosesNothing) {
  const fs::path home = dir.path() / "home";
  {
    auto first = start(home);
    ASSERT_TRUE(stream_live_session(*first));
    first->send_raw(
        json{{"id", "stop"}, {"cmd", "quorvelle_session_stop"}, {"args", {{"userId", kUser}}}}
            .dump());
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().after_ms));
    EXPECT_EQ(first->kill().exit_code, 128 + 9);
  }
  const auto backups = [&] {
    return api.requests_to("POST",
                           FakeCloudApi::session_path("v2", kLiveSession, "/backup-audios/"));
  };
  // What the first program had sent before it died has been answered by now.
  std::this_thread::sleep_for(500ms);
  const std::size_t backups_before = backups().size();
  const std::size_t answered_before = api.answered().size();
  const auto left = on_bluez.emulator->state();
  const bool left_on_recorder = left.state != 0 || !left.files.empty() || !left.sessions.empty();
  EXPECT_TRUE(left_on_recorder || backups_before == 1)
      << "the recording left the recorder before its backup reached the server";

  auto second = start(home);
  start_engine(*second);
  connect(*second);
  if (on_bluez.emulator->state().state != 0) {
    EXPECT_TRUE(second->call(cmd("stop_recording"), json::object(), 30s).contains("ok"));
  }
  const auto kept = on_bluez.emulator->state();
  std::string whole;
  if (!kept.files.empty()) whole.assign(kept.files[0].stored.begin(), kept.files[0].stored.end());
  if (!kept.sessions.empty() && !kept.sessions[0].chunks.empty()) {
    whole.assign(kept.sessions[0].chunks[0].stored.begin(),
                 kept.sessions[0].chunks[0].stored.end());
  }
  EXPECT_EQ(!whole.empty(), left_on_recorder);
  const json run =
      second->call("bulk_download_start", {{"userId", kUser}, {"deviceSerial", kUiSerial}}, 30s);
  ASSERT_EQ(run["ok"], nullptr) << run;
  ASSERT_TRUE(second->wait_event("bulk_download:complete", 120s).is_object()) << log_of(*second);

  expect_settled(*second);
  // The recorder's copy, where it outlived the first program, answered once from the next one,
  // into the live phase's session; a backup at most once. (The live phase's last chunk can hold
  // the same bytes as the emulator's short recording: only the next program's requests count.)
  int whole_answered = 0;
  std::string answered;
  const auto requests = api.answered();
  for (std::size_t i = answered_before; i < requests.size(); ++i) {
    const auto& request = requests[i];
    answered += request.method + " " + request.path + "\n";
    for (const auto& part : request.parts) {
      if (!whole.empty() && !part.file_name.empty() && part.content == whole) {
        ++whole_answered;
        EXPECT_NE(request.path.find(std::string("/sessions/") + kLiveSession + "/"),
                  std::string::npos)
            << request.path;
      }
    }
  }
  EXPECT_EQ(whole_answered, whole.empty() ? 0 : 1) << answered << log_of(*second);
  EXPECT_LE(backups().size(), 1u);
  EXPECT_EQ(second->finish().exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(KilledAfter, LiveSessionStopCrash,
                         ::testing::Values(KillInTheStop{"sessions", 60},
                                           KillInTheStop{"files", 300},
                                           KillInTheStop{"files", 1500}),
                         [](const ::testing::TestParamInfo<KillInTheStop>& info) {
                           return info.param.kept_as + "_" + std::to_string(info.param.after_ms) +
                                  "ms";
                         });

// Killed while the stop waits for the recorder's answer to its delete, the backup already at the
// server: whether the recorder acted on the delete or not, the session is not interrupted (the
// server holds it whole), and the next program's bulk download settles what is left without
// sending the recording anywhere again.
struct KillAtTheDelete {
  std::string kept_as;
  bool recorder_deletes;  // the recorder deletes and answers late, or keeps the copy and is silent
  bool ui_serial;         // the bulk download names the recorder by the UI's serial, not its own
};

class LiveSessionKillAtTheDelete : public LiveSessionCrashRoad,
                                   public ::testing::WithParamInterface<KillAtTheDelete> {
 protected:
  std::string kept_as() const override { return GetParam().kept_as; }
};

TEST_P(LiveSessionKillAtTheDelete, LeavesNoInterruptedSession) {
  const auto& param = GetParam();
  const std::string prefix = param.kept_as == "sessions" ? "APP&D_SESS&" : "APP&D&";
  auto rule = recorder::CommandRule::when(prefix);
  if (param.recorder_deletes) {
    // Long past the kill below, short enough not to hold the next program's replies behind it.
    rule.after(3s);
  } else {
    rule.silent();
  }
  // The stop's delete only: the next program's is answered.
  on_bluez.emulator->on_command(rule.only(1));
  const auto delete_sent = [&] {
    for (const auto& command : on_bluez.emulator->commands())
      if (command.starts_with(prefix)) return true;
    return false;
  };
  const fs::path home = dir.path() / "home";
  {
    auto first = start(home);
    ASSERT_TRUE(stream_live_session(*first));
    first->send_raw(
        json{{"id", "stop"}, {"cmd", "quorvelle_session_stop"}, {"args", {{"userId", kUser}}}}
            .dump());
    ASSERT_TRUE(tavio::testing::eventually(delete_sent, 60s, 10ms)) << log_of(*first);
    if (param.recorder_deletes) {
      ASSERT_TRUE(tavio::testing::eventually(
          [&] {
            const auto now = on_bluez.emulator->state();
            return now.files.empty() && now.sessions.empty();
          },
          10s, 10ms));
    }
    EXPECT_EQ(first->kill().exit_code, 128 + 9);
  }
  EXPECT_EQ(
      api.requests_to("POST", FakeCloudApi::session_path("v2", kLiveSession, "/backup-audios/"))
          .size(),
      1u)
      << "the delete is sent only once the backup is at the server";
  const std::size_t answered_before = api.answered().size();

  auto second = start(home);
  EXPECT_EQ(second->call("list_interrupted_sessions", {{"userId", kUser}}, 30s)["ok"],
            json::array());
  start_engine(*second);
  connect(*second);
  const json run = second->call(
      "bulk_download_start",
      {{"userId", kUser}, {"deviceSerial", param.ui_serial ? kUiSerial : "Quorvelle-0079"}}, 30s);
  ASSERT_EQ(run["ok"], nullptr) << run;
  ASSERT_TRUE(second->wait_event("bulk_download:complete", 120s).is_object()) << log_of(*second);
  expect_settled(*second);
  std::string sent_again;
  const auto requests = api.answered();
  for (std::size_t i = answered_before; i < requests.size(); ++i) {
    for (const auto& part : requests[i].parts)
      if (!part.file_name.empty()) sent_again += requests[i].path + "\n";
  }
  EXPECT_EQ(sent_again, "") << log_of(*second);
  EXPECT_EQ(second->finish().exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(Recorder, LiveSessionKillAtTheDelete,
                         ::testing::Values(KillAtTheDelete{"files", true, false},
                                           KillAtTheDelete{"files", false, false},
                                           KillAtTheDelete{"files", false, true},
                                           KillAtTheDelete{"sessions", true, false}),
                         [](const ::testing::TestParamInfo<KillAtTheDelete>& info) {
                           return info.param.kept_as +
                                  (info.param.recorder_deletes ? "_deleted" : "_kept") +
                                  (info.param.ui_serial ? "_ui_serial" : "");
                         });

}  // namespace
