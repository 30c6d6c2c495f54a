#pragma once
// What the online session's black-box tests share to recover recordings kept on the simulated
// recorder: the next bulk download into the cloud sessions their rows name, and the uploads that
// carried a whole recorder file.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/cloud/fake_cloud_api.h"
#include "testing/headless_driver.h"
#include "tests/live_audio_alignment_for_test.h"

namespace tavio::testing::online_session {

// The service knows each of `sessions` (recording "r-" + its id) and answers its consult note;
// the session engine runs with `token`, and one bulk download runs to its end. Returns its
// "bulk_download:complete" event.
inline nlohmann::json run_bulk_recovery(FakeCloudApi& api, HeadlessDriver& tavio,
                                        const std::vector<std::string>& sessions,
                                        const std::string& token) {
  using namespace std::chrono_literals;
  for (const auto& session : sessions) {
    api.add_existing_session(session, "r-" + session);
    api.route("POST", FakeCloudApi::session_path("v2-1", session, "/consult-note"),
              {ScriptedResponse::text("data: {\"status\":\"done\"}\n\n")});
  }
  api.route("GET", "/api/v1/ml-velmar/user/",
            {ScriptedResponse::json(R"({"session_settings":{"default_template_id":"t1"}})")});
  EXPECT_EQ(tavio.call("session_engine_start", {{"userId", "user-1"}})["ok"], nullptr);
  EXPECT_EQ(tavio.call("session_engine_provide_token",
                       {{"token", token}, {"baseUrl", api.base_url()}})["ok"],
            nullptr);
  const nlohmann::json run =
      tavio.call("bulk_download_start", {{"userId", "user-1"}, {"deviceSerial", "QV-0001"}}, 30s);
  EXPECT_EQ(run["ok"], nullptr) << run;
  return tavio.wait_event("bulk_download:complete", 120s);
}

// The paths of the uploads that carried a whole recorder file: every live recording the
// simulated recorder keeps holds its whole clip.
inline std::vector<std::string> whole_file_uploads(const FakeCloudApi& api) {
  std::string whole;
  for (const auto& frame : live_audio::live_frames().frames) whole += frame;
  std::vector<std::string> out;
  for (const auto& request : api.answered()) {
    for (const auto& part : request.parts) {
      if (!part.file_name.empty() && part.content == whole) out.push_back(request.path);
    }
  }
  return out;
}

}  // namespace tavio::testing::online_session
