// The closing recording commands through the application's dispatcher, as a page calls them:
// their envelopes and log lines.

#include "app/ipc/recording/closing_commands.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "app/audio/mixing/mixing_fixture_for_test.h"
#include "app/ipc/recording/recording_app_for_test.h"
#include "testing/log_capture.h"

namespace tavio::app {
namespace {

using audio::RecordError;
using nlohmann::json;
namespace fs = std::filesystem;

class ClosingCommands : public test::RecordingApp {
 protected:
  void start_app() {
    auto mixing = std::make_shared<audio::FfmpegMixing>();
    mixing->runner.executable = "ffmpeg";
    RecordingApp::start_app(
        std::make_shared<audio::RecordingBackups>(mixing, [this] { return data(); }));
  }

  // The envelope as the page receives it; keys arrive sorted.
  json call(std::string cmd, json payload = json::object()) {
    auto reply = invoke(std::move(cmd), std::move(payload));
    EXPECT_TRUE(reply.ok) << cmd;
    return shell::test::payload(reply);
  }
  static json start_params(bool v2) {
    return json{
        {"params",
         {{"recording_devices",
           {{"input_device_name", "__SYSTEM_DEFAULT__"}, {"output_device_name", "Speakers"}}},
          {"session_id", "s-1"},
          {"use_v2_recorder", v2}}}};
  }
  static json action(bool v2) { return json{{"params", {{"use_v2_recorder", v2}}}}; }
  static json ok(json data) {
    return json{{"error", nullptr}, {"result", {{"data", std::move(data)}}}};
  }
  static json failed(std::string message, std::optional<std::string> code = std::nullopt) {
    json error{{"message", std::move(message)}};
    if (code) error["error_code"] = *code;
    return json{{"error", error}, {"result", nullptr}};
  }
};

TEST_F(ClosingCommands, StopsAnswerTheirOwnEnvelopesAndASecondStopIsRefused) {
  start_app();
  const json no_names = ok({{"input_device_name", ""}, {"output_device_name", ""}});
  EXPECT_EQ(call("get_recording_device_names"), no_names) << "before any session";
  ASSERT_EQ(call("start_recording", start_params(true)), ok("Listening on Speakers and USB Mic"));
  const json names = ok({{"input_device_name", "USB Mic"}, {"output_device_name", "Speakers"}});
  EXPECT_EQ(call("get_recording_device_names"), names);
  EXPECT_EQ(keep_awake->active(), 1);
  testing::LogCapture logs("debug");

  EXPECT_EQ(call("stop_recording", action(true)), ok(""));
  EXPECT_EQ(keep_awake->active(), 0);
  EXPECT_EQ(call("get_recording_state"), ok("Stopped"));
  EXPECT_EQ(call("get_recording_device_names"), names) << "the last session's devices";
  EXPECT_EQ(call("stop_recording", action(true)), failed("Recording not started"));
  EXPECT_EQ(call("stop_recording_without_backup_file", action(true)),
            failed("Recording not started"));

  ASSERT_EQ(call("start_recording", start_params(true)), ok("Listening on Speakers and USB Mic"));
  // Without the flag the call names the first generation; the running captures stop all the same.
  EXPECT_EQ(call("stop_recording_without_backup_file", json{{"params", json::object()}}),
            ok(nullptr));
  EXPECT_EQ(keep_awake->active(), 0) << "this stop ends the hold too";
  EXPECT_EQ(call("get_recording_state"), ok("Stopped"));

  for (const auto* line : {"stop_recording called - use_v2_recorder: true",
                           "[Lock] stop_recording - attempting to acquire lock...",
                           "[Recording] stop_recording failed: Recording not started",
                           "stop_recording_without_backup_file called - use_v2_recorder: false",
                           "[Lock] get_recording_device_names called",
                           "[Lock] get_recording_device_names - lock released"}) {
    EXPECT_TRUE(logs.contains(line)) << line;
  }
  EXPECT_TRUE(logs.contains("[Timing] stop_recording - lock_wait: "));
  EXPECT_TRUE(logs.contains("[Timing] stop_recording_without_backup_file - lock_wait: "));
  EXPECT_FALSE(logs.contains("stop_recording_without_backup_file failed"));
  // Each stop ends both captures at one moment, so within a stop either may arrive first.
  auto calls = captures->calls();
  std::erase_if(calls, [](const std::string& c) { return !c.ends_with(" stop"); });
  ASSERT_EQ(calls.size(), 4u);
  for (auto stop = calls.begin(); stop != calls.end(); stop += 2) std::sort(stop, stop + 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"mic v2 stop", "speaker v2 stop", "mic v2 stop",
                                             "speaker v2 stop"}));
}

TEST_F(ClosingCommands, AFailedCaptureStopCarriesItsCode) {
  captures->speaker_v2.stop_error = RecordError::task_panic("boom");
  start_app();
  ASSERT_EQ(call("start_recording", start_params(true)), ok("Listening on Speakers and USB Mic"));
  EXPECT_EQ(call("stop_recording", action(true)),
            failed(RecordError::task_panic("boom").message(), "RECORDING_TASK_PANIC"));
  EXPECT_EQ(call("get_recording_state"), ok("Stopped"));
  EXPECT_EQ(keep_awake->active(), 0);
}

TEST_F(ClosingCommands, CleanupEmptiesTheFilesWhenStoppedAndSaysWhenItDidNot) {
  start_app();
  ASSERT_EQ(call("start_recording", start_params(true)), ok("Listening on Speakers and USB Mic"));
  const auto tmp = data() / "tmp";
  temp.write_file("Tavio_data/tmp/microphone_recorded.wav", "mic audio");
  temp.write_file("Tavio_data/tmp/speaker_recorded.wav", "speaker audio");
  testing::LogCapture logs("debug");
  EXPECT_EQ(call("cleanup_recordings"), failed("Recording already started"));
  EXPECT_EQ(testing::read_file(tmp / "microphone_recorded.wav"), "mic audio");
  EXPECT_EQ(testing::read_file(tmp / "speaker_recorded.wav"), "speaker audio");
  EXPECT_TRUE(logs.contains("[Recording] cleanup_recordings failed: Recording already started"));

  ASSERT_EQ(call("stop_recording", action(true)), ok(""));
  EXPECT_EQ(call("cleanup_recordings"), ok(nullptr));
  EXPECT_EQ(fs::file_size(tmp / "microphone_recorded.wav"), 0u);
  EXPECT_EQ(fs::file_size(tmp / "speaker_recorded.wav"), 0u);
  EXPECT_TRUE(logs.contains("[Lock] cleanup_recordings called"));
  EXPECT_TRUE(logs.contains("[Lock] cleanup_recordings - lock released"));
}

TEST_F(ClosingCommands, BackupAnswersThePathOrWhyThereIsNone) {
  start_app();
  ASSERT_EQ(call("start_recording", start_params(true)), ok("Listening on Speakers and USB Mic"));
  ASSERT_EQ(call("stop_recording", action(true)), ok(""));
  testing::LogCapture logs("debug");
  // The scripted captures wrote nothing: FFmpeg has no audio to read.
  const auto empty = call("get_recording_backup_file", action(true));
  EXPECT_TRUE(empty["result"].is_null());
  EXPECT_FALSE(empty["error"].contains("error_code"));
  EXPECT_TRUE(empty["error"]["message"].get<std::string>().starts_with("FFmpeg exited with code"))
      << empty.dump();

  const audio::AudioSpec spec{2, 48000};
  for (const auto* name : {"microphone_recorded.wav", "speaker_recorded.wav"}) {
    audio::test::append_bytes(data() / "tmp" / name, audio::test::working_wav_header(spec) +
                                                         audio::test::tone_frames(spec, 48000));
  }
  for (bool v2 : {true, false}) {
    SCOPED_TRACE(v2 ? "second generation" : "first generation");
    const auto made = call("get_recording_backup_file", action(v2));
    ASSERT_TRUE(made["error"].is_null()) << made.dump();
    const fs::path path = made["result"]["data"].get<std::string>();
    EXPECT_EQ(path.parent_path(), data() / "audio" / "s-1");
    EXPECT_GT(audio::test::decode(path).frames, 0);
  }
  EXPECT_TRUE(logs.contains("get_recording_backup_file called - use_v2_recorder: true"));
  EXPECT_TRUE(logs.contains("[Timing] get_recording_backup_file (v2) - lock_wait: "));
  EXPECT_TRUE(logs.contains("[Timing] get_recording_backup_file (v2) - ffmpeg: "));
  EXPECT_TRUE(logs.contains("[Timing] get_recording_backup_file (v1) - lock_wait: "));
}

}  // namespace
}  // namespace tavio::app
