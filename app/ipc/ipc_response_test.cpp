#include "app/ipc/ipc_response.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "app/ipc/audio_file.h"
#include "app/ipc/online_session_records.h"
#include "app/ipc/recorder_status.h"
#include "app/ipc/system_records.h"

namespace tavio::app {
namespace {

template <typename T>
std::string text(const IpcResponse<T>& response) {
  auto out = json_text(to_json(response));
  EXPECT_TRUE(out.has_value());
  return out.value_or("<not serialisable>");
}

TEST(Envelope, SuccessShapesAreExact) {
  struct Case {
    std::string got;
    std::string want;
  };
  const std::uint64_t above_2_53 = (std::uint64_t{1} << 53) + 1;
  OnlineSessionStatus idle;
  OnlineSessionStatus active{"s-1", "r-1", true, false, above_2_53, 3, "Http: timeout"};
  for (const auto& c : std::vector<Case>{
           {text(IpcResponse<>::success()), R"({"error":null,"result":{"data":null}})"},
           {text(IpcResponse<std::string>::success("Listening on \"Mic\" and Speakers")),
            R"({"error":null,"result":{"data":"Listening on \"Mic\" and Speakers"}})"},
           {text(IpcResponse<bool>::success(false)), R"({"error":null,"result":{"data":false}})"},
           {text(IpcResponse<std::uint64_t>::success(above_2_53)),
            R"({"error":null,"result":{"data":9007199254740993}})"},
           {text(IpcResponse<std::uint64_t>::success(std::numeric_limits<std::uint64_t>::max())),
            R"({"error":null,"result":{"data":18446744073709551615}})"},
           {text(IpcResponse<RecorderStatus>::success(RecorderStatus::paused)),
            R"({"error":null,"result":{"data":"Paused"}})"},
           {text(IpcResponse<CpuArchitectureResult>::success({"x86_64"})),
            R"({"error":null,"result":{"data":{"arch":"x86_64"}}})"},
           {text(IpcResponse<KeyboardLayoutResult>::success({"00000407"})),
            R"({"error":null,"result":{"data":{"layoutId":"00000407"}}})"},
           {text(IpcResponse<OnlineSessionStatus>::success(idle)),
            R"({"error":null,"result":{"data":{"sessionId":null,"recordingId":null,"isActive":false,)"
            R"("isStopping":false,"bytesUploaded":0,"chunksUploaded":0,"lastError":null}}})"},
           {text(IpcResponse<OnlineSessionStatus>::success(active)),
            R"({"error":null,"result":{"data":{"sessionId":"s-1","recordingId":"r-1","isActive":true,)"
            R"("isStopping":false,"bytesUploaded":9007199254740993,"chunksUploaded":3,)"
            R"("lastError":"Http: timeout"}}})"},
           {text(IpcResponse<std::optional<OnlineSessionSummary>>::success(OnlineSessionSummary{above_2_53, 2, 61000})),
            R"({"error":null,"result":{"data":{"totalBytes":9007199254740993,"totalChunks":2,"durationMs":61000}}})"},
           {text(IpcResponse<std::optional<OnlineSessionSummary>>::success(std::nullopt)),
            R"({"error":null,"result":{"data":null}})"},
           {text(IpcResponse<AudioFile>::success(AudioFile{"a.mp3", 3, 1700000000, {1, 2, 255}})),
            R"({"error":null,"result":{"data":{"name":"a.mp3","size":3,"modified":1700000000,"bytes":[1,2,255]}}})"},
           {text(IpcResponse<std::vector<AudioFile>>::success({AudioFile{}, AudioFile{"b", 1, 2, {7}}})),
            R"({"error":null,"result":{"data":[{"name":"","size":0,"modified":0,"bytes":[]},)"
            R"({"name":"b","size":1,"modified":2,"bytes":[7]}]}})"},
       }) {
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Envelope, FailuresLeaveOutAMissingCodeAndCarryTheCauseChain) {
  struct Case {
    const char* what;
    ChainedError error;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {"plain text, no code", ChainedError("Recording not started"),
            R"({"error":{"message":"Recording not started"},"result":null})"},
           {"quotes and a line break in the text", ChainedError("bad \"name\"\nnext"),
            R"({"error":{"message":"bad \"name\"\nnext"},"result":null})"},
           {"recorder error alone", ChainedError::record_error(5, "Audio stream error: gone"),
            R"({"error":{"message":"Audio stream error: gone","error_code":"AUDIO_STREAM_ERROR"},"result":null})"},
           {"one context over a recorder error",
            ChainedError::record_error(9, "WAV file operation error: disk full").context("Failed to stop"),
            R"({"error":{"message":"Failed to stop\n\nCaused by:\n    WAV file operation error: disk full",)"
            R"("error_code":"RECORDING_FILE_ERROR"},"result":null})"},
           {"two contexts over a recorder error",
            ChainedError::record_error(12, "The WAV writer became unavailable and could not be recovered")
                .context("stopping microphone")
                .context("Failed to stop recording"),
            R"({"error":{"message":"Failed to stop recording\n\nCaused by:\n    0: stopping microphone\n)"
            R"(    1: The WAV writer became unavailable and could not be recovered",)"
            R"("error_code":"RECORDING_WRITER_UNAVAILABLE"},"result":null})"},
           {"a cause of two lines, alone", ChainedError("outer").caused_by("line one\nline two"),
            R"({"error":{"message":"outer\n\nCaused by:\n    line one\n    line two"},"result":null})"},
           {"a cause of two lines among several",
            ChainedError("outer").caused_by("middle\nmore").caused_by("root"),
            R"({"error":{"message":"outer\n\nCaused by:\n    0: middle\n       more\n    1: root"},"result":null})"},
           {"deeper cause of a plain error keeps no code", ChainedError("io").caused_by("permission denied"),
            R"({"error":{"message":"io\n\nCaused by:\n    permission denied"},"result":null})"},
       }) {
    auto response = ipc_response_from_recorder_result(std::expected<std::string, ChainedError>(std::unexpected(c.error)));
    EXPECT_EQ(text(response), c.want) << c.what;
  }
}

TEST(Envelope, ElevenOrMoreCausesKeepTheNumbersRightAligned) {
  ChainedError error("top");
  for (int i = 0; i < 11; ++i) error = std::move(error).caused_by("c" + std::to_string(i));
  auto report = error.report();
  EXPECT_NE(report.find("\n    9: c9\n   10: c10"), std::string::npos) << report;
}

TEST(Envelope, RecorderCodeTableByVariant) {
  const std::vector<std::string> want = {
      "RECORDING_INTEGRITY_FAILED", "RECORDING_WRITE_ERROR",    "AUDIO_DEVICE_ERROR",
      "AUDIO_NO_INPUT_DEVICE",      "AUDIO_NO_OUTPUT_DEVICE",   "AUDIO_STREAM_ERROR",
      "AUDIO_CONFIG_ERROR",         "AUDIO_CONFIG_ERROR",       "AUDIO_STREAM_CREATE_FAILED",
      "RECORDING_FILE_ERROR",       "RECORDING_TASK_PANIC",     "RECORDING_WRITE_TIMEOUT",
      "RECORDING_WRITER_UNAVAILABLE", "RECORDING_TASK_ERROR",   "RECORDING_INTERNAL_ERROR",
      "RECORDING_INTERNAL_ERROR",   "AUDIO_STREAM_PLAY_FAILED", "AUDIO_STREAM_PAUSE_FAILED",
      "AUDIO_SCK_ERROR"};
  for (std::size_t i = 0; i < want.size(); ++i) {
    auto error = recorder_ipc_error(ChainedError::record_error(i, "x").context("ctx"));
    EXPECT_EQ(error.error_code, want[i]) << "variant " << i;
  }
  EXPECT_EQ(recorder_error_code(19), std::nullopt);
  EXPECT_EQ(recorder_ipc_error(ChainedError::record_error(19, "x")).error_code, std::nullopt);
}

TEST(Envelope, OnlineSessionFailuresQuoteTheirTextAndAlwaysHaveACode) {
  struct Case {
    OnlineSessionError error;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {OnlineSessionError::auth("expired"),
            R"js({"error":{"message":"Auth(\"expired\")","error_code":"ONLINE_SESSION_AUTH"},"result":null})js"},
           {OnlineSessionError::http("bad \"gateway\""),
            R"js({"error":{"message":"Http(\"bad \\\"gateway\\\"\")","error_code":"ONLINE_SESSION_HTTP"},"result":null})js"},
           {OnlineSessionError::not_configured("missing"),
            R"js({"error":{"message":"NotConfigured(\"missing\")","error_code":"ONLINE_SESSION_NOT_CONFIGURED"},"result":null})js"},
           {OnlineSessionError::device_error("a\\b\nc"),
            R"js({"error":{"message":"DeviceError(\"a\\\\b\\nc\")","error_code":"ONLINE_SESSION_DEVICE_ERROR"},"result":null})js"},
           {OnlineSessionError::internal(""),
            R"js({"error":{"message":"Internal(\"\")","error_code":"ONLINE_SESSION_INTERNAL"},"result":null})js"},
       }) {
    auto response = ipc_response_from_online_session_result(std::expected<void, OnlineSessionError>(std::unexpected(c.error)));
    EXPECT_EQ(text(response), c.want);
  }
  EXPECT_EQ(OnlineSessionError::not_configured("missing").display(), "NotConfigured: missing");
  EXPECT_EQ(text(ipc_response_from_online_session_result(std::expected<void, OnlineSessionError>())),
            R"({"error":null,"result":{"data":null}})");
}

TEST(Envelope, ATextThatIsNotUtf8CannotBeWritten) {
  auto written = json_text(to_json(IpcResponse<std::string>::success(std::string("\xff\xfe"))));
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().find("invalid UTF-8"), std::string::npos) << written.error();
}

}  // namespace
}  // namespace tavio::app
