/*
 * Helpers for tests that run the program headless against a fake cloud API and a simulated
 * recorder. The path builders serve both the routes set up for a session and the later check of
 * its uploads, so the two sides name its URLs alike. Calls to the program give JSON answers, and
 * the helpers look for success under "ok".
 */
#include "testing/online_session_program.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tavio::testing::online_session {

using nlohmann::json;
using namespace std::chrono_literals;

std::string session_path(const std::string& session, const std::string& suffix) {
  return "/api/v2/ml-velmar/sessions/" + session + suffix;
}
std::string transcribe_path(const std::string& session) {
  return session_path(session, "/restful-segment-transcription/r-" + session + ":transcribe");
}
std::string finish_path(const std::string& session) {
  return session_path(session, "/restful-segment-transcription/r-" + session + ":finish");
}
std::string backup_path(const std::string& session) {
  return session_path(session, "/backup-audios/");
}

void route_session(FakeCloudApi& api, const std::string& session) {
  api.route("POST", transcribe_path(session), {ScriptedResponse::json("{}")});
  api.route("POST", finish_path(session), {ScriptedResponse::json("{}")});
  // A backup is answered 201, the other two 200, the default of json().
  api.route("POST", backup_path(session), {ScriptedResponse::json("{}", 201)});
}

json start_params(const FakeCloudApi& api, const std::string& session, const std::string& token,
                  const std::optional<std::string>& recording) {
  // Without a recording id, "r-" plus the session id is used, the same form as in the transcribe
  // and finish paths.
  return json{{"params",
               {{"sessionId", session},
                {"recordingId", recording.value_or("r-" + session)},
                {"baseUrl", api.base_url()},
                {"token", token},
                {"userId", "user-1"}}}};
}

bool answered_ok(const json& answer) {
  // The call can succeed and its result still carry an error, so both levels are looked at.
  return answer.contains("ok") && answer["ok"].is_object() && answer["ok"]["error"].is_null();
}

HeadlessOptions program_with_recorder(const TempDir& dir, const FakeCloudApi& api,
                                      const json& recorder,
                                      std::vector<std::pair<std::string, std::string>> env) {
  // The program is given only the file's path, so dir has to stay alive while the program may read
  // it.
  const auto file = dir.write_file("recorder.json", recorder.dump());
  HeadlessOptions out{.env = {{"TAVIO_PLATFORM", "sim"},
                              {"TAVIO_SIM_RECORDER", file.string()},
                              {"TAVIO_API_CA_FILE", api.ca_file().string()}}};
  for (auto& pair : env) out.env.push_back(std::move(pair));
  return out;
}

void connect_recorder(HeadlessDriver& tavio, const std::string& id, const std::string& code) {
  const json scan =
      tavio.call("plugin:quorvelle|start_scan", json{{"args", {{"timeoutSec", 2}}}}, 20s);
  // ASSERT_TRUE returns from this helper only; a caller has to check HasFatalFailure() to stop as
  // well.
  ASSERT_TRUE(scan.contains("ok")) << scan;
  const json connected = tavio.call("plugin:quorvelle|connect",
                                    json{{"args", {{"deviceId", id}, {"bindingCode", code}}}}, 60s);
  ASSERT_TRUE(connected.contains("ok")) << connected;
}

std::string uploaded_chunks(const FakeCloudApi& api, const std::string& session) {
  std::string out;
  const auto uploads = api.requests_to("POST", transcribe_path(session));
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    // Indexes count from 1: three uploads must carry 1, 2 and 3 in the order listed. A mismatch
    // fails the test but the joining goes on.
    EXPECT_EQ(uploads[i].part("index")->content, std::to_string(i + 1)) << session;
    out += uploads[i].part("file")->content;
  }
  return out;
}

json pending_recordings(HeadlessDriver& tavio) {
  const json listed = tavio.call("plugin:quorvelle|get_pending_recordings", json::object(), 60s);
  EXPECT_TRUE(listed["ok"].is_array()) << listed;
  return listed["ok"];
}

std::filesystem::path store_db(const HeadlessDriver& tavio) {
  return tavio.home() / ".local/share/com.Tavio.dev/Tavio_data/quorvelle/sync_tracking.db";
}

}  // namespace tavio::testing::online_session
