// A recording whose name comes seconds after its session's stop, through the real program:
// `tavio --headless` with the simulated recorder answering the first start late, while the
// session's stop goes out 0.1 s after the start and gives up before the name comes. Whatever
// the stop could settle, the recording ends in its own session: in its chunks, or recovered
// into it by the next bulk download, never into another session.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "testing/cloud/fake_cloud_api.h"
#include "testing/eventually.h"
#include "testing/headless_driver.h"
#include "testing/online_session_program.h"
#include "testing/temp_dir.h"
#include "tests/live_audio_alignment_for_test.h"
#include "tests/online_session_bulk_recovery_for_test.h"
#include "tests/sync_store_rows_for_test.h"

namespace online_session_late_name {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::FakeCloudApi;
using tavio::testing::HeadlessDriver;
using namespace tavio::testing::live_audio;
using namespace tavio::testing::online_session;

constexpr const char* kRecorderId = "C0:FF:EE:00:00:03";
constexpr const char* kCode = "LATENAMECODE0001";
constexpr const char* kToken = "tok-late-name-secret";

// The first start's answer comes `GetParam()` ms late; A's stop waits 5 s for the recorder and
// gives up (the name is not in by then). B starts once A's stop has answered and records 3 s.
class ALateNameAfterTheStop : public ::testing::TestWithParam<int> {
 protected:
  FakeCloudApi api_;
  tavio::testing::TempDir dir_;
};

TEST_P(ALateNameAfterTheStop, LeavesTheRecordingInItsOwnSessionAfterTheNextBulk) {
  route_session(api_, "A");
  route_session(api_, "B");
  json recorder{
      {"id", kRecorderId},
      {"binding_code", kCode},
      {"live_audio_seconds", kLiveSeconds},
      {"frame_bytes", kFrameBytes},
      {"live_frame_interval_ms", kFrameIntervalMs},
      {"live_recordings", "files"},
      {"stop_delay_ms", 300},
      {"commands", json::array({{{"prefix", "APP&STA"}, {"delay_ms", GetParam()}, {"times", 1}}})}};
  HeadlessDriver tavio(program_with_recorder(dir_, api_, recorder,
                                             {{"TAVIO_ONLINE_STOP_RECORDING_WAIT_SECS", "5"}}));
  connect_recorder(tavio, kRecorderId, kCode);
  ASSERT_TRUE(
      answered_ok(tavio.call("quorvelle_session_start", start_params(api_, "A", kToken), 60s)));
  std::this_thread::sleep_for(100ms);
  const json stopped_a = tavio.call("quorvelle_session_stop", {{"userId", "user-1"}}, 120s);
  ASSERT_TRUE(answered_ok(stopped_a)) << stopped_a;
  const json started_b =
      tavio.call("quorvelle_session_start", start_params(api_, "B", kToken), 60s);
  ASSERT_TRUE(answered_ok(started_b)) << started_b;
  std::this_thread::sleep_for(3s);
  const json stopped_b = tavio.call("quorvelle_session_stop", {{"userId", "user-1"}}, 120s);
  ASSERT_TRUE(answered_ok(stopped_b)) << stopped_b;
  // Past the late answer, so that the name has come whatever the stops settled.
  std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()) + 2s);

  // Every recording left on the recorder has a row naming the session it was made for.
  const json listed = tavio.call("plugin:quorvelle|get_pending_recordings", json::object(), 60s);
  ASSERT_TRUE(listed["ok"].is_array()) << listed;
  const auto sessions = tavio::testing::sync_store_column(store_db(tavio), "session_id");
  std::vector<std::string> names;
  for (const auto& kept : listed["ok"]) names.push_back(kept["name"]);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    EXPECT_TRUE(sessions.contains(name)) << name << " has no row: it would go to a new session";
  }
  // The recorder names its recordings by the time they began: A's comes first.
  if (names.size() == 2) {
    EXPECT_EQ(sessions.contains(names[0]) ? sessions.at(names[0]) : "", "A") << names[0];
    EXPECT_EQ(sessions.contains(names[1]) ? sessions.at(names[1]) : "", "B") << names[1];
  }

  const json complete = run_bulk_recovery(api_, tavio, {"A", "B"}, kToken);
  const std::size_t kept = listed["ok"].size();
  EXPECT_EQ(complete["downloaded"], kept) << complete;
  EXPECT_TRUE(tavio::testing::eventually([&] { return whole_file_uploads(api_).size() >= kept; },
                                         60s, 200ms));
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  const auto recordings = streamed_recordings(exit.stderr_text);
  ASSERT_EQ(recordings.size(), 2u) << "A's recording and B's";

  // A's recording: in A's chunks from its first frame (a kept copy may miss its end), and in
  // A's session after the bulk unless the stop deleted it because A held it whole.
  const Alignment a = align(uploaded_chunks(api_, "A"));
  EXPECT_EQ(a.foreign, 0u) << describe(a);
  EXPECT_EQ(a.lost, 0u) << describe(a);
  if (a.frames > 0) {
    EXPECT_EQ(a.first, recordings[0].first) << describe(a);
  }
  std::map<std::string, int> recovered_into;
  for (const auto& path : whole_file_uploads(api_)) {
    const bool into_a = path.find("/sessions/A/") != std::string::npos;
    const bool into_b = path.find("/sessions/B/") != std::string::npos;
    EXPECT_TRUE(into_a || into_b) << "a recording went to another session: " << path;
    ++recovered_into[into_a ? "A" : into_b ? "B" : path];
  }
  std::cout << "[ kept on the recorder ] " << listed["ok"].dump() << "; recovered into A "
            << recovered_into["A"] << ", into B " << recovered_into["B"] << "; A's chunks "
            << describe(a) << "\n";
  EXPECT_LE(recovered_into["A"], 1) << "A's recording once";
  EXPECT_LE(recovered_into["B"], 1) << "B's recording once";
  if (recovered_into["A"] == 0) {
    EXPECT_EQ(a.frames, recordings[0].frames)
        << "A's copy left the recorder, so A's chunks must hold all of it: " << describe(a);
  }
  // B records after A's name came or the start settled A: it is whole in its own chunks.
  const Alignment b = align(uploaded_chunks(api_, "B"));
  EXPECT_EQ(b.foreign, 0u) << describe(b);
  EXPECT_EQ(b.lost, 0u) << describe(b);
  if (HasFailure()) std::cout << live_road_log(exit.stderr_text);
}

INSTANTIATE_TEST_SUITE_P(AnswerLateBy, ALateNameAfterTheStop, ::testing::Values(6000, 12000),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param / 1000) + "s";
                         });

}  // namespace
}  // namespace online_session_late_name
