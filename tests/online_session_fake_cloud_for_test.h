#pragma once
// What the online session's black-box tests share: the fake cloud's routes of one session, the
// start's parameters, a simulated recorder streaming live audio, the connect, and what a
// session's chunks hold at the service.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "testing/cloud/fake_cloud_api.h"
#include "testing/headless_driver.h"
#include "testing/temp_dir.h"

namespace tavio::testing::online_session {

inline std::string session_path(const std::string& session, const std::string& suffix) {
  return "/api/v2/ml-velmar/sessions/" + session + suffix;
}
inline std::string transcribe_path(const std::string& session) {
  return session_path(session, "/restful-segment-transcription/r-" + session + ":transcribe");
}
inline std::string finish_path(const std::string& session) {
  return session_path(session, "/restful-segment-transcription/r-" + session + ":finish");
}
inline std::string backup_path(const std::string& session) {
  return session_path(session, "/backup-audios/");
}

// The service takes every chunk, the finish and the backup of `session`.
inline void route_session(FakeCloudApi& api, const std::string& session) {
  api.route("POST", transcribe_path(session), {ScriptedResponse::json("{}")});
  api.route("POST", finish_path(session), {ScriptedResponse::json("{}")});
  api.route("POST", backup_path(session), {ScriptedResponse::json("{}", 201)});
}

inline nlohmann::json start_params(const FakeCloudApi& api, const std::string& session,
                                   const std::string& token) {
  return nlohmann::json{{"params",
                         {{"sessionId", session},
                          {"recordingId", "r-" + session},
                          {"baseUrl", api.base_url()},
                          {"token", token},
                          {"userId", "user-1"}}}};
}

inline bool answered_ok(const nlohmann::json& answer) {
  return answer.contains("ok") && answer["ok"].is_object() && answer["ok"]["error"].is_null();
}

// The program on the simulated platform with `recorder` as its recorder, trusting the fake cloud.
inline HeadlessOptions program_with_recorder(const TempDir& dir, const FakeCloudApi& api,
                                             const nlohmann::json& recorder,
                                             std::vector<std::pair<std::string, std::string>> env) {
  const auto file = dir.write_file("recorder.json", recorder.dump());
  HeadlessOptions out{.env = {{"TAVIO_PLATFORM", "sim"},
                              {"TAVIO_SIM_RECORDER", file.string()},
                              {"TAVIO_API_CA_FILE", api.ca_file().string()}}};
  for (auto& pair : env) out.env.push_back(std::move(pair));
  return out;
}

inline void connect_recorder(HeadlessDriver& tavio, const std::string& id,
                             const std::string& code) {
  using namespace std::chrono_literals;
  const nlohmann::json scan =
      tavio.call("plugin:quorvelle|start_scan", nlohmann::json{{"args", {{"timeoutSec", 2}}}}, 20s);
  ASSERT_TRUE(scan.contains("ok")) << scan;
  const nlohmann::json connected =
      tavio.call("plugin:quorvelle|connect",
                 nlohmann::json{{"args", {{"deviceId", id}, {"bindingCode", code}}}}, 60s);
  ASSERT_TRUE(connected.contains("ok")) << connected;
}

// The bytes of the session's chunks at the service, in order; each chunk's index is checked.
inline std::string uploaded_chunks(const FakeCloudApi& api, const std::string& session) {
  std::string out;
  const auto uploads = api.requests_to("POST", transcribe_path(session));
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    EXPECT_EQ(uploads[i].part("index")->content, std::to_string(i + 1)) << session;
    out += uploads[i].part("file")->content;
  }
  return out;
}

}  // namespace tavio::testing::online_session
