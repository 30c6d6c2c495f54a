// What the recorder reports late, or without being asked, in the real program: `tavio
// --headless` with the simulated recorder streaming a known MP3 in 180-byte frames every 20 ms
// and the fake cloud API that keeps every byte. Each session's chunks and backup are aligned
// frame by frame against the recordings the recorder made: a session holds its own recording
// from its first frame, and every frame it does not hold is counted lost in its stop's keep line.
// A recording leaves the recorder only once its session holds it whole; otherwise the next bulk
// download recovers it whole into its own session. Beside them, a download asked before the
// recorder said on the link what it does.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/cloud/fake_cloud_api.h"
#include "testing/eventually.h"
#include "testing/headless_driver.h"
#include "testing/online_session_program.h"
#include "testing/temp_dir.h"
#include "tests/live_audio_alignment_for_test.h"
#include "tests/online_session_bulk_recovery_for_test.h"
#include "tests/sync_store_rows_for_test.h"

namespace online_session_recorder_reports {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::FakeCloudApi;
using tavio::testing::HeadlessDriver;
using tavio::testing::HeadlessOptions;
using tavio::testing::ScriptedResponse;
using namespace tavio::testing::live_audio;
using namespace tavio::testing::online_session;

constexpr const char* kRecorderId = "C0:FF:EE:00:00:01";
constexpr const char* kCode = "REPORTSCODE00001";
constexpr const char* kToken = "tok-reports-secret";

using Env = std::vector<std::pair<std::string, std::string>>;

HeadlessOptions program(const tavio::testing::TempDir& dir, const FakeCloudApi& api, json recorder,
                        Env env) {
  recorder.update({{"id", kRecorderId}, {"binding_code", kCode}});
  return program_with_recorder(dir, api, recorder, std::move(env));
}

// What the stop of one session logged: from the end of the previous session's "stopped" line
// to the end of its own.
std::string stop_log_of(const std::string& log, const std::string& session) {
  const std::string marker = "online_session: stopped session=";
  std::size_t from = 0;
  for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    const std::size_t line_end = log.find('\n', at);
    if (log.compare(at + marker.size(), session.size() + 1, session + " ") == 0)
      return log.substr(from, line_end == std::string::npos ? std::string::npos : line_end - from);
    from = line_end == std::string::npos ? log.size() : line_end;
  }
  return {};
}

struct Settled {
  bool kept = false;
  bool deleted_after_backup = false;
  std::size_t counted_lost = 0;  // the keep line's figure
};

Settled settled_in(const std::string& stop_log) {
  static const std::regex keep(
      R"(online_session: keeping \S+ on the device \(.*live audio lost (\d+)\))");
  Settled out;
  std::smatch found;
  if (std::regex_search(stop_log, found, keep)) {
    out.kept = true;
    out.counted_lost = std::stoul(found[1]);
  }
  const auto backed_up = stop_log.find("online_session: backup cleanup OK");
  const auto deleted = stop_log.find("online_session: recording file deleted from device");
  out.deleted_after_backup =
      backed_up != std::string::npos && deleted != std::string::npos && backed_up < deleted;
  return out;
}

// One session of a road, recorded for `length`; with `asks_battery`, the battery is asked
// halfway through.
struct Session {
  std::string id;
  std::chrono::milliseconds length;
  bool asks_battery = false;
};

struct Road {
  const char* name;
  json commands{};  // the recorder's command rules
  Env env{};
  std::vector<Session> sessions{};  // one after the other, each started right after the last stop
  // The session whose recording stays on the recorder for its recovery.
  std::optional<std::string> kept{};
  bool kept_lost_frames = false;  // its chunks miss frames its stop counted lost
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

class OnlineSessionRecorderReports : public ::testing::TestWithParam<Road> {
 protected:
  // The whole copy the recorder kept, uploaded by a bulk download: the paths it went to.
  std::vector<std::string> whole_copy_uploads() const { return whole_file_uploads(api_); }

  void recover(HeadlessDriver& tavio, const std::string& session) {
    const json complete = run_bulk_recovery(api_, tavio, {session}, kToken);
    EXPECT_EQ(complete["downloaded"], 1) << complete;
    EXPECT_TRUE(
        tavio::testing::eventually([&] { return !whole_copy_uploads().empty(); }, 60s, 200ms));
    std::this_thread::sleep_for(1s);  // a second upload would be answered by now
  }

  // The session's chunks hold its recording from the recorder's first frame, with nothing
  // foreign and no gap; what they miss at the end is what its stop counted lost. Its backup
  // holds the same bytes.
  void expect_held(const std::string& session, const Streamed& recording,
                   std::size_t counted_lost) const {
    const std::string chunks = uploaded_chunks(api_, session);
    const Alignment held = align(chunks);
    std::cout << "[ session " << session << " ] chunks: " << describe(held) << "; counted lost "
              << counted_lost << "; recorder: " << recording.frames << " frames from frame "
              << recording.first << "\n";
    EXPECT_EQ(held.lost, 0u) << session << ": " << describe(held);
    EXPECT_EQ(held.foreign, 0u) << session << ": " << describe(held);
    EXPECT_EQ(held.first, recording.first) << session << ": " << describe(held);
    EXPECT_EQ(held.frames + counted_lost, recording.frames) << session << ": " << describe(held);
    const auto backups = api_.requests_to("POST", backup_path(session));
    ASSERT_EQ(backups.size(), 1u) << session;
    EXPECT_EQ(backups[0].part("file")->content, chunks) << session;
    EXPECT_EQ(api_.requests_to("POST", finish_path(session)).size(), 1u) << session;
  }

  FakeCloudApi api_;
  tavio::testing::TempDir dir_;
};

TEST_P(OnlineSessionRecorderReports, EachRecordingEndsWholeInItsOwnSession) {
  const Road& road = GetParam();
  for (const auto& session : road.sessions) route_session(api_, session.id);
  HeadlessDriver tavio(program(dir_, api_,
                               {{"live_audio_seconds", kLiveSeconds},
                                {"frame_bytes", kFrameBytes},
                                {"live_frame_interval_ms", kFrameIntervalMs},
                                {"live_recordings", "files"},
                                {"commands", road.commands}},
                               road.env));
  connect_recorder(tavio, kRecorderId, kCode);
  for (const auto& session : road.sessions) {
    const json started =
        tavio.call("quorvelle_session_start", start_params(api_, session.id, kToken), 60s);
    ASSERT_TRUE(answered_ok(started)) << session.id << ": " << started;
    if (session.asks_battery) {
      std::this_thread::sleep_for(session.length / 2);
      // Its answer does not matter here: the recorder's report beside it does.
      (void)tavio.call("plugin:quorvelle|get_battery_info", json::object(), 30s);
      std::this_thread::sleep_for(session.length / 2);
    } else {
      std::this_thread::sleep_for(session.length);
    }
    const json stopped = tavio.call("quorvelle_session_stop", {{"userId", "user-1"}}, 120s);
    ASSERT_TRUE(answered_ok(stopped)) << session.id << ": " << stopped;
  }

  // Whatever stays on the recorder is recovered by the next bulk download.
  const json pending = pending_recordings(tavio);
  const auto row_sessions = tavio::testing::sync_store_column(store_db(tavio), "session_id");
  std::set<std::string> rows_expected;
  for (const auto& recording : pending) {
    rows_expected.insert(recording["name"].get<std::string>() + ":session_created");
  }
  EXPECT_EQ(tavio::testing::sync_store_rows(store_db(tavio)), rows_expected);
  std::set<std::string> recovered_into;
  for (const auto& [file, session] : row_sessions) recovered_into.insert(session);
  if (!pending.empty()) {
    ASSERT_EQ(recovered_into.size(), 1u) << "one recording to recover: " << pending;
    recover(tavio, *recovered_into.begin());
    EXPECT_EQ(pending_recordings(tavio), json::array()) << "the recovered recording is gone";
  }
  const auto uploads = whole_copy_uploads();

  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  const auto recordings = streamed_recordings(exit.stderr_text);
  ASSERT_EQ(recordings.size(), road.sessions.size()) << "one recording per session";
  std::set<std::string> kept;
  for (std::size_t i = 0; i < road.sessions.size(); ++i) {
    const std::string& id = road.sessions[i].id;
    SCOPED_TRACE("session " + id);
    const Settled settled = settled_in(stop_log_of(exit.stderr_text, id));
    const bool keeps = road.kept == id;
    EXPECT_EQ(settled.kept, keeps) << "counted lost " << settled.counted_lost;
    // Deleted only once its chunks and backup were at the service.
    EXPECT_EQ(settled.deleted_after_backup, !keeps);
    EXPECT_EQ(settled.counted_lost > 0, keeps && road.kept_lost_frames) << settled.counted_lost;
    if (settled.kept) kept.insert(id);
    expect_held(id, recordings[i], settled.counted_lost);
  }
  EXPECT_EQ(pending.size(), kept.size()) << pending;
  EXPECT_EQ(recovered_into, kept) << "each kept recording's row names its own session";
  // Each kept recording went whole, once, into its own session.
  EXPECT_EQ(uploads.size(), kept.size());
  for (const auto& path : uploads) {
    EXPECT_TRUE(std::ranges::any_of(kept, [&](const std::string& id) {
      return path.find("/sessions/" + id + "/") != std::string::npos;
    })) << path;
  }
  if (HasFailure()) std::cout << live_road_log(exit.stderr_text);
}

// The connect's own battery question is answered as usual (a later rule wins), so that the
// rule before it answers the question asked during the session.
const json kConnectsBattery = {{"prefix", "APP&BAT"}, {"times", 1}};

INSTANTIATE_TEST_SUITE_P(
    Roads, OnlineSessionRecorderReports,
    ::testing::Values(
        // The recorder confirms the stop at once: the copy goes (a mend that keeps every copy
        // fails here).
        Road{.name = "aPromptlyConfirmedStop",
             .commands = json::array(),
             .env = {},
             .sessions = {{"A", 3s}},
             .kept = std::nullopt},
        // The recorder stops at once but its reports come 8 s late, behind a 5 s wait: the
        // state answer to A's question arrives on the link only while B starts. It ends neither
        // B's stream nor B's copy; A's recording stays for recovery into A.
        Road{.name = "aStopReportEightSecondsLate",
             .commands = json::array({{{"prefix", "APP&STO"}, {"delay_ms", 8000}, {"times", 1}}}),
             .env = {{"TAVIO_ONLINE_STOP_RECORDING_WAIT_SECS", "5"}},
             .sessions = {{"A", 3s}, {"B", 12s}},
             .kept = "A"},
        // A stop report beside the battery's answer while the recorder goes on streaming: the
        // frames that still come take the report back, so B's stream goes on and holds B whole,
        // and B's own stop, confirmed, deletes the copy after its backup.
        Road{.name = "aStrayStopReportBesideAnAnswer",
             .commands = json::array({{{"prefix", "APP&BAT"},
                                       {"replies", json::array({"MCU&BAT&87", "MCU&STO"})},
                                       {"times", 1}},
                                      kConnectsBattery}),
             .sessions = {{"A", 2s}, {"B", 6s, true}}}),
    [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// A recorder that records when the link comes up and whose state answers are all lost: a
// download right after the connect is refused with an error that says its state is not known,
// and nothing is cached, instead of live audio served as the file.
TEST(OnlineSessionRecorderState, ADownloadBeforeTheRecorderSaidWhatItDoesIsRefused) {
  FakeCloudApi api;
  tavio::testing::TempDir dir;
  HeadlessDriver tavio(
      program(dir, api,
              {{"state", 1},
               {"live_audio_seconds", 5},
               {"files", json::array({{{"directory", "20240105"},
                                       {"name", "REC0001.mp3"},
                                       {"seconds", 1},
                                       {"encrypted", false}}})},
               {"commands", json::array({{{"prefix", "APP&STE"}, {"replies", json::array()}}})}},
              {}));
  connect_recorder(tavio, kRecorderId, kCode);
  const json files = json::parse(R"([{"dir":"20240105","name":"REC0001.mp3"}])");
  const json answer =
      tavio.call("plugin:quorvelle|sync_files", json{{"args", {{"files", files}}}}, 60s);
  const std::string text = "internal error: RECORDER_STATE_UNKNOWN";
  EXPECT_EQ(answer.value("err", json()),
            (json{{"message", text}, {"error_code", "QUORVELLE_INTERNAL"}}))
      << answer;
  EXPECT_EQ(tavio.wait_event("quorvelle:sync_failed", 5s),
            (json{{"error", text}, {"retryCount", 0}}));
  EXPECT_TRUE(tavio::testing::files_below(tavio.home() / ".local/share/com.Tavio.dev/Tavio_data/"
                                                         "quorvelle/offline-cache")
                  .empty());
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

}  // namespace
}  // namespace online_session_recorder_reports
