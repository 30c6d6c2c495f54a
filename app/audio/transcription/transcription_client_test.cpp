// The transcription client against a local HTTPS double whose test CA is the client's only
// trust anchor: the exact form and headers, the answer table, the retry rules on virtual time
// (the double's replies and stalls are real time), the warm-up and what reaches the log.

#include "app/audio/transcription/transcription_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "testing/local_http_server.h"
#include "testing/log_capture.h"

namespace tavio::app::transcription {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpServer;
using testing::ScriptedResponse;
using Fault = ScriptedResponse::Fault;

constexpr std::string_view kToken = "tok-SECRET-123";
constexpr std::string_view kPath = "/v1/transcribe-chunk-dictation";
// A 422 with this body counts as a request that arrived without its form fields, which makes the
// wrapper resend it.
const std::string kMissingFile =
    R"({"detail":[{"type":"missing","loc":["body","file"],"msg":"Field required"}]})";

// Each test scripts the HTTPS double, sends through the retry wrapper with run(), and then reads
// the outcome, the requests the double saw and the time that passed. The waits between attempts
// use the virtual clock, so they cost no real time.
class TranscriptionClientTest : public ::testing::Test {
 protected:
  // The total limit applies to real time, unlike the back-offs. The stalled-reply test shortens it
  // so that it does not have to wait 30s.
  net::HttpClient make_http(std::chrono::milliseconds total = 30s) {
    auto http = net::HttpClient::create(
        {.ca_file = server.ca_file(), .total_timeout = total, .connection_cache_size = 2});
    EXPECT_TRUE(http);
    return *http;
  }

  DictationTranscriptionClient client(std::string base_url,
                                      std::vector<std::string> languages = {"en", "de"},
                                      std::optional<std::string> country = "DE",
                                      std::chrono::milliseconds total = 30s) {
    DictationTranscriptionClient c(std::move(base_url), std::string(kToken), std::move(languages),
                                   std::move(country), make_http(total));
    // Byte 0 fixes the jitter at its smallest factor, 0.75, so the missing-fields delays are
    // exactly 375 and 1500 ms unless a test sets another source.
    c.set_random_byte_source_for_test([] { return std::uint8_t{0}; });
    return c;
  }

  static ChunkUpload chunk(std::uint32_t index = 4) {
    ChunkUpload c;
    // The length has to be given: the literal contains NUL characters, and without the 16 the
    // string would end after "RIFF".
    c.wav = std::string("RIFF\0\0\0\0WAVEdata", 16);
    c.duration_ms = 45000;
    c.chunk_index = index;
    return c;
  }

  // Goes through the retry wrapper even for single answers, so a resend that should not happen
  // shows up in posts() or elapsed.
  TranscriptionOutcome run(DictationTranscriptionClient c, ChunkUpload upload,
                           std::uint32_t attempts = 3) {
    const auto start = rt.now();
    auto outcome =
        rt.block_on(transcribe_chunk_with_retry(std::move(c), std::move(upload), attempts));
    // Measured on the runtime's virtual clock, so it is the sum of the waits between attempts and
    // leaves out the time the double takes to answer.
    elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(rt.now() - start);
    return outcome;
  }

  std::size_t posts() const {
    std::size_t n = 0;
    // Warm-ups reach the same double as HEAD requests, so only the POSTs are counted as attempts.
    for (const auto& r : server.requests()) n += r.method == "POST";
    return n;
  }

  LocalHttpServer server{LocalHttpServer::Scheme::https};
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  std::chrono::milliseconds elapsed{0};
};

TEST_F(TranscriptionClientTest, SendsTheExactFormAndHeaders) {
  server.on("POST", std::string(kPath), ScriptedResponse::json(R"({"text":"hello","model":"m"})"));
  auto upload = chunk();
  upload.ids = DictationIds{"dict-1", "rec-1"};
  // The time has microseconds, 7.123456s, so the expected text below also shows that they are cut
  // to .123.
  upload.produced_at =
      std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + 5h + 6min + 7s + 123456us;
  upload.last_chunk_context = LastChunkContext{
      "earlier", UserContext{"d", "s", std::nullopt, "en", std::nullopt, "Dr", "Ana", "Roe"}};
  // The base URL ends in two slashes, yet the path seen by the double must have one before the
  // last segment.
  auto outcome = run(client(server.base_url() + "/v1//", {"en", "de", "fr"}), upload);
  ASSERT_TRUE(outcome) << outcome.error().display_text();
  EXPECT_EQ(outcome->text, "hello");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, kPath);
  EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(kToken));
  EXPECT_EQ(r.header("X-Country"), "DE");
  EXPECT_TRUE(r.header("Content-Type")->starts_with("multipart/form-data; boundary="));
  EXPECT_FALSE(r.header("User-Agent"));

  std::vector<std::pair<std::string, std::string>> parts;
  for (const auto& p : r.parts) parts.emplace_back(p.name, p.content);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"file", upload.wav},
      {"chunk_index", "4"},
      {"duration", "45000"},
      {"languages[]", "en"},
      {"languages[]", "de"},
      {"languages[]", "fr"},
      {"is_desktop", "true"},
      {"dictation_id", "dict-1"},
      {"dictation_recording_id", "rec-1"},
      {"chunk_produced_at", "2026-03-04T05:06:07.123Z"},
      {"is_last_chunk", "true"},
      {"last_chunk_context", *last_chunk_context_json(*upload.last_chunk_context)},
  };
  // The double files parts by name; the wire order is the form's own, checked below.
  auto sorted = expected;
  // Stable, and comparing names alone, so the three "languages[]" parts keep the order en, de, fr
  // that the request must preserve.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  EXPECT_EQ(parts, sorted);
  // Builds the form a second time, directly, because the double's sorted parts cannot show the
  // order of sending.
  auto form = transcription_form(upload, {"en", "de", "fr"});
  ASSERT_TRUE(form);
  std::vector<std::pair<std::string, std::string>> wire;
  // The form holds text and byte parts as variants. A part of some other kind would be missing
  // from wire and so fail the comparison.
  for (const auto& part : form->parts()) {
    if (const auto* text = std::get_if<net::MultipartForm::TextPart>(&part)) {
      wire.emplace_back(text->name, text->value);
    } else if (const auto* bytes = std::get_if<net::MultipartForm::BytesPart>(&part)) {
      wire.emplace_back(bytes->name, *bytes->data);
    }
  }
  EXPECT_EQ(wire, expected);
  const auto* file = r.part("file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->file_name, "audio.wav");
  EXPECT_EQ(file->content_type, "audio/wav");
  // Only the audio part carries a file name; a plain field must not look like an upload.
  EXPECT_EQ(r.part("chunk_index")->file_name, "");
}

TEST_F(TranscriptionClientTest, OptionalPartsAndHeadersAreLeftOut) {
  // An object without a text field is a valid answer and gives an empty text.
  server.on("POST", "/transcribe-chunk-dictation", ScriptedResponse::json("{}"));
  auto upload = chunk(0);
  upload.produced_at = std::chrono::system_clock::now();  // without ids: not sent
  auto outcome = run(client(server.base_url(), {}, std::nullopt), upload);
  ASSERT_TRUE(outcome) << outcome.error().display_text();
  EXPECT_EQ(outcome->text, "");
  const auto r = server.requests().at(0);
  std::vector<std::string> names;
  for (const auto& p : r.parts) names.push_back(p.name);
  // In the double's order by name, not in sending order. Without languages, country, ids or
  // context, these four parts are all that is left.
  EXPECT_EQ(names, (std::vector<std::string>{"chunk_index", "duration", "file", "is_desktop"}));
  EXPECT_FALSE(r.header("X-Country"));
}

TEST_F(TranscriptionClientTest, RefusedBeforeAnythingIsSent) {
  struct Case {
    std::string base_url;
    bool ids_without_time;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(server.port()), false, "Base URL must use HTTPS"},
      {"https://user@127.0.0.1:" + std::to_string(server.port()), false,
       "Base URL must not contain credentials"},
      {server.base_url(), true, "chunk_produced_at is required when dictation IDs are provided"},
  };
  for (const auto& c : cases) {
    auto upload = chunk();
    // The ids are set without produced_at, which stops the form from being built even though the
    // URL is good.
    if (c.ids_without_time) upload.ids = DictationIds{"a", "b"};
    auto outcome = run(client(c.base_url), upload);
    ASSERT_FALSE(outcome) << c.base_url;
    EXPECT_EQ(outcome.error().display_text(), c.text);
    // A refused URL and a missing time share this code, since both are reported as the error kind
    // Other; the text tells them apart.
    EXPECT_EQ(outcome.error().error_code(), "DICTATION_TRANSCRIPTION_OTHER");
  }
  // Checked once after the loop, so it covers the three cases together. Two of them use the
  // double's own port, and a request sent by mistake would be seen.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TranscriptionClientTest, AnswersWithoutRetry) {
  struct Case {
    ScriptedResponse response;
    std::string code;  // empty: success with empty text
    std::string text_starts;
  };
  // Covers a refused token, unreadable answers, and 422 bodies that do not name missing fields.
  // The last kind is a success with no text.
  const std::vector<Case> cases = {
      {ScriptedResponse::json(R"({"error":"bad token"})", 401), "DICTATION_TRANSCRIPTION_SERVER",
       "Server returned 401 Unauthorized: {\"error\":\"bad token\"}"},
      {ScriptedResponse::text("not json"), "DICTATION_TRANSCRIPTION_PARSE",
       "Failed to parse response: Failed to parse response JSON: "},
      {ScriptedResponse::json(R"({"detail":"Audio too short"})", 422), "", ""},
      {ScriptedResponse::text("", 422), "", ""},
      {ScriptedResponse::json(R"({"text":"a","text":"b"})"), "DICTATION_TRANSCRIPTION_PARSE",
       "Failed to parse response: Failed to parse response JSON: duplicate field `text`"},
  };
  for (const auto& c : cases) {
    // Clears the earlier cases' requests, so that posts() counts this case alone.
    server.clear_requests();
    server.on("POST", "/transcribe-chunk-dictation", c.response);
    auto outcome = run(client(server.base_url()), chunk());
    // run() allows three attempts here, so a single POST shows that the wrapper chose not to
    // resend.
    EXPECT_EQ(posts(), 1u) << c.text_starts;
    if (c.code.empty()) {
      ASSERT_TRUE(outcome) << outcome.error().display_text();
      EXPECT_EQ(outcome->text, "");
      continue;
    }
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().error_code(), c.code);
    EXPECT_TRUE(outcome.error().display_text().starts_with(c.text_starts))
        << outcome.error().display_text();
  }
  // A non-JSON success body is reported with its length.
  server.on("POST", "/transcribe-chunk-dictation", ScriptedResponse::text("not json"));
  // The body "not json" has 8 characters, the length expected at the end of the message. The text
  // before it comes from the parser and is not checked here.
  auto parse = run(client(server.base_url()), chunk());
  ASSERT_FALSE(parse);
  EXPECT_TRUE(parse.error().display_text().ends_with(" (body length: 8 bytes)"))
      << parse.error().display_text();
}

TEST_F(TranscriptionClientTest, ThreeServiceUnavailableAnswersBackOff200Then400) {
  testing::LogCapture logs;
  server.on("POST", "/transcribe-chunk-dictation", ScriptedResponse::text("busy", 503));
  auto outcome = run(client(server.base_url()), chunk(7));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().error_code(), "DICTATION_TRANSCRIPTION_SERVER_5XX");
  EXPECT_EQ(outcome.error().display_text(), "Server returned 503 Service Unavailable: busy");
  EXPECT_EQ(posts(), 3u);
  // Three attempts have two gaps, 200 and 400 ms. The last failure is returned without a further
  // wait.
  EXPECT_EQ(elapsed, 600ms);  // virtual time: exactly the two back-offs
  std::vector<std::string> retries;
  for (const auto& m : logs.messages_for("app::dictation")) {
    if (m.find("transcription failed") != std::string::npos) retries.push_back(m);
  }
  // Two lines for three failures, because only a failure that will be followed by another attempt
  // announces a retry.
  ASSERT_EQ(retries.size(), 2u);
  // The log gives the length of the body, "<4 bytes>" for "busy", while display_text() above
  // includes the body itself.
  EXPECT_EQ(retries[0],
            "[Dictation] [ChunkTimer] Chunk 7 transcription failed (attempt 1/3): Server returned "
            "503 Service Unavailable: <4 bytes> — retrying in 200ms");
  EXPECT_TRUE(retries[1].find("(attempt 2/3)") != std::string::npos &&
              retries[1].ends_with("retrying in 400ms"))
      << retries[1];
}

TEST_F(TranscriptionClientTest, RateLimitThenSuccess) {
  server.on_sequence(
      "POST", "/transcribe-chunk-dictation",
      {ScriptedResponse::text("wait", 429), ScriptedResponse::json(R"({"text":"ok"})")});
  auto outcome = run(client(server.base_url()), chunk());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text, "ok");
  // One failed attempt, so one back-off of 200 ms before the second attempt succeeds.
  EXPECT_EQ(elapsed, 200ms);
}

TEST_F(TranscriptionClientTest, AStalledReplyTimesOutAndIsSentAgain) {
  // The first reply starts and then stops partway, so only the client's own limit can end that
  // attempt; the second is answered normally.
  server.on_sequence(
      "POST", "/transcribe-chunk-dictation",
      {ScriptedResponse::json(R"({"text":"stalled reply body"})").with_fault(Fault::stall_mid_body),
       ScriptedResponse::json(R"({"text":"second"})")});
  // The time-out does not show on the virtual clock, so it is measured with the steady clock. The
  // upper bound of 5s leaves room for a slow machine.
  const auto real_start = std::chrono::steady_clock::now();
  auto outcome = run(client(server.base_url(), {"en"}, std::nullopt, 400ms), chunk());
  const auto real = std::chrono::steady_clock::now() - real_start;
  ASSERT_TRUE(outcome) << outcome.error().display_text();
  EXPECT_EQ(outcome->text, "second");
  EXPECT_EQ(posts(), 2u);
  EXPECT_GE(real, 400ms);  // the time-out is the client's own, in real time
  EXPECT_LT(real, 5s);

  // Alone, the stall gives the time-out code.
  server.on("POST", "/transcribe-chunk-dictation",
            ScriptedResponse::json(R"({"text":"x"})").with_fault(Fault::stall_mid_body));
  // With a budget of 1 the time-out is returned as it is, without being hidden behind a resend.
  auto failed = run(client(server.base_url(), {}, std::nullopt, 300ms), chunk(), 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error_code(), "DICTATION_TRANSCRIPTION_TIMEOUT");
  server.release_stalls();
}

TEST_F(TranscriptionClientTest, AClosedPortIsAConnectErrorRetriedToTheBudget) {
  std::string closed_base;
  {
    // Starting and stopping a server yields the address of a port that was free a moment ago and
    // has no listener now, so connecting is refused.
    LocalHttpServer gone(LocalHttpServer::Scheme::https);
    closed_base = gone.base_url();
    gone.stop();
  }
  auto outcome = run(client(closed_base), chunk());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().error_code(), "DICTATION_TRANSCRIPTION_CONNECT");
  EXPECT_TRUE(outcome.error().display_text().starts_with("HTTP request failed: "));
  // The waits of 200 and 400 ms show that all three attempts were made. There is no server whose
  // requests could be counted.
  EXPECT_EQ(elapsed, 600ms);
}

TEST_F(TranscriptionClientTest, MissingFieldsAnswersRetryWithJitterAndAWarmUpEach) {
  testing::LogCapture logs;
  server.on("POST", "/transcribe-chunk-dictation", ScriptedResponse::json(kMissingFile, 422));
  auto c = client(server.base_url() + "/");
  // Replaces the byte 0 that client() installed. Byte 255 gives the largest factor, 0.75 + 0.5 =
  // 1.25.
  c.set_random_byte_source_for_test([] { return std::uint8_t{255}; });
  auto upload = chunk(2);
  upload.ids = DictationIds{"d", "r"};
  upload.produced_at = std::chrono::system_clock::now();
  auto outcome = run(c, upload);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().error_code(), "DICTATION_MISSING_MULTIPART_FIELDS");
  const auto* missing = outcome.error().as<DictationTranscriptionError::MissingMultipartFields>();
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->body, kMissingFile);
  EXPECT_TRUE(missing->remote_addr.starts_with("127.0.0.1:")) << missing->remote_addr;
  EXPECT_EQ(elapsed, 625ms + 2500ms);  // the largest jitter: 1.25 x 500 ms, 1.25 x 2000 ms
  // The first send and the two permitted resends. Here the attempt budget of 3 and the
  // missing-fields limit are reached by the same answer, and the limit is tested first, so the
  // exhausted line is logged.
  EXPECT_EQ(posts(), 3u);

  // Each retry started a HEAD warm-up, which the server saw.
  ASSERT_TRUE(server.wait_for_requests(5, 3s));
  // The five requests awaited above are three POSTs and two HEADs, as the last missing-fields
  // answer starts no warm-up. Waiting is needed because the warm-ups are detached and may reach
  // the server after the outcome is known.
  std::vector<std::string> heads;
  for (const auto& r : server.requests()) {
    if (r.method == "HEAD") {
      heads.push_back(r.path);
      EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(kToken));
    }
  }
  EXPECT_EQ(heads, (std::vector<std::string>{"/", "/"}));

  // Kept in a local variable because the pointers collected below point into it.
  const auto records = logs.records();
  std::vector<const log::Record*> retry_lines;
  const log::Record* exhausted = nullptr;
  for (const auto& r : records) {
    // The comma after "422" separates these lines from the final one, which goes on with "retries
    // exhausted".
    if (r.message.starts_with("[Dictation] [ChunkTimer] missing-multipart 422, retrying")) {
      retry_lines.push_back(&r);
    }
    if (r.message.starts_with("[Dictation] [ChunkTimer] missing-multipart 422 retries exhausted")) {
      exhausted = &r;
    }
  }
  ASSERT_EQ(retry_lines.size(), 2u);
  EXPECT_EQ(retry_lines[0]->message,
            "[Dictation] [ChunkTimer] missing-multipart 422, retrying (1/2): missing multipart "
            "fields 422");
  // A missing key gives a visible marker, so the comparison fails with a readable message.
  auto field = [](const log::Record* r, std::string_view key) {
    for (const auto& f : r->fields) {
      if (f.key == key) return f.value;
    }
    return std::string("<absent>");
  };
  EXPECT_EQ(field(retry_lines[0], "backoff_ms"), "625");
  EXPECT_EQ(field(retry_lines[1], "backoff_ms"), "2500");
  // The number counts missing-fields retries, so the second retry line says 2.
  EXPECT_EQ(field(retry_lines[1], "attempt"), "2");
  EXPECT_EQ(field(retry_lines[1], "tag"), "dictation_missing_multipart_422_retry");
  ASSERT_NE(exhausted, nullptr);
  // Two retries and the first send.
  EXPECT_EQ(field(exhausted, "attempts"), "3");
  EXPECT_EQ(field(exhausted, "dictation_id"), "d");
  // The line shows the base URL as it was passed in, with its trailing slash, and not the trimmed
  // form used for the request.
  EXPECT_TRUE(
      logs.contains("connection pool warmed (" + server.base_url() + "/) remote=127.0.0.1:"));
}

TEST_F(TranscriptionClientTest, MissingFieldsRetryThatUsesUpTheBudgetEndsWithoutTheExhaustedLine) {
  testing::LogCapture logs;
  // Two answers are scripted but three POSTs are expected, so the double gives the last one again
  // for the third.
  server.on_sequence(
      "POST", "/transcribe-chunk-dictation",
      {ScriptedResponse::text("busy", 503), ScriptedResponse::json(kMissingFile, 422)});
  auto outcome = run(client(server.base_url()), chunk());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().error_code(), "DICTATION_MISSING_MULTIPART_FIELDS");
  EXPECT_EQ(posts(), 3u);
  // The 503 costs 200 ms, the first missing-fields answer 0.75 x 500 and the second 0.75 x 2000.
  // That second one was the third attempt, so the loop ends after its delay with only two of the
  // three such answers needed for the exhausted line.
  EXPECT_EQ(elapsed, 200ms + 375ms + 1500ms);
  EXPECT_FALSE(logs.contains("retries exhausted"));

  // A budget of one still logs the retry and sleeps before giving up.
  auto single = run(client(server.base_url()), chunk(), 1);
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().error_code(), "DICTATION_MISSING_MULTIPART_FIELDS");
  EXPECT_EQ(elapsed, 375ms);
}

TEST_F(TranscriptionClientTest, TheLogShowsHostAndPortButNeverTheTokenOrEchoedText) {
  testing::LogCapture logs;
  // The answer repeats dictated text in its "input" field, as a validation error can. Status 400
  // is not resent, so the text could reach the log only through the failure line.
  server.on("POST", "/transcribe-chunk-dictation",
            ScriptedResponse::json(R"({"detail":[{"type":"value_error","loc":["body","x"],)"
                                   R"("input":"Jane Roe dictated this"}]})",
                                   400));
  auto outcome = run(client(server.base_url()), chunk());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(logs.first_mention(kToken), std::nullopt);
  EXPECT_EQ(logs.first_mention("Jane Roe"), std::nullopt);
  // The whole request line is compared, which fixes how lists and optional values are written: a
  // list in brackets, and a present country as Some("DE").
  EXPECT_TRUE(logs.contains("[Dictation] [DictationTranscriptionClient] Request: POST " +
                            server.base_url() +
                            "/transcribe-chunk-dictation (base_url=" + server.base_url() +
                            ", languages=[\"en\", \"de\"], country=Some(\"DE\"))"));
  // Ends inside the quoted value, so parameters after "application/json" do not matter.
  EXPECT_TRUE(
      logs.contains("Response: status=400 Bad Request, content-type=Some(\"application/json"));
  EXPECT_TRUE(logs.contains(", remote=127.0.0.1:" + std::to_string(server.port())));
  // The "<" begins the summary that takes the place of the body.
  EXPECT_TRUE(logs.contains("Transcription failed: 400 Bad Request - <"));

  // A query on the base URL (where a key could hide) never reaches the log. The suffix goes
  // after it, so the service answers 404 here: what matters is what was logged.
  logs.clear();
  auto with_query = run(client(server.base_url() + "?key=QUERY-SECRET"), chunk(), 1);
  EXPECT_FALSE(with_query);
  EXPECT_EQ(logs.first_mention("QUERY-SECRET"), std::nullopt);
  // The comma directly after the base URL shows that it was cut at the "?" and nothing of the
  // query was left behind.
  EXPECT_TRUE(logs.contains("(base_url=" + server.base_url() + ", "));
}

TEST_F(TranscriptionClientTest, WarmUpAcceptsAnyStatusAndSurvivesNoServer) {
  testing::LogCapture logs;
  auto c = client(server.base_url() + "/base/");
  // Runs the warm-up alone, without the retry wrapper. No answer is scripted for HEAD, and
  // whatever status the double returns still counts as warmed.
  rt.block_on(c.warm_up());
  EXPECT_TRUE(logs.contains("connection pool warmed (" + server.base_url() + "/base/)"));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "HEAD");
  // The trailing slash is trimmed and one is added again, so the path is "/base/" and not
  // "/base//".
  EXPECT_EQ(server.requests()[0].path, "/base/");

  std::string closed_base;
  {
    LocalHttpServer gone(LocalHttpServer::Scheme::https);
    closed_base = gone.base_url();
  }
  // The temporary client lives until the end of this statement, and block_on returns only when the
  // coroutine has finished, so warm_up() never outlives the client it belongs to.
  rt.block_on(client(closed_base).warm_up());
  EXPECT_TRUE(logs.contains("warmup request failed (non-fatal): "));
}

}  // namespace
}  // namespace tavio::app::transcription
