// The automatic session and the retry of failed device recordings in the real program:
// `tavio --headless` on the simulated platform with a recorder (TAVIO_SIM_RECORDER) that starts
// and stops a recording by itself after the app bound to it, and the fake cloud API
// (TAVIO_API_CA_FILE). The UI hands over the credentials, learns the session the program made
// for the recorder's own recording, then syncs the recorder while the service refuses uploads
// and retries the failed recordings.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "testing/cloud/fake_cloud_api.h"
#include "testing/eventually.h"
#include "testing/headless_driver.h"
#include "testing/temp_dir.h"
#include "tests/sync_store_rows_for_test.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::FakeCloudApi;
using tavio::testing::files_below;
using tavio::testing::HeadlessDriver;
using tavio::testing::HeadlessOptions;
using tavio::testing::ScriptedResponse;
using tavio::testing::sync_store_rows;
namespace fs = std::filesystem;

constexpr const char* kAutoSessionRecorderId = "C0:FF:EE:00:00:01";
constexpr const char* kAutoSessionCode = "BLACKBOXCODE0001";
constexpr const char* kAutoSessionUser = "user-1";
constexpr const char* kAutoSessionSerial = "QV-0001";

template <typename Check>
bool within(std::chrono::milliseconds limit, Check check) {
  return tavio::testing::eventually(check, limit, 50ms);
}

// Whether the program has emitted the event (whose payload may be null, as a missed wait's is).
bool emitted(const HeadlessDriver& tavio, std::string_view name) {
  for (const auto& line : tavio.output_lines()) {
    if (line.is_object() && line.value("event", "") == name) return true;
  }
  return false;
}

TEST(AutoSessionBlackBox, TheRecordersOwnRecordingGetsASessionAndFailedUploadsAreRetriedOnce) {
  FakeCloudApi api;
  for (int i = 1; i <= 8; ++i) api.add_recording_session("sess-" + std::to_string(i));
  api.route("GET", "/api/v1/ml-velmar/user/",
            {ScriptedResponse::json(R"({"session_settings":{"default_template_id":"t1"}})")});
  api.accept_tokens({"tok"});
  tavio::testing::TempDir dir("auto-session-blackbox");
  const fs::path recorder = dir.path() / "recorder";
  const auto description =
      dir.write_file("recorder.json", json{{"id", kAutoSessionRecorderId},
                                           {"name", "Quorvelle-0001"},
                                           {"binding_code", kAutoSessionCode},
                                           {"frame_interval_us", 500},
                                           {"recordings_dir", recorder.string()},
                                           {"self_record_after_ms", 1500},
                                           {"self_record_ms", 3000},
                                           {"files",
                                            {{{"directory", "20240105"},
                                              {"name", "REC0101.mp3"},
                                              {"seconds", 1},
                                              {"encrypted", false}},
                                             {{"directory", "20240105"},
                                              {"name", "REC0102.mp3"},
                                              {"seconds", 2},
                                              {"encrypted", true}}}},
                                           {"sessions", json::array()}}
                                          .dump());
  HeadlessDriver tavio(HeadlessOptions{.env = {{"TAVIO_PLATFORM", "sim"},
                                               {"TAVIO_SIM_RECORDER", description.string()},
                                               {"TAVIO_API_CA_FILE", api.ca_file().string()}}});

  // Before a session could be made for it, a base URL that would carry the token in clear is
  // refused.
  EXPECT_EQ(tavio.call("auto_session_provide_auth",
                       {{"token", "tok"}, {"baseUrl", "http://127.0.0.1:9/"}})["err"],
            "Base URL must use HTTPS");
  EXPECT_EQ(tavio.call("session_engine_start", {{"userId", kAutoSessionUser}})["ok"], nullptr);
  // The set-up step ran before the first call was handled.
  EXPECT_NE(tavio.stderr_text().find("[auto_session] Background session watcher started"),
            std::string::npos);
  EXPECT_EQ(tavio.call("session_engine_provide_token",
                       {{"token", "tok"}, {"baseUrl", api.base_url()}})["ok"],
            nullptr);
  const json connected = tavio.call(
      "plugin:quorvelle|connect",
      {{"args", {{"deviceId", kAutoSessionRecorderId}, {"bindingCode", kAutoSessionCode}}}}, 60s);
  ASSERT_TRUE(connected.contains("ok")) << connected;
  EXPECT_EQ(tavio.call("auto_session_provide_auth",
                       {{"token", "tok"}, {"baseUrl", api.base_url()}})["ok"],
            nullptr);

  // The recorder starts recording by itself: the program makes the session and hands it out once.
  const json created = tavio.wait_event("quorvelle:auto_session_created", 30s);
  ASSERT_TRUE(created.is_object()) << tavio.stderr_text();
  EXPECT_EQ(created["sessionId"], "sess-1") << created;
  EXPECT_EQ(created["fileName"], "REC0001.mp3") << created;
  EXPECT_TRUE(created["startedAt"].is_string()) << created;
  EXPECT_EQ(tavio.call("auto_session_get_or_wait", json::object(), 30s)["ok"], "sess-1");
  EXPECT_EQ(api.requests_to("POST", FakeCloudApi::kCreateSessionPath).size(), 1u);

  // Once the recorder has stopped, a sync while the service refuses every upload keeps the
  // recordings in the offline cache with their rows.
  api.refuse_uploads(400);
  json started;
  EXPECT_TRUE(within(30s, [&] {
    started = tavio.call("bulk_download_start",
                         {{"userId", kAutoSessionUser}, {"deviceSerial", kAutoSessionSerial}}, 30s);
    return started.contains("ok");
  })) << started;
  const json complete = tavio.wait_event("bulk_download:complete", 180s);
  ASSERT_TRUE(complete.is_object()) << tavio.stderr_text();
  EXPECT_EQ(complete["downloaded"], 2) << complete;
  const fs::path store = tavio.home() / ".local/share/com.Tavio.dev/Tavio_data/quorvelle";
  const fs::path cache = store / "offline-cache" / kAutoSessionUser / kAutoSessionSerial;
  const std::set<std::string> failed{"20240105/REC0101.mp3:upload_failed",
                                     "20240105/REC0102.mp3:upload_failed"};
  EXPECT_TRUE(within(60s, [&] { return sync_store_rows(store / "sync_tracking.db") == failed; }))
      << testing::PrintToString(sync_store_rows(store / "sync_tracking.db"));
  EXPECT_EQ(files_below(cache),
            (std::set<std::string>{"20240105/REC0101.mp3", "20240105/REC0102.mp3"}));
  EXPECT_TRUE(files_below(recorder / "RECORD").empty())
      << testing::PrintToString(files_below(recorder / "RECORD"));
  EXPECT_EQ(api.answered_uploads().size(), 0u);

  // The service takes uploads again; two retries in a row send each recording once.
  api.refuse_uploads(std::nullopt);
  EXPECT_EQ(tavio.call("session_engine_retry_failed", {{"userId", kAutoSessionUser}}, 30s)["ok"],
            nullptr);
  EXPECT_EQ(tavio.call("session_engine_retry_failed", {{"userId", kAutoSessionUser}}, 30s)["ok"],
            nullptr);
  EXPECT_TRUE(within(60s, [&] { return files_below(cache).empty(); }))
      << testing::PrintToString(files_below(cache));
  // The program deleted the recorder's copies after the download, and the rows kept that through
  // the failed uploads: once sent, no row is left waiting for a delete.
  EXPECT_TRUE(within(30s, [&] { return sync_store_rows(store / "sync_tracking.db").empty(); }))
      << testing::PrintToString(sync_store_rows(store / "sync_tracking.db"));
  // A later retry finds nothing left to send.
  EXPECT_EQ(tavio.call("session_engine_retry_failed", {{"userId", kAutoSessionUser}}, 30s)["ok"],
            nullptr);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(api.answered_upload_count("REC0101.mp3"), 1);
  EXPECT_EQ(api.answered_upload_count("REC0102.mp3"), 1);
  EXPECT_EQ(tavio.call("session_engine_retry_failed", {{"userId", "user-2"}})["err"],
            (json{{"Transfer", "Session engine runs for another user"}}));
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

TEST(AutoSessionBlackBox, AProgramKilledWhileItWaitsForCredentialsStartsCleanOnTheSameHome) {
  FakeCloudApi api;
  for (int i = 1; i <= 4; ++i) api.add_session("sess-" + std::to_string(i));
  api.accept_tokens({"tok"});
  tavio::testing::TempDir dir("auto-session-kill");
  const auto description =
      dir.write_file("recorder.json", json{{"id", kAutoSessionRecorderId},
                                           {"name", "Quorvelle-0001"},
                                           {"binding_code", kAutoSessionCode},
                                           {"recordings_dir", (dir.path() / "recorder").string()},
                                           {"self_record_after_ms", 1000}}
                                          .dump());
  const fs::path home = dir.path() / "home";
  const HeadlessOptions options{.env = {{"TAVIO_PLATFORM", "sim"},
                                        {"TAVIO_SIM_RECORDER", description.string()},
                                        {"TAVIO_API_CA_FILE", api.ca_file().string()}},
                                .home = home};
  const json connect_args{
      {"args", {{"deviceId", kAutoSessionRecorderId}, {"bindingCode", kAutoSessionCode}}}};
  {
    HeadlessDriver first(options);
    ASSERT_TRUE(first.call("plugin:quorvelle|connect", connect_args, 60s).contains("ok"));
    // No credentials: the UI is asked, and the program dies before it answers.
    EXPECT_TRUE(within(30s, [&] { return emitted(first, "quorvelle:auto_session_token_needed"); }));
    EXPECT_EQ(first.kill().exit_code, 128 + 9);
  }
  EXPECT_TRUE(api.requests_to("POST", FakeCloudApi::kCreateSessionPath).empty());

  // Nothing of the credentials or the pending session outlives the process: the next one asks
  // again for its own recording and hands out only the session it made.
  HeadlessDriver second(options);
  ASSERT_TRUE(second.call("plugin:quorvelle|connect", connect_args, 60s).contains("ok"));
  EXPECT_TRUE(within(30s, [&] { return emitted(second, "quorvelle:auto_session_token_needed"); }));
  EXPECT_EQ(second.call("auto_session_provide_auth",
                        {{"token", "tok"}, {"baseUrl", api.base_url()}})["ok"],
            nullptr);
  EXPECT_EQ(second.call("auto_session_get_or_wait", json::object(), 30s)["ok"], "sess-1");
  EXPECT_EQ(second.wait_event("quorvelle:auto_session_created", 10s)["sessionId"], "sess-1");
  EXPECT_EQ(api.requests_to("POST", FakeCloudApi::kCreateSessionPath).size(), 1u);
  EXPECT_EQ(second.finish().exit_code, 0);
}

TEST(AutoSessionBlackBox, ChunkedSessionsWhoseUploadIsRefusedStayOnTheRecorder) {
  FakeCloudApi api;
  for (int i = 1; i <= 8; ++i) api.add_recording_session("sess-" + std::to_string(i));
  api.route("GET", "/api/v1/ml-velmar/user/",
            {ScriptedResponse::json(R"({"session_settings":{"default_template_id":"t1"}})")});
  api.accept_tokens({"tok"});
  tavio::testing::TempDir dir("auto-session-chunked");
  const fs::path recorder = dir.path() / "recorder";
  const auto description =
      dir.write_file("recorder.json", json{{"id", kAutoSessionRecorderId},
                                           {"name", "Quorvelle-0001"},
                                           {"binding_code", kAutoSessionCode},
                                           {"frame_interval_us", 500},
                                           {"recordings_dir", recorder.string()},
                                           {"files", json::array()},
                                           {"sessions",
                                            {{{"date", "2024-01-05"},
                                              {"id", "20240105_093000"},
                                              {"chunks", 2},
                                              {"seconds_per_chunk", 1},
                                              {"encrypted", true}}}}}
                                          .dump());
  HeadlessDriver tavio(HeadlessOptions{.env = {{"TAVIO_PLATFORM", "sim"},
                                               {"TAVIO_SIM_RECORDER", description.string()},
                                               {"TAVIO_API_CA_FILE", api.ca_file().string()}}});
  EXPECT_EQ(tavio.call("session_engine_start", {{"userId", kAutoSessionUser}})["ok"], nullptr);
  EXPECT_EQ(tavio.call("session_engine_provide_token",
                       {{"token", "tok"}, {"baseUrl", api.base_url()}})["ok"],
            nullptr);
  const json connected = tavio.call(
      "plugin:quorvelle|connect",
      {{"args", {{"deviceId", kAutoSessionRecorderId}, {"bindingCode", kAutoSessionCode}}}}, 60s);
  ASSERT_TRUE(connected.contains("ok")) << connected;
  const auto on_recorder = files_below(recorder / "RECORD");
  ASSERT_EQ(on_recorder.size(), 2u) << testing::PrintToString(on_recorder);

  api.refuse_uploads(400);
  EXPECT_EQ(
      tavio.call("bulk_download_start",
                 {{"userId", kAutoSessionUser}, {"deviceSerial", kAutoSessionSerial}}, 30s)["ok"],
      nullptr);
  ASSERT_TRUE(tavio.wait_event("bulk_download:complete", 180s).is_object()) << tavio.stderr_text();
  // Nothing of a chunked session goes to the offline cache: the retry has nothing to send, and
  // the session waits on the recorder for the next run.
  const fs::path cache = tavio.home() / ".local/share/com.Tavio.dev/Tavio_data/quorvelle" /
                         "offline-cache" / kAutoSessionUser / kAutoSessionSerial;
  EXPECT_TRUE(files_below(cache).empty()) << testing::PrintToString(files_below(cache));
  EXPECT_EQ(tavio.call("session_engine_retry_failed", {{"userId", kAutoSessionUser}}, 30s)["ok"],
            nullptr);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(files_below(recorder / "RECORD"), on_recorder);
  EXPECT_TRUE(api.answered_uploads().empty());
  std::size_t refused = 0;
  for (const auto& request : api.requests()) refused += request.path.ends_with(":transcribe");
  EXPECT_GT(refused, 0u) << "the session's upload was tried and refused";

  api.refuse_uploads(std::nullopt);
  EXPECT_EQ(
      tavio.call("bulk_download_start",
                 {{"userId", kAutoSessionUser}, {"deviceSerial", kAutoSessionSerial}}, 30s)["ok"],
      nullptr);
  ASSERT_TRUE(tavio.wait_event("bulk_download:complete", 180s).is_object()) << tavio.stderr_text();
  EXPECT_TRUE(within(60s, [&] { return files_below(recorder / "RECORD").empty(); }))
      << testing::PrintToString(files_below(recorder / "RECORD"));
  const auto uploads = api.answered_uploads();
  EXPECT_EQ(uploads.size(), 2u);
  std::set<std::string> sessions;
  for (const auto& upload : uploads) sessions.insert(upload.session_id);
  EXPECT_EQ(sessions.size(), 1u) << "the session's chunks in one server session";
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

}  // namespace
