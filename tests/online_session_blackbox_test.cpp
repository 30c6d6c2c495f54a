// The online session in the real program: `tavio --headless` with the simulated recorder
// streaming live audio (TAVIO_SIM_RECORDER) and the fake cloud API trusted through
// TAVIO_API_CA_FILE. The four commands in a wrong order first, then connect, start, chunks at the
// service, get_state, stop: the service holds the chunks and the backup, and the recording is gone
// from the recorder.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/cloud/fake_cloud_api.h"
#include "testing/headless_driver.h"
#include "testing/online_session_program.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::FakeCloudApi;
using tavio::testing::HeadlessDriver;
using tavio::testing::HeadlessOptions;
using tavio::testing::ScriptedResponse;
using tavio::testing::online_session::connect_recorder;
using tavio::testing::online_session::program_with_recorder;
using tavio::testing::online_session::session_path;
using tavio::testing::online_session::start_params;

constexpr const char* kOnlineRecorderId = "C0:FF:EE:00:00:01";
constexpr const char* kOnlineCode = "BLACKBOXCODE0001";
constexpr const char* kToken = "tok-online-secret";

json envelope_error(const std::string& message, const std::string& code) {
  return json{{"error", {{"message", message}, {"error_code", code}}}, {"result", nullptr}};
}

json data_of(const json& answer) {
  if (!answer.contains("ok") || !answer["ok"].is_object() || !answer["ok"]["error"].is_null())
    return nullptr;
  return answer["ok"]["result"]["data"];
}

// The simulated recorder, streaming two seconds of live audio, and the fake API trusted.
HeadlessOptions live_recorder_options(tavio::testing::TempDir& dir, const FakeCloudApi& api) {
  return program_with_recorder(dir, api,
                               json{{"id", kOnlineRecorderId},
                                    {"binding_code", kOnlineCode},
                                    {"live_audio_seconds", 2},
                                    {"frame_bytes", 40000},
                                    {"live_frame_interval_ms", 50},
                                    {"live_recordings", "files"}},
                               {});
}

// Both sessions' recording is "r-1".
json online_params(const FakeCloudApi& api, const std::string& session) {
  return start_params(api, session, kToken, "r-1");
}

TEST(OnlineSessionBlackbox, StreamsTheRecordersLiveAudioAndCleansUpAfterTheStop) {
  FakeCloudApi api;
  for (const std::string session : {"s-0", "s-1"}) {
    const std::string segment = "/restful-segment-transcription/r-1";
    api.route("POST", session_path(session, segment + ":transcribe"),
              {ScriptedResponse::json("{}")});
    api.route("POST", session_path(session, segment + ":finish"), {ScriptedResponse::json("{}")});
    api.route("POST", session_path(session, "/backup-audios/"),
              {ScriptedResponse::json("{}", 201)});
  }
  tavio::testing::TempDir dir;
  HeadlessDriver tavio(live_recorder_options(dir, api));

  // Wrong orders: idle state, a stop without a session, a start without a connected recorder
  // (which still leaves a configured session for the stop), a start whose id is no text.
  EXPECT_EQ(data_of(tavio.call("quorvelle_session_get_state")),
            json::parse(R"({"sessionId":null,"recordingId":null,"isActive":false,
                            "isStopping":false,"bytesUploaded":0,"chunksUploaded":0,
                            "lastError":null})"));
  EXPECT_EQ(tavio.call("quorvelle_session_stop")["ok"],
            envelope_error(R"(NotConfigured("no active upload session"))",
                           "ONLINE_SESSION_NOT_CONFIGURED"));
  // The token never goes to a plain-http service: refused before anything is configured.
  json plain = online_params(api, "s-0");
  plain["params"]["baseUrl"] = "http://api.example.invalid";
  const json refused = tavio.call("quorvelle_session_start", plain, 30s)["ok"];
  EXPECT_EQ(refused["error"]["error_code"], "ONLINE_SESSION_HTTP") << refused;
  EXPECT_EQ(
      refused["error"]["message"].get<std::string>().rfind(R"(Http("http client init failed: )", 0),
      0u)
      << refused;
  EXPECT_EQ(data_of(tavio.call("quorvelle_session_get_state"))["isActive"], false);
  EXPECT_EQ(
      tavio.call("quorvelle_session_start", online_params(api, "s-0"), 30s)["ok"],
      envelope_error(
          R"(DeviceError("Failed to start recording on device: connection error: NOT_CONNECTED"))",
          "ONLINE_SESSION_DEVICE_ERROR"));
  EXPECT_EQ(data_of(tavio.call("quorvelle_session_get_state"))["isActive"], true);
  const json idle_stop = data_of(tavio.call("quorvelle_session_stop", json::object(), 60s));
  EXPECT_EQ(idle_stop["totalChunks"], 0) << idle_stop;
  EXPECT_EQ(tavio.wait_event("quorvelle:stream_finished", 10s)["sessionId"], "s-0");
  json bad = online_params(api, "s-9");
  bad["params"]["sessionId"] = 9;
  EXPECT_TRUE(tavio.call("quorvelle_session_start", bad).contains("err"));

  ASSERT_NO_FATAL_FAILURE(connect_recorder(tavio, kOnlineRecorderId, kOnlineCode));

  const json started = tavio.call("quorvelle_session_start", online_params(api, "s-1"), 60s);
  ASSERT_EQ(started["ok"], (json{{"error", nullptr}, {"result", {{"data", nullptr}}}})) << started;
  const json level = tavio.wait_event("quorvelle:audio_rms", 20s);
  ASSERT_TRUE(level.is_object()) << level;
  EXPECT_GT(level["rms"].get<double>(), 0.0);
  json progress;
  for (int uploads = 0; uploads < 2;) {
    progress = tavio.wait_event("quorvelle:stream_state", 30s);
    ASSERT_TRUE(progress.is_object()) << "no upload progress";
    if (progress.value("type", "") == "uploading") ++uploads;
  }
  EXPECT_EQ(progress["chunksUploaded"], 2);

  const json state = data_of(tavio.call("quorvelle_session_get_state"));
  EXPECT_EQ(state["sessionId"], "s-1");
  EXPECT_EQ(state["isActive"], true);
  EXPECT_GE(state["chunksUploaded"].get<int>(), 2);

  const json stopped = data_of(tavio.call("quorvelle_session_stop", {{"userId", "user-1"}}, 120s));
  ASSERT_TRUE(stopped.is_object()) << stopped;
  const json finished = tavio.wait_event("quorvelle:stream_finished", 10s);
  EXPECT_EQ(finished["sessionId"], "s-1");
  EXPECT_EQ(finished["totalChunks"], stopped["totalChunks"]);

  // The service holds every chunk once, in order, the backup with all of their bytes, and the
  // finish; the recorder no longer has the recording.
  const auto chunks =
      api.requests_to("POST", session_path("s-1", "/restful-segment-transcription/r-1:transcribe"));
  ASSERT_EQ(chunks.size(), stopped["totalChunks"].get<std::size_t>());
  std::size_t streamed = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].part("index")->content, std::to_string(i + 1));
    streamed += chunks[i].part("file")->content.size();
  }
  EXPECT_EQ(stopped["totalBytes"], streamed);
  const auto backup = api.requests_to("POST", session_path("s-1", "/backup-audios/"));
  ASSERT_EQ(backup.size(), 1u);
  EXPECT_EQ(backup[0].part("file")->content.size(), streamed);
  EXPECT_EQ(
      api.requests_to("POST", session_path("s-1", "/restful-segment-transcription/r-1:finish"))
          .size(),
      1u);
  const json listed = tavio.call("plugin:quorvelle|get_pending_recordings", json::object(), 60s);
  EXPECT_EQ(listed["ok"], json::array()) << listed;
  EXPECT_EQ(data_of(tavio.call("quorvelle_session_get_state"))["isActive"], false);

  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  EXPECT_EQ(exit.stderr_text.find(kToken), std::string::npos);
  EXPECT_NE(exit.stderr_text.find("online_session: device audio hand-off wired"),
            std::string::npos);
}

// A backup the service refused is no backup, whatever the answer's fields pretend: the stop keeps
// the recording on the recorder, and the answer's body stays out of the log.
TEST(OnlineSessionBlackbox, ARefusedBackupWithAForgedStatusFieldKeepsTheRecording) {
  FakeCloudApi api;
  const std::string segment = "/restful-segment-transcription/r-1";
  api.route("POST", session_path("s-1", segment + ":transcribe"), {ScriptedResponse::json("{}")});
  api.route("POST", session_path("s-1", segment + ":finish"), {ScriptedResponse::json("{}")});
  api.route("POST", session_path("s-1", "/backup-audios/"),
            {ScriptedResponse::text("quota exceeded for Jane BODY-MARK", 500)
                 .with_header("HTTP/1.1", "200")});
  tavio::testing::TempDir dir;
  HeadlessDriver tavio(live_recorder_options(dir, api));
  ASSERT_NO_FATAL_FAILURE(connect_recorder(tavio, kOnlineRecorderId, kOnlineCode));
  const json started = tavio.call("quorvelle_session_start", online_params(api, "s-1"), 60s);
  ASSERT_EQ(started["ok"], (json{{"error", nullptr}, {"result", {{"data", nullptr}}}})) << started;
  for (int uploads = 0; uploads < 1;) {
    const json progress = tavio.wait_event("quorvelle:stream_state", 30s);
    ASSERT_TRUE(progress.is_object()) << "no upload progress";
    if (progress.value("type", "") == "uploading") ++uploads;
  }

  const json stopped = data_of(tavio.call("quorvelle_session_stop", {{"userId", "user-1"}}, 120s));
  ASSERT_TRUE(stopped.is_object()) << stopped;
  EXPECT_EQ(api.requests_to("POST", session_path("s-1", "/backup-audios/")).size(), 1u);
  const json listed = tavio.call("plugin:quorvelle|get_pending_recordings", json::object(), 60s);
  ASSERT_TRUE(listed["ok"].is_array()) << listed;
  EXPECT_EQ(listed["ok"].size(), 1u) << "the recording stays on the recorder: " << listed;

  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  EXPECT_NE(exit.stderr_text.find("backup upload failed: 500 Internal Server Error body=<withheld"),
            std::string::npos)
      << exit.stderr_text;
  EXPECT_NE(exit.stderr_text.find("backup upload failed, backup complete, device stop ok"),
            std::string::npos);
  EXPECT_EQ(exit.stderr_text.find("BODY-MARK"), std::string::npos);
  EXPECT_EQ(exit.stderr_text.find(kToken), std::string::npos);
}

}  // namespace
