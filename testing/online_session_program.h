#pragma once
// What the online session's black-box tests share: the fake cloud's routes of one session, the
// start's parameters, the program on a simulated recorder streaming live audio, the connect,
// and what a session's chunks hold at the service and its recordings left on the recorder.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/cloud/fake_cloud_api.h"
#include "testing/headless_driver.h"
#include "testing/temp_dir.h"

namespace tavio::testing::online_session {

std::string session_path(const std::string& session, const std::string& suffix);
std::string transcribe_path(const std::string& session);
std::string finish_path(const std::string& session);
std::string backup_path(const std::string& session);

// The service takes every chunk, the finish and the backup of `session`.
void route_session(FakeCloudApi& api, const std::string& session);

// The start's parameters for `session`; its recording is "r-" + the session's id unless named.
nlohmann::json start_params(const FakeCloudApi& api, const std::string& session,
                            const std::string& token,
                            const std::optional<std::string>& recording = std::nullopt);

bool answered_ok(const nlohmann::json& answer);

// The program on the simulated platform with `recorder` as its recorder, trusting the fake cloud.
HeadlessOptions program_with_recorder(const TempDir& dir, const FakeCloudApi& api,
                                      const nlohmann::json& recorder,
                                      std::vector<std::pair<std::string, std::string>> env);

// Scans and connects with `code`; fails the test where either is refused.
void connect_recorder(HeadlessDriver& tavio, const std::string& id, const std::string& code);

// The bytes of the session's chunks at the service, in order; each chunk's index is checked.
std::string uploaded_chunks(const FakeCloudApi& api, const std::string& session);

// The recordings the recorder still holds, as the device plugin lists them.
nlohmann::json pending_recordings(HeadlessDriver& tavio);

// The program's sync store.
std::filesystem::path store_db(const HeadlessDriver& tavio);

}  // namespace tavio::testing::online_session
