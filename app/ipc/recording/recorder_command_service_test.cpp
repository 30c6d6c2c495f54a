/*
 * Calls the recording commands by name through the application's dispatcher and compares the whole
 * JSON reply with the expected envelope. Every test sets up a new application over scripted
 * captures, then makes its calls in sequence; the recorder's status carries over from one call to
 * the next, so the order of the calls is part of what is tested. The captures are shared with the
 * running application, so a test can script a failure before or after start-up. Log lines are
 * checked where the envelope does not show which devices or which path were used.
 */
#include "app/ipc/recording/recorder_command_service.h"

#include <gtest/gtest.h>

#include "app/ipc/recording/recorder_lock.h"
#include "app/ipc/recording/recording_app_for_test.h"
#include "testing/log_capture.h"

namespace tavio::app {
namespace {

using audio::RecordError;
using nlohmann::json;
using platform::audio::AudioError;

// The recording commands through the application's dispatcher, as a page calls them.
class RecordingCommands : public test::RecordingApp {
 protected:
  // "ok <json>" or "rejected <json>"; keys arrive sorted.
  std::string call(std::string cmd, json payload = json::object()) {
    auto reply = invoke(std::move(cmd), std::move(payload));
    return std::string(reply.ok ? "ok " : "rejected ") + shell::test::payload(reply).dump();
  }
  // The literal is parsed and dumped again, so its spacing and key order match what call()
  // produces and the strings can be compared directly.
  static std::string ok(std::string_view envelope) { return "ok " + json::parse(envelope).dump(); }
  // Both names default to the placeholder, which the simulated host resolves to "USB Mic" for
  // input and "Speakers" for output.
  static json start_params(bool v2, std::string input = "__SYSTEM_DEFAULT__",
                           std::string output = "__SYSTEM_DEFAULT__") {
    return json{
        {"params",
         {{"recording_devices", {{"input_device_name", input}, {"output_device_name", output}}},
          {"session_id", "s-1"},
          {"use_v2_recorder", v2}}}};
  }
  static json action(bool v2) { return json{{"params", {{"use_v2_recorder", v2}}}}; }
};

TEST_F(RecordingCommands, AConsultationStartPauseResumeAndTheirEnvelopes) {
  start_app();
  testing::LogCapture logs("debug");
  EXPECT_EQ(call("get_recording_state"), ok(R"({"error":null,"result":{"data":"Stopped"}})"));
  // A refused command still answers "ok": the refusal travels inside the envelope, with a null
  // result and, for these plain failures, no error_code key.
  EXPECT_EQ(call("pause_recording", action(true)),
            ok(R"({"error":{"message":"Recording not started"},"result":null})"));
  EXPECT_EQ(call("resume_recording", action(true)),
            ok(R"({"error":{"message":"Recording not started"},"result":null})"));

  // The answer names the output device first and the input second, although the parameters give
  // them the other way round.
  EXPECT_EQ(call("start_recording", start_params(true)),
            ok(R"({"error":null,"result":{"data":"Listening on Speakers and USB Mic"}})"));
  // The microphone capture must have been given the resolved name, not the placeholder the page
  // sent.
  EXPECT_EQ(captures->device_given("mic v2"), std::optional<std::optional<std::string>>("USB Mic"));
  EXPECT_EQ(call("get_recording_state"), ok(R"({"error":null,"result":{"data":"Recording"}})"));
  // The recorder is already running, so the other generation is refused as well. This refusal also
  // produces the "start_recording failed" line looked for below.
  EXPECT_EQ(call("start_recording", start_params(false)),
            ok(R"({"error":{"message":"Recording already started"},"result":null})"));
  EXPECT_EQ(call("resume_recording", action(true)),
            ok(R"({"error":{"message":"Recording not paused"},"result":null})"));
  EXPECT_EQ(call("pause_recording", action(true)), ok(R"({"error":null,"result":{"data":null}})"));
  EXPECT_EQ(call("get_recording_state"), ok(R"({"error":null,"result":{"data":"Paused"}})"));
  EXPECT_EQ(call("pause_recording", action(true)),
            ok(R"({"error":{"message":"Recording already paused"},"result":null})"));
  EXPECT_EQ(call("start_recording_without_clearing", start_params(false)),
            ok(R"({"error":{"message":"Recording already started"},"result":null})"));
  // An empty params object is accepted, and the missing flag reads as false, as the log line
  // checked below shows. The recording was started with true and still resumes.
  EXPECT_EQ(call("resume_recording", json{{"params", json::object()}}),
            ok(R"({"error":null,"result":{"data":null}})"));
  EXPECT_EQ(call("get_recording_state"), ok(R"({"error":null,"result":{"data":"Recording"}})"));

  const auto messages = logs.messages_for("app::ipc::recording");
  // Compares whole messages, so a changed word or an added suffix makes the check fail.
  auto has = [&](const std::string& text) {
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  };
  EXPECT_TRUE(
      has("start_recording called - devices: __SYSTEM_DEFAULT__ - __SYSTEM_DEFAULT__, "
          "use_v2_recorder: true"));
  EXPECT_TRUE(has("Resolved device names - input: Some(\"USB Mic\"), output: Some(\"Speakers\")"));
  EXPECT_TRUE(has("[Lock] start_recording - executing start operation..."));
  EXPECT_TRUE(
      has("[Telemetry] Recording started - session_id: s-1, input: Some(\"USB Mic\"), output: "
          "Some(\"Speakers\")"));
  EXPECT_TRUE(
      has("[Recording] start_recording failed - input: Some(\"USB Mic\"), output: "
          "Some(\"Speakers\"), error: Recording already started"));
  EXPECT_TRUE(has("[Lock] start_recording - lock released"));
  EXPECT_TRUE(has("[Lock] get_recording_state called"));
  EXPECT_TRUE(has("[Lock] get_recording_state - lock released"));
  EXPECT_TRUE(has("pause_recording called - use_v2_recorder: true"));
  EXPECT_TRUE(has("[Lock] pause_recording - lock released"));
  EXPECT_TRUE(has("resume_recording called - use_v2_recorder: false"));
  EXPECT_TRUE(has("[Lock] resume_recording - lock released"));
  // That line belongs to a successful start_recording_without_clearing. Here that call was
  // refused, and a plain resume must not write it either.
  EXPECT_FALSE(
      has("[Telemetry] Recording resumed - session_id: s-1, input: Some(\"USB Mic\"), output: "
          "Some(\"Speakers\")"));
  // Only the beginning of the line is matched, up to a first digit of 1, and the rest of the
  // duration is left open. The first match returns from the test, so a check added after this loop
  // would not run.
  for (const auto& m : messages) {
    if (m.starts_with("[Lock] start_recording - start operation completed (took 1")) return;
  }
  ADD_FAILURE() << "no start-duration line";
}

TEST_F(RecordingCommands, CaptureFailuresCarryTheirCodeAndPlainFailuresNone) {
  // Scripted before start_app, so the very first start meets a speaker stream that cannot be
  // built.
  captures->speaker_v2.start_error =
      RecordError::build_stream_error(AudioError::stream_device_gone());
  start_app();
  const auto failed = call("start_recording", start_params(true, "USB Mic", "Nowhere"));
  const auto message = RecordError::build_stream_error(AudioError::stream_device_gone()).message();
  // Unlike the refusals in the test above, a capture failure adds an error_code beside the
  // message.
  EXPECT_EQ(failed,
            ok(json{{"error", {{"message", message}, {"error_code", "AUDIO_STREAM_CREATE_FAILED"}}},
                    {"result", nullptr}}
                   .dump()));
  // A failed start must leave the recorder stopped, or the second start below would be refused as
  // already started.
  EXPECT_EQ(call("get_recording_state"), ok(R"({"error":null,"result":{"data":"Stopped"}})"));

  // The same recorder goes on with a new script: starting works now and pausing fails.
  captures->speaker_v2.start_error.reset();
  captures->speaker_v2.pause_answer =
      std::unexpected(RecordError::pause_stream_error(AudioError::stream_device_gone()));
  ASSERT_EQ(call("start_recording", start_params(true)),
            ok(R"({"error":null,"result":{"data":"Listening on Speakers and USB Mic"}})"));
  const auto pause_message =
      RecordError::pause_stream_error(AudioError::stream_device_gone()).message();
  // The flag is false, yet the answer is the failure scripted for the second-generation speaker:
  // the running recording decides which capture is paused, not the flag.
  EXPECT_EQ(
      call("pause_recording", action(false)),
      ok(json{{"error", {{"message", pause_message}, {"error_code", "AUDIO_STREAM_PAUSE_FAILED"}}},
              {"result", nullptr}}
             .dump()));
  // The failed pause leaves the status at Recording, not Paused.
  EXPECT_EQ(call("get_recording_state"), ok(R"({"error":null,"result":{"data":"Recording"}})"));
}

TEST_F(RecordingCommands, InspectionAndPermissionCommandsAnswerWhateverTheStatus) {
  start_app();
  const auto tmp = temp.path() / "Tavio_data" / "tmp";
  // Nothing has been recorded in this test, so the path is answered whether or not there is a
  // recording.
  EXPECT_EQ(call("inspect_audio_file"),
            ok(json{{"error", nullptr},
                    {"result", {{"data", (tmp / "microphone_recorded.wav").string()}}}}
                   .dump()));
  EXPECT_EQ(
      call("inspect_speaker_file"),
      ok(json{{"error", nullptr}, {"result", {{"data", (tmp / "speaker_recorded.wav").string()}}}}
             .dump()));
  EXPECT_EQ(call("initialize_screen_capture"), ok(R"({"error":null,"result":{"data":null}})"));
  EXPECT_EQ(call("screencapture_permission_granted"),
            ok(R"({"error":null,"result":{"data":true}})"));
  EXPECT_EQ(call("screencapture_permission_granted_v2"),
            ok(R"({"error":null,"result":{"data":true}})"));
  // Unreadable arguments never reach the recorder.
  EXPECT_EQ(call("pause_recording", json{{"params", nullptr}}).rfind("rejected ", 0), 0u);
  EXPECT_EQ(call("get_recording_state"), ok(R"({"error":null,"result":{"data":"Stopped"}})"));
}

TEST_F(RecordingCommands, StartingWithoutClearingRestartsFirstGenerationCaptures) {
  // The captures report their own device names, and the speaker's differs from the host's
  // "Speakers" so that the two sources can be told apart below.
  captures->speaker_v1.device_name = "Speakers (loopback)";
  captures->mic_v1.device_name = "USB Mic";
  start_app();
  testing::LogCapture logs("debug");
  // The parameters ask for the second generation, but the first-generation captures start. The
  // answer carries the name the capture reports, "Speakers (loopback)", while the log line below
  // has the resolved "Speakers".
  EXPECT_EQ(
      call("start_recording_without_clearing", start_params(true)),
      ok(R"({"error":null,"result":{"data":"Listening on Speakers (loopback) and USB Mic"}})"));
  // The full list is compared: speaker before microphone, and no call to a second-generation
  // capture.
  EXPECT_EQ(captures->calls(), (std::vector<std::string>{"speaker v1 start", "mic v1 start"}));
  EXPECT_TRUE(
      logs.contains("[Telemetry] Recording resumed - session_id: s-1, input: Some(\"USB Mic\"), "
                    "output: Some(\"Speakers\")"));
  EXPECT_TRUE(logs.contains("[Lock] start_recording_without_clearing - lock released"));
}

}  // namespace
}  // namespace tavio::app
