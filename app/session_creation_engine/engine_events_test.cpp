// Event payloads: key order, nulls, the left-out "errorCode"; and the request bodies.

#include "app/session_creation_engine/engine_events.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/session_creation_engine/api_bodies.h"

namespace tavio::app::engine {
namespace {

TEST(EngineEventsTest, PayloadsKeepTheirKeyOrder) {
  struct Case {
    nlohmann::ordered_json payload;
    const char* text;
  };
  const Case cases[] = {
      {to_json(ProcessingEvent{"t1", "creating_session", 0, 1}),
       R"({"taskId":"t1","step":"creating_session","processedTasks":0,"receivedTasks":1})"},
      {to_json(SessionCreatedEvent{"t1", "s1", std::nullopt}),
       R"({"taskId":"t1","sessionId":"s1","recordingTimestamp":null})"},
      {to_json(SessionCreatedEvent{"t1", "s1", "2026-01-02T03:04:05"}),
       R"({"taskId":"t1","sessionId":"s1","recordingTimestamp":"2026-01-02T03:04:05"})"},
      {to_json(UploadCompleteEvent{"t1", "s1", 1, 1}),
       R"({"taskId":"t1","sessionId":"s1","processedTasks":1,"receivedTasks":1})"},
      {to_json(TaskFailedEvent{"t1", std::nullopt, "create_session", "Server error (500): x",
                               std::nullopt, false}),
       R"({"taskId":"t1","sessionId":null,"step":"create_session","error":"Server error (500): x","willRetry":false})"},
      {to_json(TaskFailedEvent{"t1", "s1", "chunked_finish", "e", "CHUNKED_FINISH_FAILED", true}),
       R"({"taskId":"t1","sessionId":"s1","step":"chunked_finish","error":"e","errorCode":"CHUNKED_FINISH_FAILED","willRetry":true})"},
      {to_json(NoteTriggeredEvent{"t1", "s1"}), R"({"taskId":"t1","sessionId":"s1"})"},
      {to_json(NoteFailedEvent{"t1", "s1", "No template available"}),
       R"({"taskId":"t1","sessionId":"s1","error":"No template available"})"},
      {to_json(TokenNeededEvent{"expired"}), R"({"reason":"expired"})"},
      {to_json(AllCompleteEvent{4294967295U, 4294967295U, 0}),
       R"({"totalProcessed":4294967295,"succeeded":4294967295,"failed":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.payload.dump(), c.text);
}

TEST(EngineEventsTest, AFailingSinkNeverStopsTheEmitter) {
  int calls = 0;
  EngineEvents events([&](std::string_view, const nlohmann::ordered_json&) {
    ++calls;
    throw std::runtime_error("window gone");
  });
  events.token_needed(TokenNeededEvent{"expired"});
  events.all_complete(AllCompleteEvent{});
  EXPECT_EQ(calls, 2);
  EngineEvents nowhere;
  nowhere.processing(ProcessingEvent{});
}

TEST(ApiBodiesTest, RequestBodies) {
  EXPECT_EQ(session_create_body(std::nullopt).dump(), "{}");
  EXPECT_EQ(session_create_body("Europe/Berlin").dump(), R"({"timezone":"Europe/Berlin"})");
  EXPECT_EQ(session_patch_body({}).dump(), "{}");
  EXPECT_EQ(session_patch_body({.duration = 3600}).dump(), R"({"duration":3600})");
  EXPECT_EQ(session_patch_body({.transcribe = true}).dump(), R"({"transcribe_mode":"TRANSCRIBE"})");
  EXPECT_EQ(
      session_patch_body({.created_time_local = "2026-01-02T03:04:05", .transcribe = true}).dump(),
      R"({"created_time_local":"2026-01-02T03:04:05","transcribe_mode":"TRANSCRIBE"})");
}

TEST(ApiBodiesTest, AnswerDecoding) {
  EXPECT_EQ(decode_session_create_response(R"({"session_id":"s1","extra":[1]})"), "s1");
  for (const char* bad : {R"({"session_id":5})", R"({})", "[]", "not json",
                          R"({"session_id":"a"} x)", R"({"session_id":"a","session_id":"b"})"}) {
    EXPECT_FALSE(decode_session_create_response(bad).has_value()) << bad;
  }
  auto ok = decode_hardware_audio_transcription_response(
      R"({"is_success":false,"recording_id":"r","message":"m"})");
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->is_success);
  EXPECT_EQ(ok->recording_id, "r");
  EXPECT_EQ(ok->message, "m");
  EXPECT_FALSE(
      decode_hardware_audio_transcription_response(R"({"is_success":"yes","recording_id":"r"})"));
  EXPECT_FALSE(decode_hardware_audio_transcription_response(R"({"is_success":true})"));
}

}  // namespace
}  // namespace tavio::app::engine
