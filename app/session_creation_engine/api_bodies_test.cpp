// The engine's JSON bodies: the note request, and the strict decoders of every answer it reads
// (object and array forms, unknown keys, nulls, wrong types, duplicates, trailing text).

#include "app/session_creation_engine/api_bodies.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavio::app::engine {
namespace {

TEST(NoteTriggerBodyTest, MembersInOrderWithFallbacks) {
  // Comparing the dumped text fixes the order of the members as well as their values. Without a
  // template the member disappears, while style and brain show their fallbacks.
  EXPECT_EQ(note_trigger_body({}).dump(),
            R"({"generation_method":"TEMPLATE","transcribe_mode":"TRANSCRIBE","addition":"",)"
            R"("voice_style":"GOLDILOCKS","brain":"LEFT","platform":"Desktop","ignore_backup":false})");
  // The values are given by position, so they follow the order of the struct: template, voice
  // style, brain. Swapping two of those members would still compile.
  EXPECT_EQ(note_trigger_body({"t1", "BRIEF", "RIGHT"}).dump(),
            R"({"generation_method":"TEMPLATE","template_id":"t1","transcribe_mode":"TRANSCRIBE",)"
            R"("addition":"","voice_style":"BRIEF","brain":"RIGHT","platform":"Desktop",)"
            R"("ignore_backup":false})");
}

TEST(ApiBodiesTest, PatchCombinations) {
  struct Case {
    SessionPatch patch;
    const char* body;
  };
  // Designated initializers must follow the order in which SessionPatch declares its members. The
  // first case shows that an empty patch is "{}", not null.
  const std::vector<Case> cases = {
      {{}, "{}"},
      {{.transcribe = true}, R"({"transcribe_mode":"TRANSCRIBE"})"},
      {{.created_time_local = "2025-01-15T08:30:00"}, R"({"created_time_local":"2025-01-15T08:30:00"})"},
      {{.created_time_local = "2025-01-15T08:30:00", .duration = 31},
       R"({"created_time_local":"2025-01-15T08:30:00","duration":31})"},
      {{.duration = 3600}, R"({"duration":3600})"},
  };
  for (const auto& c : cases) EXPECT_EQ(session_patch_body(c.patch).dump(), c.body);
}

TEST(ApiBodiesTest, SessionAndSegmentAnswers) {
  // The array form with one element stands for the object with its single field.
  EXPECT_EQ(decode_session_create_response(R"(["s9"])"), "s9");
  // White space around the value and the unknown "created" key are both accepted.
  EXPECT_EQ(decode_session_create_response(" {\"session_id\":\"s1\",\"created\":\"x\"}\n"), "s1");
  // In turn: one element too many, null for a required field, a bare string where a record is
  // expected, and a number where the id should be.
  for (const char* bad : {R"(["a","b"])", R"({"session_id":null})", "\"s1\"", R"([1])"}) {
    EXPECT_FALSE(decode_session_create_response(bad).has_value()) << bad;
  }
  // A number is valid JSON, so the failure comes from the shape, and its text has to name the
  // expected struct.
  auto not_struct = decode_session_create_response("5");
  ASSERT_FALSE(not_struct);
  EXPECT_NE(not_struct.error().find("struct SessionCreateResponse"), std::string::npos);

  EXPECT_EQ(decode_start_segment_transcription_response(R"({"recording_id":"r1","extra":[1,2]})"),
            "r1");
  EXPECT_EQ(decode_start_segment_transcription_response(R"(["r1"])"), "r1");
  // In turn: the field is missing, it is null, text follows the value, the array is too short, and
  // the key appears twice.
  for (const char* bad : {"{}", R"({"recording_id":null})", R"({"recording_id":"r1"}x)", "[]",
                          R"({"recording_id":"a","recording_id":"b"})"}) {
    EXPECT_FALSE(decode_start_segment_transcription_response(bad).has_value()) << bad;
  }
  auto short_array = decode_start_segment_transcription_response("[]");
  EXPECT_NE(short_array.error().find("struct StartSegmentTranscriptionResponse with 1 element"),
            std::string::npos);
}

TEST(ApiBodiesTest, HardwareTranscriptionAnswers) {
  // Leaving out "message" gives an empty string, and an empty recording id is accepted as a value.
  auto empty_message = decode_hardware_audio_transcription_response(
      R"({"is_success":false,"recording_id":""})");
  ASSERT_TRUE(empty_message);
  EXPECT_EQ(empty_message->message, "");
  // Two elements are enough, because the third field has a default.
  auto array = decode_hardware_audio_transcription_response(R"([true,"r2"])");
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->is_success);
  EXPECT_EQ(array->recording_id, "r2");
  auto array3 = decode_hardware_audio_transcription_response(R"([false,"r2","why"])");
  ASSERT_TRUE(array3);
  EXPECT_EQ(array3->message, "why");
  // Null is refused for "message" in both forms, although the field may be left out. The others
  // are an array that lacks a required element, one with a fourth element, and null for the flag.
  for (const char* bad : {R"({"is_success":true,"recording_id":"r2","message":null})",
                          R"([true])", R"([true,"r",null])", R"([true,"r","m",1])",
                          R"({"is_success":null,"recording_id":"r"})"}) {
    EXPECT_FALSE(decode_hardware_audio_transcription_response(bad).has_value()) << bad;
  }
  auto wrong_length = decode_hardware_audio_transcription_response("[true]");
  EXPECT_NE(wrong_length.error().find("struct HardwareAudioTranscriptionResponse with 3 elements"),
            std::string::npos);
}

TEST(ApiBodiesTest, UserAndTemplateAnswers) {
  // No settings at all, null settings and only unknown keys must all look the same to the caller.
  for (const char* none : {"{}", R"({"session_settings":null})", R"({"other":[{}]})"}) {
    auto user = decode_user_response(none);
    ASSERT_TRUE(user) << none;
    EXPECT_FALSE(user->session_settings) << none;
  }
  auto user = decode_user_response(
      R"({"session_settings":{"default_template_id":"t1","brain":null,"x":1}})");
  ASSERT_TRUE(user);
  ASSERT_TRUE(user->session_settings);
  EXPECT_EQ(user->session_settings->default_template_id, "t1");
  EXPECT_FALSE(user->session_settings->default_voice_style);
  EXPECT_FALSE(user->session_settings->brain);
  // In turn: a wrong type inside the nested record, a duplicate key there, a string in place of
  // that record, an array whose first element is no record, and a null body.
  for (const char* bad : {R"({"session_settings":{"default_template_id":5}})",
                          R"({"session_settings":{"brain":"a","brain":"b"}})",
                          R"({"session_settings":"x"})", "[1]", "null"}) {
    EXPECT_FALSE(decode_user_response(bad).has_value()) << bad;
  }
  auto refused = decode_user_response("null");
  EXPECT_NE(refused.error().find("struct UserResponse"), std::string::npos);

  // The ids and names come through unchanged and in the order of the answer, so names that differ
  // only in case stay two entries. An unknown key may even be null.
  auto templates = decode_templates_response(
      R"({"templates":[{"id":"a","name":"soap"},{"id":"b","name":"SOAP","x":null}]})");
  ASSERT_TRUE(templates);
  ASSERT_EQ(templates->templates.size(), 2u);
  EXPECT_EQ(templates->templates[1].id, "b");
  auto none = decode_templates_response(R"({"other":1})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->templates.empty());
  // One bad entry fails the whole list. Null and an object are refused, although leaving
  // "templates" out is fine.
  for (const char* bad : {R"({"templates":[{"id":"a"}]})", R"({"templates":null})",
                          R"({"templates":{}})", R"({"templates":[{"id":1,"name":"SOAP"}]})"}) {
    EXPECT_FALSE(decode_templates_response(bad).has_value()) << bad;
  }
  // The error names the field that is missing inside the element, not just the outer struct.
  EXPECT_NE(decode_templates_response(R"({"templates":[{"id":"a"}]})").error().find("`name`"),
            std::string::npos);
}

}  // namespace
}  // namespace tavio::app::engine
