// The recorder's live audio through an online session of the real program on the system's
// Bluetooth road: the recorder is the emulator behind the fake BlueZ of this test process,
// streaming a known MP3 in 180-byte frames every 20 ms, and a 10 s scan holds the device manager
// in the middle of the session. The uploaded chunks and backup are aligned frame by frame
// against the recorder's audio. The keychain is a Secret Service of the test's own on its private
// bus.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "runtime/runtime.h"
#include "testing/bluez/recorder_on_bluez.h"
#include "testing/cloud/fake_cloud_api.h"
#include "testing/headless_driver.h"
#include "testing/online_session_program.h"
#include "testing/recorder/recorder_description.h"
#include "testing/temp_dir.h"
#include "tests/live_audio_alignment_for_test.h"

namespace live_audio_bluez {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::FakeCloudApi;
using tavio::testing::HeadlessDriver;
using tavio::testing::ScriptedResponse;
using tavio::testing::online_session::start_params;
namespace bluez = tavio::testing::bluez;
namespace recorder = tavio::testing::recorder;
namespace live = tavio::testing::live_audio;

constexpr const char* kRecorderId = "C0:FF:EE:00:00:87";
constexpr const char* kCode = "LIVEBLUEZCODE087";
const std::string kSegment = "/restful-segment-transcription/r-1";

json with_args(json args) { return json{{"args", std::move(args)}}; }

TEST(LiveAudioOnBluez, AScanInTheMiddleOfTheSessionLosesNoFrame) {
  ASSERT_FALSE(live::live_frames().frames.empty()) << "ffmpeg made no live audio";
  tavio::testing::TempDir dir{"live-bluez"};
  const auto file =
      dir.write_file("recorder.json", json{{"id", kRecorderId},
                                           {"name", "Quorvelle-0087"},
                                           {"binding_code", kCode},
                                           {"live_audio_seconds", live::kLiveSeconds},
                                           {"frame_bytes", live::kFrameBytes},
                                           {"live_frame_interval_ms", live::kFrameIntervalMs},
                                           {"live_recordings", "sessions"}}
                                          .dump());
  auto loaded = recorder::load_recorder_description(file);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  tavio::runtime::Runtime rt{tavio::runtime::Runtime::Options{.worker_threads = 1}};
  auto on_bluez = bluez::RecorderOnBluez::start(rt, *loaded);
  if (!on_bluez && on_bluez.error().skip) GTEST_SKIP() << on_bluez.error().why;
  ASSERT_TRUE(on_bluez.has_value()) << on_bluez.error().why;

  FakeCloudApi api;
  api.route("POST", FakeCloudApi::session_path("v2", "s-1", kSegment + ":transcribe"),
            {ScriptedResponse::json("{}")});
  api.route("POST", FakeCloudApi::session_path("v2", "s-1", kSegment + ":finish"),
            {ScriptedResponse::json("{}")});
  api.route("POST", FakeCloudApi::session_path("v2", "s-1", "/backup-audios/"),
            {ScriptedResponse::json("{}", 201)});
  HeadlessDriver tavio(on_bluez->program_options({{"TAVIO_API_CA_FILE", api.ca_file().string()}}));
  const json scan = tavio.call("plugin:quorvelle|start_scan", with_args({{"timeoutSec", 2}}), 30s);
  ASSERT_TRUE(scan.contains("ok")) << scan << tavio.stderr_text();
  const json connected =
      tavio.call("plugin:quorvelle|connect",
                 with_args({{"deviceId", kRecorderId}, {"bindingCode", kCode}}), 60s);
  ASSERT_TRUE(connected.contains("ok")) << connected << tavio.stderr_text();

  const json started =
      tavio.call("quorvelle_session_start", start_params(api, "s-1", "tok", "r-1"), 60s);
  ASSERT_EQ(started["ok"], (json{{"error", nullptr}, {"result", {{"data", nullptr}}}}))
      << started << tavio.stderr_text();
  std::this_thread::sleep_for(2s);
  const json long_scan =
      tavio.call("plugin:quorvelle|start_scan", with_args({{"timeoutSec", 10}}), 30s);
  EXPECT_TRUE(long_scan.contains("ok")) << long_scan;
  std::this_thread::sleep_for(2s);
  const json stopped = tavio.call("quorvelle_session_stop", {{"userId", "user-1"}}, 120s);
  ASSERT_TRUE(stopped.contains("ok")) << stopped;

  std::string chunks;
  const auto uploads =
      api.requests_to("POST", FakeCloudApi::session_path("v2", "s-1", kSegment + ":transcribe"));
  for (const auto& upload : uploads) chunks += upload.part("file")->content;
  const auto backups =
      api.requests_to("POST", FakeCloudApi::session_path("v2", "s-1", "/backup-audios/"));
  ASSERT_EQ(backups.size(), 1u);
  const live::Alignment in_chunks = live::align(chunks);
  std::cout << "[ bluez scan ] chunks: " << live::describe(in_chunks) << "\n";
  EXPECT_EQ(in_chunks.first, 0u);
  EXPECT_EQ(in_chunks.lost, 0u) << live::describe(in_chunks);
  EXPECT_EQ(in_chunks.foreign, 0u) << live::describe(in_chunks);
  // About 14 s of streaming: far more than the few seconds a scan used to leave.
  EXPECT_GT(in_chunks.frames, 500u);
  EXPECT_EQ(backups[0].part("file")->content, chunks);
  // Nothing lost: the recording left the recorder.
  const auto kept = on_bluez->emulator->state();
  EXPECT_TRUE(kept.sessions.empty() && kept.files.empty());
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

}  // namespace
}  // namespace live_audio_bluez
