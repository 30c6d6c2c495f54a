// Reading the service's result strictly, writing the final chunk's context, the missing-fields
// test and the error table.

#include "app/audio/transcription/transcription_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/audio/transcription/transcription_error.h"

namespace tavio::app::transcription {
namespace {

TEST(ParseTranscriptionResult, AcceptedBodies) {
  auto hello = parse_transcription_result(R"({"text":"hello"})");
  ASSERT_TRUE(hello) << hello.error();
  EXPECT_EQ(hello->text, "hello");
  EXPECT_FALSE(hello->processed || hello->model || hello->confidence || hello->diarised_transcript);

  auto empty = parse_transcription_result(" {}\r\n");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");

  auto full = parse_transcription_result(
      R"({"TEXT":"x","text":"a","extra":{"deep":[1,2,3]},"confidence":1,"processed":null,)"
      R"("model":"m1","diarised_transcript":[{"speaker":1}]})"
      "\n");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->text, "a");
  EXPECT_EQ(full->confidence, 1.0);
  EXPECT_FALSE(full->processed);
  EXPECT_EQ(full->model, "m1");
  EXPECT_EQ(full->diarised_transcript, nlohmann::json::parse(R"([{"speaker":1}])"));

  auto upper = parse_transcription_result(R"({"TEXT":"a"})");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->text, "");  // keys are case-sensitive

  auto negative = parse_transcription_result(R"({"confidence":-3})");
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->confidence, -3.0);

  auto array = parse_transcription_result(R"(["t", null, "m"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->text, "t");
  EXPECT_EQ(array->model, "m");
  EXPECT_FALSE(array->confidence);
}

TEST(ParseTranscriptionResult, RefusedBodiesNameTheProblemAndWhere) {
  struct Case {
    std::string body;
    std::string starts_with;
  };
  const std::vector<Case> cases = {
      {R"({"text":null})", "invalid type: null, expected a string at line 1 column 9"},
      {"{\"text\":\"a\",\n\"text\":\"b\"}", "duplicate field `text` at line 2"},
      {R"({"text":"a"}x)", "syntax error"},
      {R"({"confidence":"high"})",
       "invalid type: string \"high\", expected f64 at line 1 column 15"},
      {R"("hello")",
       "invalid type: string \"hello\", expected struct DictationTranscriptionResult"},
      {"null", "invalid type: null, expected struct DictationTranscriptionResult"},
      {R"(["a",null,null,null,null,1])", "invalid length 6, expected fewer elements in array"},
      {"", "syntax error"},
      {std::string(200, '[') + std::string(200, ']'), "nesting deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_transcription_result(c.body);
    ASSERT_FALSE(parsed) << c.body;
    EXPECT_TRUE(parsed.error().starts_with(c.starts_with)) << c.body << " -> " << parsed.error();
    EXPECT_NE(parsed.error().find(" at line "), std::string::npos) << parsed.error();
  }
}

UserContext clinician() {
  return UserContext{"DD/MM/YYYY", "en-GB", std::nullopt, "en",
                     std::nullopt, "Dr",    "Ana",        "Sousa \"Jr\""};
}

TEST(LastChunkContextJson, CompactInFieldOrderWithNullsAndEscapes) {
  auto text = last_chunk_context_json({"earlier\ntext é", clinician()});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"accumulated_text":"earlier\ntext é","user_context":{"date_format":"DD/MM/YYYY",)"
            R"("spelling_preference":"en-GB","word_library":null,"output_language_code":"en",)"
            R"("input_languages":null,"clinician_title":"Dr","clinician_firstname":"Ana",)"
            R"("clinician_surname":"Sousa \"Jr\""}})");

  auto with_lists = clinician();
  with_lists.word_library.emplace();
  with_lists.input_languages.emplace();
  auto lists = last_chunk_context_json({"", with_lists});
  ASSERT_TRUE(lists);
  EXPECT_NE(lists->find(R"("word_library":{})"), std::string::npos);
  EXPECT_NE(lists->find(R"("input_languages":[])"), std::string::npos);

  // Text that is not UTF-8 cannot be written as JSON: an error, not a thrown exception.
  EXPECT_FALSE(last_chunk_context_json({"\xff\xfe", clinician()}));
}

TEST(MissingMultipartFields, Table) {
  struct Case {
    std::string body;
    bool missing;
  };
  const std::vector<Case> cases = {
      {R"({"detail":[{"type":"missing","loc":["body","file"],"msg":"Field required"}]})", true},
      {R"([{"type":"missing","loc":["body","duration"]}])", true},
      {R"({"detail":[{"type":"x"},{"type":"missing","loc":["body","dictation_recording_id"]}]})",
       true},
      {R"({"detail":[{"type":"missing","loc":["body","languages[]"]}]})", false},
      {R"({"detail":[{"type":"Missing","loc":["body","file"]}]})", false},
      {R"({"detail":[{"type":"missing","loc":["body","file","x"]}]})", false},
      {R"({"detail":[{"type":"missing","loc":["query","file"]}]})", false},
      {R"({"detail":"missing file"})", false},
      {R"({"detail":[]})", false},
      {"", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_missing_multipart_fields(c.body), c.missing) << c.body;
}

TEST(DictationTranscriptionError, CodesAndDisplayTexts) {
  using E = DictationTranscriptionError;
  struct Case {
    E error;
    std::string code;
    std::string text;
    bool retryable;
  };
  const net::HttpError timeout(net::HttpErrorKind::timeout, "timed out", net::TimeoutKind::total);
  const net::HttpError connect_timeout(net::HttpErrorKind::timeout, "connect timed out",
                                       net::TimeoutKind::connect);
  const net::HttpError refused(net::HttpErrorKind::connect, "refused");
  const net::HttpError dropped(net::HttpErrorKind::other, "dropped");
  const std::vector<Case> cases = {
      {E::Request{timeout}, "DICTATION_TRANSCRIPTION_TIMEOUT", "HTTP request failed: timed out",
       true},
      {E::Request{connect_timeout}, "DICTATION_TRANSCRIPTION_TIMEOUT",
       "HTTP request failed: connect timed out", true},
      {E::Request{refused}, "DICTATION_TRANSCRIPTION_CONNECT", "HTTP request failed: refused",
       true},
      {E::Request{dropped}, "DICTATION_TRANSCRIPTION_REQUEST", "HTTP request failed: dropped",
       false},
      {E::Server{"busy", 503}, "DICTATION_TRANSCRIPTION_SERVER_5XX",
       "Server returned 503 Service Unavailable: busy", true},
      {E::Server{"", 500}, "DICTATION_TRANSCRIPTION_SERVER_5XX",
       "Server returned 500 Internal Server Error: ", true},
      {E::Server{"x", 599}, "DICTATION_TRANSCRIPTION_SERVER_5XX",
       "Server returned 599 <unknown status code>: x", true},
      {E::Server{"slow down", 429}, "DICTATION_TRANSCRIPTION_RATE_LIMITED",
       "Server returned 429 Too Many Requests: slow down", true},
      {E::Server{"x", 600}, "DICTATION_TRANSCRIPTION_SERVER",
       "Server returned 600 <unknown status code>: x", false},
      {E::Server{"no", 401}, "DICTATION_TRANSCRIPTION_SERVER",
       "Server returned 401 Unauthorized: no", false},
      {E::MissingMultipartFields{"{}", "127.0.0.1:1"}, "DICTATION_MISSING_MULTIPART_FIELDS",
       "missing multipart fields 422", false},
      {E::Parse{"bad"}, "DICTATION_TRANSCRIPTION_PARSE", "Failed to parse response: bad", false},
      {E::Other{"Base URL must use HTTPS"}, "DICTATION_TRANSCRIPTION_OTHER",
       "Base URL must use HTTPS", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.error_code(), c.code) << c.text;
    EXPECT_EQ(c.error.display_text(), c.text);
    EXPECT_EQ(c.error.is_retryable(), c.retryable) << c.text;
  }
}

TEST(SummarizeErrorBody, KeepsErrorTypesAndDropsEchoedInput) {
  const std::string body =
      R"({"detail":[{"type":"string_too_long","loc":["body","last_chunk_context"],)"
      R"("input":"Patient Jane Roe has chest pain","msg":"too long"}]})";
  const auto summary = summarize_error_body(body);
  EXPECT_EQ(summary, "<" + std::to_string(body.size()) +
                         " bytes: type=string_too_long loc=body.last_chunk_context>");
  EXPECT_EQ(summarize_error_body("Jane Roe was here"), "<17 bytes>");
  EXPECT_EQ(summarize_error_body(R"({"error":"invalid_token","detail":"Jane"})"),
            "<41 bytes: error=invalid_token>");
  const auto long_summary =
      summarize_error_body(std::string(R"({"detail":[)") + std::string(40 * 20, ' ') + "]}");
  EXPECT_LT(long_summary.size(), 200u);
  // The log form of a server error carries the summary; the display text the whole body.
  DictationTranscriptionError server(DictationTranscriptionError::Server{"Jane Roe", 400});
  EXPECT_EQ(server.log_text(), "Server returned 400 Bad Request: <8 bytes>");
  EXPECT_EQ(server.display_text(), "Server returned 400 Bad Request: Jane Roe");
}

}  // namespace
}  // namespace tavio::app::transcription
