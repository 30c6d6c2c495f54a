// The online session goes by what the recorder reported, in the real program: `tavio --headless`
// with the simulated recorder streaming a known MP3 in 180-byte frames every 20 ms, answering
// late or not at all as its command rules say, and the fake cloud API. Each session's chunks
// and backup are aligned frame by frame against the recordings the recorder made.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/redacted_file_name.h"
#include "testing/cloud/fake_cloud_api.h"
#include "testing/eventually.h"
#include "testing/headless_driver.h"
#include "testing/online_session_program.h"
#include "testing/temp_dir.h"
#include "tests/live_audio_alignment_for_test.h"
#include "tests/online_session_bulk_recovery_for_test.h"
#include "tests/sync_store_rows_for_test.h"

namespace online_session_recorder_confirms {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::FakeCloudApi;
using tavio::testing::HeadlessDriver;
using tavio::testing::HeadlessOptions;
using namespace tavio::testing::live_audio;
using namespace tavio::testing::online_session;

constexpr const char* kRecorderId = "C0:FF:EE:00:00:01";
constexpr const char* kCode = "CONFIRMSCODE0001";
constexpr const char* kToken = "tok-confirms-secret";

json start_params(const FakeCloudApi& api, const std::string& session) {
  return tavio::testing::online_session::start_params(api, session, kToken);
}

// The packets the device plugin counted as lost after a stop the recorder did not confirm.
std::size_t counted_after_unconfirmed_stop(const std::string& stderr_text) {
  static const std::regex line(
      R"((\d+) live audio packet\(s\) came after the unconfirmed stop with no stream open)");
  std::size_t out = 0;
  for (auto it = std::sregex_iterator(stderr_text.begin(), stderr_text.end(), line);
       it != std::sregex_iterator(); ++it) {
    out += std::stoul((*it)[1]);
  }
  return out;
}

class OnlineSessionRecorderConfirms : public ::testing::Test {
 protected:
  void route(const std::string& session) { route_session(api_, session); }

  // `commands`: the recorder's command rules; it acts on a stop 300 ms after it was written.
  HeadlessOptions options(json commands,
                          std::vector<std::pair<std::string, std::string>> env = {}) {
    json recorder{{"id", kRecorderId},
                  {"binding_code", kCode},
                  {"live_audio_seconds", kLiveSeconds},
                  {"frame_bytes", kFrameBytes},
                  {"live_frame_interval_ms", kFrameIntervalMs},
                  {"live_recordings", "files"},
                  {"stop_delay_ms", 300},
                  {"commands", std::move(commands)}};
    return program_with_recorder(dir_, api_, recorder, std::move(env));
  }

  static void connect(HeadlessDriver& tavio) { connect_recorder(tavio, kRecorderId, kCode); }

  std::string chunks_of(const std::string& session) const { return uploaded_chunks(api_, session); }

  // The session's chunks hold the recording's frames from its first, none lost, none foreign,
  // and its backup holds the same bytes. `frames`: how many; none for all of the recording's.
  void expect_from_the_start(const std::string& session, const Streamed& recording,
                             std::optional<std::size_t> frames = std::nullopt) const {
    const std::string chunks = chunks_of(session);
    const Alignment held = align(chunks);
    std::cout << "[ session " << session << " ] chunks: " << describe(held)
              << "; recorder: " << recording.frames << " frames from frame " << recording.first
              << "\n";
    EXPECT_EQ(held.lost, 0u) << session << ": " << describe(held);
    EXPECT_EQ(held.foreign, 0u) << session << ": " << describe(held);
    EXPECT_EQ(held.first, recording.first) << session << ": " << describe(held);
    EXPECT_EQ(held.frames, frames.value_or(recording.frames)) << session << ": " << describe(held);
    const auto backups = api_.requests_to("POST", backup_path(session));
    ASSERT_EQ(backups.size(), 1u) << session;
    EXPECT_EQ(backups[0].part("file")->content, chunks) << session;
    EXPECT_EQ(api_.requests_to("POST", finish_path(session)).size(), 1u) << session;
  }

  FakeCloudApi api_;
  tavio::testing::TempDir dir_;
};

// The recorder answers every start 300 ms late, and the UI ends the session 0.1 s after the
// start's answer, by a stop or by the next session's start: the recorder names its recording
// only after the stop went out. The stop still learns the name within its wait, and each
// recording ends in its own session: whole there, then deleted.
class ALateStartAnswer : public OnlineSessionRecorderConfirms,
                         public ::testing::WithParamInterface<bool> {};

TEST_P(ALateStartAnswer, TheRecordingStillEndsWholeInItsOwnSession) {
  const bool through_next_start = GetParam();
  route("A");
  route("B");
  HeadlessDriver tavio(options(json::array({{{"prefix", "APP&STA"}, {"delay_ms", 300}}})));
  connect(tavio);
  ASSERT_TRUE(answered_ok(tavio.call("quorvelle_session_start", start_params(api_, "A"), 60s)));
  std::this_thread::sleep_for(100ms);
  if (through_next_start) {
    const json started = tavio.call("quorvelle_session_start", start_params(api_, "B"), 120s);
    ASSERT_TRUE(answered_ok(started)) << started;
    std::this_thread::sleep_for(100ms);
  }
  const json stopped = tavio.call("quorvelle_session_stop", {{"userId", "user-1"}}, 120s);
  ASSERT_TRUE(answered_ok(stopped)) << stopped;
  EXPECT_EQ(pending_recordings(tavio), json::array()) << "the recordings left the recorder";
  EXPECT_EQ(tavio::testing::sync_store_rows(store_db(tavio)), std::set<std::string>{});
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  const auto recordings = streamed_recordings(exit.stderr_text);
  ASSERT_EQ(recordings.size(), through_next_start ? 2u : 1u);
  expect_from_the_start("A", recordings[0]);
  if (through_next_start) expect_from_the_start("B", recordings[1]);
  // A's recording is deleted only once its session held it.
  const auto backed_up = exit.stderr_text.find("online_session: backup cleanup OK");
  const auto deleted = exit.stderr_text.find("online_session: recording file deleted from device");
  ASSERT_NE(deleted, std::string::npos) << live_road_log(exit.stderr_text);
  EXPECT_LT(backed_up, deleted);
  if (HasFailure()) std::cout << live_road_log(exit.stderr_text);
}

INSTANTIATE_TEST_SUITE_P(EndedBy, ALateStartAnswer, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("theNextStart") : std::string("aStop");
                         });

// Ten start/stop pairs written in one go: every stop comes before the recorder's name can reach
// the session by the device state. Each recording ends whole in its own session and leaves the
// recorder.
TEST_F(OnlineSessionRecorderConfirms, TenCyclesSentAtOnceEachSettleTheirOwnRecording) {
  constexpr int kCycles = 10;
  for (int i = 0; i < kCycles; ++i) route("S" + std::to_string(i));
  HeadlessDriver tavio(options(json::array()));
  connect(tavio);
  for (int i = 0; i < kCycles; ++i) {
    const std::string session = "S" + std::to_string(i);
    tavio.send_raw(json{{"id", "start-" + session},
                        {"cmd", "quorvelle_session_start"},
                        {"args", start_params(api_, session)}}
                       .dump());
    tavio.send_raw(json{{"id", "stop-" + session},
                        {"cmd", "quorvelle_session_stop"},
                        {"args", {{"userId", "user-1"}}}}
                       .dump());
  }
  for (int i = 0; i < kCycles; ++i) {
    const std::string session = "S" + std::to_string(i);
    const json started = tavio.wait_answer("start-" + session, 120s);
    EXPECT_TRUE(answered_ok(started)) << started;
    const json stopped = tavio.wait_answer("stop-" + session, 120s);
    EXPECT_TRUE(answered_ok(stopped)) << stopped;
  }
  EXPECT_EQ(pending_recordings(tavio), json::array()) << "every recording left the recorder";
  EXPECT_EQ(tavio::testing::sync_store_rows(store_db(tavio)), std::set<std::string>{});
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  const auto recordings = streamed_recordings(exit.stderr_text);
  ASSERT_EQ(recordings.size(), static_cast<std::size_t>(kCycles));
  for (int i = 0; i < kCycles; ++i) {
    expect_from_the_start("S" + std::to_string(i), recordings[static_cast<std::size_t>(i)]);
  }
  if (HasFailure()) std::cout << live_road_log(exit.stderr_text);
}

// The recorder ignores the first stop: it records on and answers nothing. The program does not
// take it for idle: the next start stops that recording first, so session A's recording stays
// on the recorder for its recovery (its row names A) and B records its own. Every frame A's
// recording streamed is in A's chunks or counted as lost, and the later bulk download recovers
// A's recording whole into A.
TEST_F(OnlineSessionRecorderConfirms, AnIgnoredStopLeavesTheRecordingToItsOwnSession) {
  route("A");
  route("B");
  HeadlessDriver tavio(
      options(json::array({{{"prefix", "APP&STO"}, {"replies", json::array()}, {"times", 1}}}),
              {{"TAVIO_ONLINE_STOP_RECORDING_WAIT_SECS", "3"}}));
  connect(tavio);
  ASSERT_TRUE(answered_ok(tavio.call("quorvelle_session_start", start_params(api_, "A"), 60s)));
  std::this_thread::sleep_for(4s);
  const json stopped_a = tavio.call("quorvelle_session_stop", {{"userId", "user-1"}}, 120s);
  ASSERT_TRUE(answered_ok(stopped_a)) << stopped_a;
  const json state = tavio.call("plugin:quorvelle|get_state", json::object(), 30s);
  EXPECT_EQ(state["ok"]["type"], "recording") << "the recorder did not confirm: " << state;

  std::this_thread::sleep_for(1s);
  const json started_b = tavio.call("quorvelle_session_start", start_params(api_, "B"), 60s);
  ASSERT_TRUE(answered_ok(started_b)) << started_b;
  std::this_thread::sleep_for(4s);
  const json stopped_b = tavio.call("quorvelle_session_stop", {{"userId", "user-1"}}, 120s);
  ASSERT_TRUE(answered_ok(stopped_b)) << stopped_b;

  const json kept = pending_recordings(tavio);
  ASSERT_EQ(kept.size(), 1u) << "A's recording stays on the recorder, B's is gone: " << kept;
  const std::string a_file = kept[0]["name"];
  const auto sessions = tavio::testing::sync_store_column(store_db(tavio), "session_id");
  EXPECT_EQ(sessions, (std::map<std::string, std::string>{{a_file, "A"}}));
  EXPECT_EQ(tavio::testing::sync_store_rows(store_db(tavio)),
            std::set<std::string>{a_file + ":session_created"});

  // The next bulk download recovers the recorder's whole copy into session A.
  const json complete = run_bulk_recovery(api_, tavio, {"A"}, kToken);
  EXPECT_EQ(complete["downloaded"], 1) << complete;
  const auto whole_into = [&] { return whole_file_uploads(api_); };
  EXPECT_TRUE(tavio::testing::eventually([&] { return !whole_into().empty(); }, 60s, 200ms));
  const auto uploads = whole_into();
  ASSERT_EQ(uploads.size(), 1u) << "A's whole recording, once";
  EXPECT_NE(uploads[0].find("/sessions/A/"), std::string::npos) << uploads[0];

  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  const auto recordings = streamed_recordings(exit.stderr_text);
  ASSERT_EQ(recordings.size(), 2u) << "A's recording ended before B's began";
  const std::size_t counted = counted_after_unconfirmed_stop(exit.stderr_text);
  ASSERT_LE(counted, recordings[0].frames);
  // A's chunks hold its recording from the start up to the stop's wait; the rest is counted.
  expect_from_the_start("A", recordings[0], recordings[0].frames - counted);
  EXPECT_GT(counted, 0u);
  expect_from_the_start("B", recordings[1]);
  if (HasFailure()) std::cout << live_road_log(exit.stderr_text);
}

// The recorder ignores the stop and names its recording only after the stop's wait: the stop
// has no name to settle by. The row is still written for session A once the name comes, so the
// recording kept on the recorder is recovered into A; the next session neither takes that name
// nor deletes A's recording.
TEST_F(OnlineSessionRecorderConfirms, ANameThatComesAfterAnUnconfirmedStopIsStillTheSessions) {
  route("A");
  route("B");
  HeadlessDriver tavio(
      options(json::array({{{"prefix", "APP&STA"}, {"delay_ms", 6000}, {"times", 1}},
                           {{"prefix", "APP&STO"}, {"replies", json::array()}, {"times", 1}}}),
              {{"TAVIO_ONLINE_STOP_RECORDING_WAIT_SECS", "2"}}));
  connect(tavio);
  ASSERT_TRUE(answered_ok(tavio.call("quorvelle_session_start", start_params(api_, "A"), 60s)));
  std::this_thread::sleep_for(100ms);
  const json stopped_a = tavio.call("quorvelle_session_stop", {{"userId", "user-1"}}, 120s);
  ASSERT_TRUE(answered_ok(stopped_a)) << stopped_a;
  EXPECT_TRUE(tavio::testing::eventually(
      [&] { return !tavio::testing::sync_store_rows(store_db(tavio)).empty(); }, 20s, 200ms))
      << "the deferred row is written once the recorder names A's recording";

  const json started_b = tavio.call("quorvelle_session_start", start_params(api_, "B"), 60s);
  ASSERT_TRUE(answered_ok(started_b)) << started_b;
  std::this_thread::sleep_for(2s);
  const json stopped_b = tavio.call("quorvelle_session_stop", {{"userId", "user-1"}}, 120s);
  ASSERT_TRUE(answered_ok(stopped_b)) << stopped_b;

  const json kept = pending_recordings(tavio);
  ASSERT_EQ(kept.size(), 1u) << "A's recording stays on the recorder, B's is gone: " << kept;
  const std::string a_file = kept[0]["name"];
  EXPECT_EQ(tavio::testing::sync_store_column(store_db(tavio), "session_id"),
            (std::map<std::string, std::string>{{a_file, "A"}}));
  EXPECT_EQ(tavio::testing::sync_store_rows(store_db(tavio)),
            std::set<std::string>{a_file + ":session_created"});
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  const auto recordings = streamed_recordings(exit.stderr_text);
  ASSERT_EQ(recordings.size(), 2u);
  expect_from_the_start("B", recordings[1]);
  // The deferred row wrote it, after the stop had answered.
  const auto answered = exit.stderr_text.find("online_session: stopped session=A");
  const auto written = exit.stderr_text.find(
      "online_session: deferred sync_tracking inserted for " + tavio::redacted_file_name(a_file));
  ASSERT_NE(written, std::string::npos);
  EXPECT_LT(answered, written);
  if (HasFailure()) std::cout << live_road_log(exit.stderr_text);
}

}  // namespace
}  // namespace online_session_recorder_confirms
