// The outcome's and the payloads' JSON and debug forms.

#include "app/dictation/dictation_result.h"

#include <gtest/gtest.h>

namespace tavio::app::dictation {
namespace {

TEST(DictationResult, JsonAndDebugForms) {
  struct Case {
    DictationResult result;
    std::string json;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {{DictationResult::Success{"Grüße \"a\"\\\n\x01", 1500}},
       R"({"type":"success","text":"Grüße \"a\"\\\n\u0001","durationMs":1500})",
       R"(Success { text: "Grüße \"a\"\\\n\u{1}", duration_ms: 1500 })"},
      {{DictationResult::InsertionFailed{"t", 0, "no window"}},
       R"({"type":"insertionFailed","text":"t","durationMs":0,"reason":"no window"})",
       R"(InsertionFailed { text: "t", duration_ms: 0, reason: "no window" })"},
      {{DictationResult::NoAudio{}}, R"({"type":"noAudio"})", "NoAudio"},
      {{DictationResult::EmptyTranscription{}},
       R"({"type":"emptyTranscription"})",
       "EmptyTranscription"},
      {DictationResult::error("Transcription not configured", "DICTATION_NOT_CONFIGURED"),
       R"({"type":"error","reason":"Transcription not configured","errorCode":"DICTATION_NOT_CONFIGURED"})",
       R"(Error { reason: "Transcription not configured", error_code: Some("DICTATION_NOT_CONFIGURED") })"},
      {DictationResult::error("boom", std::nullopt), R"({"type":"error","reason":"boom"})",
       R"(Error { reason: "boom", error_code: None })"},
      // A reply body reaches the UI whole and the log summarised.
      {DictationResult::error("Server returned 400 Bad Request: {\"error\":\"invalid_audio\"}",
                              "DICTATION_TRANSCRIPTION_SERVER",
                              "Server returned 400 Bad Request: <25 bytes: error=invalid_audio>"),
       R"({"type":"error","reason":"Server returned 400 Bad Request: {\"error\":\"invalid_audio\"}","errorCode":"DICTATION_TRANSCRIPTION_SERVER"})",
       R"(Error { reason: "Server returned 400 Bad Request: <25 bytes: error=invalid_audio>", error_code: Some("DICTATION_TRANSCRIPTION_SERVER") })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result.serialize().dump(), c.json);
    EXPECT_EQ(c.result.debug_text(), c.debug);
  }
}

TEST(DictationPayloads, AbsentFieldsAreLeftOut) {
  EXPECT_EQ(DictationProcessingPayload{}.serialize().dump(), "{}");
  EXPECT_EQ((DictationProcessingPayload{"d", "r"}.serialize().dump()),
            R"({"dictationId":"d","dictationRecordingId":"r"})");
  EXPECT_EQ(
      (DictationStartPayload{false,
                             "Dictation pipeline busy - previous dictation still "
                             "processing",
                             std::nullopt, std::nullopt}
           .serialize()
           .dump()),
      R"({"recordingStarted":false,"error":"Dictation pipeline busy - previous dictation still processing"})");
  EXPECT_EQ((DictationStartPayload{true, std::nullopt, "d", "r"}.serialize().dump()),
            R"({"recordingStarted":true,"dictationId":"d","dictationRecordingId":"r"})");
  EXPECT_EQ((DictationResultPayload{{DictationResult::NoAudio{}}, std::nullopt, std::nullopt}
                 .serialize()
                 .dump()),
            R"({"result":{"type":"noAudio"}})");
  EXPECT_EQ(
      (DictationResultPayload{{DictationResult::Success{"x", 0}}, "d", "r"}.serialize().dump()),
      R"({"result":{"type":"success","text":"x","durationMs":0},"dictationId":"d","dictationRecordingId":"r"})");
}

}  // namespace
}  // namespace tavio::app::dictation
