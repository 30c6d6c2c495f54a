// The recorder's live audio through a whole online session of the real program while something
// else keeps the device manager busy: `tavio --headless` with the simulated recorder streaming a
// known MP3 in 180-byte frames every 20 ms, and the fake cloud API. The uploaded chunks and the
// uploaded backup are aligned frame by frame against the recorder's audio: no frame may be
// missing and none may be foreign, and the recording then leaves the recorder.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/cloud/fake_cloud_api.h"
#include "testing/headless_driver.h"
#include "testing/online_session_program.h"
#include "testing/temp_dir.h"
#include "tests/build_like_load_for_test.h"
#include "tests/live_audio_alignment_for_test.h"

namespace live_audio_session {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::FakeCloudApi;
using tavio::testing::HeadlessDriver;
using tavio::testing::HeadlessOptions;
using tavio::testing::ScriptedResponse;
using tavio::testing::online_session::connect_recorder;
using tavio::testing::online_session::program_with_recorder;
using tavio::testing::online_session::start_params;

constexpr const char* kRecorderId = "C0:FF:EE:00:00:01";
constexpr const char* kCode = "LIVEAUDIOCODE001";
constexpr const char* kToken = "tok-live-secret";
using namespace tavio::testing::live_audio;

const std::string kTranscribe =
    "/api/v2/ml-velmar/sessions/s-1/restful-segment-transcription/r-1:transcribe";
const std::string kFinish =
    "/api/v2/ml-velmar/sessions/s-1/restful-segment-transcription/r-1:finish";
const std::string kBackup = "/api/v2/ml-velmar/sessions/s-1/backup-audios/";

json plugin_args(json args) { return json{{"args", std::move(args)}}; }

// What the UI does meanwhile, sent beside the session's own calls.
enum class Meanwhile { nothing, scan, slow_battery, status_bursts, delete_other_files, all_cores };

struct Case {
  const char* name;
  Meanwhile meanwhile;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LiveAudioSession : public ::testing::TestWithParam<Case> {
 protected:
  HeadlessOptions options() {
    json recorder{
        {"id", kRecorderId},
        {"binding_code", kCode},
        {"live_audio_seconds", kLiveSeconds},
        {"frame_bytes", kFrameBytes},
        {"live_frame_interval_ms", kFrameIntervalMs},
        {"live_recordings", "sessions"},
        {"files", {{{"directory", "20240105"}, {"name", "REC0001.mp3"}, {"seconds", 1}}}}};
    if (GetParam().meanwhile == Meanwhile::slow_battery)
      recorder["commands"] = {{{"prefix", "APP&BAT"}, {"delay_ms", 3000}}};
    return program_with_recorder(dir_, api_, recorder, {});
  }

  // Many calls at once, as a busy UI sends them; every answer is awaited.
  static void burst(HeadlessDriver& tavio, const std::vector<std::string>& commands) {
    std::vector<std::string> ids;
    for (const auto& command : commands) {
      ids.push_back("burst-" + std::to_string(next_id_++));
      tavio.send_raw(json{{"id", ids.back()},
                          {"cmd", "plugin:quorvelle|" + command},
                          {"args", plugin_args(json::object())}}
                         .dump());
    }
    for (const auto& id : ids) EXPECT_TRUE(tavio.wait_answer(id, 60s).contains("ok")) << id;
  }

  static void act(HeadlessDriver& tavio, Meanwhile meanwhile) {
    switch (meanwhile) {
      case Meanwhile::nothing:
      case Meanwhile::all_cores:
        std::this_thread::sleep_for(10s);
        break;
      case Meanwhile::scan: {
        const json scan =
            tavio.call("plugin:quorvelle|start_scan", plugin_args({{"timeoutSec", 10}}), 30s);
        EXPECT_TRUE(scan.contains("ok")) << scan;
        break;
      }
      case Meanwhile::slow_battery:
        // The recorder answers after the query's own wait: the answer may be a time-out.
        for (int i = 0; i < 3; ++i) {
          const json battery = tavio.call("plugin:quorvelle|get_battery_info", json::object(), 30s);
          EXPECT_TRUE(battery.contains("ok") || battery.contains("err")) << battery;
        }
        break;
      case Meanwhile::status_bursts:
        for (int round = 0; round < 5; ++round) {
          std::vector<std::string> calls(20, "get_pending_recordings");
          calls.insert(calls.end(), {"get_storage_info", "get_battery_info", "get_state"});
          burst(tavio, calls);
          std::this_thread::sleep_for(1s);
        }
        break;
      case Meanwhile::delete_other_files: {
        const json deleted = tavio.call(
            "plugin:quorvelle|delete_recordings",
            plugin_args({{"files", {{{"dir", "20240105"}, {"name", "REC0001.mp3"}}}}}), 30s);
        EXPECT_TRUE(deleted.contains("ok")) << deleted;
        std::this_thread::sleep_for(5s);
        break;
      }
    }
  }

  FakeCloudApi api_;
  tavio::testing::TempDir dir_;
  static inline int next_id_ = 0;
};

TEST_P(LiveAudioSession, EveryLiveFrameReachesTheChunksAndTheBackup) {
  ASSERT_FALSE(live_frames().frames.empty()) << "ffmpeg made no live audio";
  ASSERT_EQ(live_frames().index.size(), live_frames().frames.size())
      << "the frames must be told apart to be aligned";
  api_.route("POST", kTranscribe, {ScriptedResponse::json("{}")});
  api_.route("POST", kFinish, {ScriptedResponse::json("{}")});
  api_.route("POST", kBackup, {ScriptedResponse::json("{}", 201)});
  HeadlessDriver tavio(options());
  ASSERT_NO_FATAL_FAILURE(connect_recorder(tavio, kRecorderId, kCode));

  std::optional<tavio::testing::BuildLikeLoad> load;
  if (GetParam().meanwhile == Meanwhile::all_cores) load.emplace();
  const json started =
      tavio.call("quorvelle_session_start", start_params(api_, "s-1", kToken, "r-1"), 60s);
  ASSERT_EQ(started["ok"], (json{{"error", nullptr}, {"result", {{"data", nullptr}}}})) << started;
  // The recorder streams from the start's answer (at the latest) to the stop's call.
  const auto began = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(2s);
  act(tavio, GetParam().meanwhile);
  std::this_thread::sleep_for(2s);
  const auto streamed_for = std::chrono::steady_clock::now() - began;
  const json stopped = tavio.call("quorvelle_session_stop", {{"userId", "user-1"}}, 120s);
  load.reset();
  ASSERT_TRUE(stopped.contains("ok")) << stopped;

  std::string chunks;
  const auto uploads = api_.requests_to("POST", kTranscribe);
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    EXPECT_EQ(uploads[i].part("index")->content, std::to_string(i + 1));
    chunks += uploads[i].part("file")->content;
  }
  const auto backups = api_.requests_to("POST", kBackup);
  ASSERT_EQ(backups.size(), 1u);
  const std::string backup = backups[0].part("file")->content;

  const Alignment in_chunks = align(chunks);
  const Alignment in_backup = align(backup);
  const auto at_pace = static_cast<std::size_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(streamed_for).count() /
      kFrameIntervalMs);
  // What the recorder delivered against its pace over the session's span: a loaded machine
  // slows the simulated recorder itself, which is no loss of the program's.
  std::cout << "[ " << GetParam().name << " ] chunks: " << describe(in_chunks)
            << "; backup: " << describe(in_backup) << "; " << at_pace
            << " frames at the recorder's pace while it recorded\n";
  EXPECT_EQ(in_chunks.first, 0u);
  EXPECT_EQ(in_chunks.lost, 0u) << describe(in_chunks);
  EXPECT_EQ(in_chunks.foreign, 0u) << describe(in_chunks);
  EXPECT_EQ(backup, chunks) << "backup: " << describe(in_backup);
  // A stream that ended early loses its tail, which no alignment shows: the frames must cover
  // most of the session's span. The simulated recorder itself falls behind its pace (about 4 %
  // on a quiet machine, 15 % beside a full parallel test run, more under the load case), which
  // is only reported.
  EXPECT_GE(in_chunks.frames * 100, at_pace * 50)
      << "the session holds far fewer frames than the recorder streamed";

  // Nothing was lost, so the recording left the recorder: only the other file may be left.
  const json listed = tavio.call("plugin:quorvelle|get_pending_recordings", json::object(), 60s);
  ASSERT_TRUE(listed["ok"].is_array()) << listed;
  EXPECT_EQ(listed["ok"].size(), GetParam().meanwhile == Meanwhile::delete_other_files ? 0u : 1u)
      << listed;
  EXPECT_EQ(listed["ok"].dump().find("sess_"), std::string::npos) << listed;
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_EQ(exit.stderr_text.find("live audio lost"), std::string::npos);
  if (HasFailure()) std::cout << live_road_log(exit.stderr_text);
}

INSTANTIATE_TEST_SUITE_P(
    WhileTheDeviceManagerIsBusy, LiveAudioSession,
    ::testing::Values(Case{"nothing", Meanwhile::nothing}, Case{"scan", Meanwhile::scan},
                      Case{"slow_battery", Meanwhile::slow_battery},
                      Case{"status_bursts", Meanwhile::status_bursts},
                      Case{"delete_other_files", Meanwhile::delete_other_files}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Every core loaded for the whole session: alone (see tests/CMakeLists.txt).
INSTANTIATE_TEST_SUITE_P(UnderLoad, LiveAudioSession,
                         ::testing::Values(Case{"all_cores", Meanwhile::all_cores}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace live_audio_session
