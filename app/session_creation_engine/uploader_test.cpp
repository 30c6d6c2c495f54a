// The cloud session client against the fake cloud API over TLS: URLs, bodies, multipart parts,
// error mapping, the missing-multipart retry; and its pure helpers.

#include "app/session_creation_engine/uploader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "runtime/runtime.h"
#include "testing/cloud/fake_cloud_api.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::app::engine {
namespace {

using boost::asio::awaitable;
using testing::FakeCloudApi;
using testing::ScriptedResponse;

// Each test gets its own fake API, a client that trusts that server's CA file, one audio file and
// a runtime that drives the coroutines. The constructor body runs after all members exist, so it
// can take the CA file and base URL from api_.
class UploaderTest : public ::testing::Test {
 protected:
  UploaderTest() {
    net::ClientOptions options;
    options.ca_file = api_.ca_file();
    client_.emplace(*net::HttpClient::create(options));
    // The base URL gets two surplus slashes, so the exact request target checked in the patch test
    // also depends on their removal.
    creds_ = EngineCredentials{"tok-1", api_.base_url() + "//"};
    audio_ = dir_.path() / "visit.mp3";
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // test reads it. It holds 10000 + 3 = 10003 bytes, and the "END" tail makes a cut or reordered
    // upload visible.
    std::ofstream(audio_, std::ios::binary) << std::string(10000, 'A') << "END";
  }

  // Runs a coroutine to its end and returns its result. The test bodies capture locals by
  // reference, which holds because this call does not return before the coroutine has finished.
  template <typename F>
  auto run(F body) {
    return rt_.block_on(std::move(body));
  }

  // Members are destroyed in reverse order, so the server outlives the client and the runtime
  // declared after it.
  FakeCloudApi api_;
  testing::TempDir dir_;
  std::optional<net::HttpClient> client_;
  EngineCredentials creds_;
  std::filesystem::path audio_;
  testing::LogCapture logs_{"debug"};
  // The retry test measures its pauses with rt_.now(), so a time check has to use this runtime's
  // clock and not a system one.
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true}};
};

TEST(UploaderHelpersTest, JoinApiUrl) {
  EXPECT_EQ(join_api_url("https://a.test", "/api/x"), "https://a.test/api/x");
  // Slashes are folded only where base and path meet: three on each side become one, while the
  // slash at the end of the path stays.
  EXPECT_EQ(join_api_url("https://a.test///", "///api/x/"), "https://a.test/api/x/");
  EXPECT_EQ(join_api_url("https://a.test/base/", "api"), "https://a.test/base/api");
  EXPECT_EQ(join_api_url("https://a.test", "/"), "https://a.test/");
}

TEST(UploaderHelpersTest, IdsBecomeOnePathSegment) {
  EXPECT_EQ(id_path_segment("abc-123_x.y~", "session id"), "abc-123_x.y~");
  // Left as it is, this id would add a path segment at "/", start a query at "?" and a fragment at
  // "#".
  EXPECT_EQ(id_path_segment("a/b?c d#", "session id"), "a%2Fb%3Fc%20d%23");
  // Percent-encoding cannot help with these: dots are unreserved characters that pass unchanged,
  // and an empty id leaves nothing to encode. They have to be refused by value.
  for (const char* bad : {"", ".", ".."}) {
    auto refused = id_path_segment(bad, "session id");
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().display(), "IO error (InvalidInput): session id is not a valid id");
  }
}

TEST(UploaderHelpersTest, ErrorBodyIsCutAtACharacterBoundary) {
  // The byte 0xFF never occurs in valid UTF-8, so it is replaced by the three bytes of U+FFFD. The
  // result can therefore be longer than the input.
  EXPECT_EQ(read_error_body("ok\xff"), "ok\xEF\xBF\xBD");
  const std::string long_ascii(9000, 'x');
  EXPECT_EQ(read_error_body(long_ascii).size(), 8192u);
  // 8191 bytes and then a three-byte character: the character does not fit and goes whole.
  const std::string straddling = std::string(8191, 'x') + "\xE2\x82\xAC" + "tail";
  EXPECT_EQ(read_error_body(straddling), std::string(8191, 'x'));
}

TEST(UploaderHelpersTest, DiagnosticHeadersAndMissingField) {
  net::Headers headers{{"Via", "1.1 proxy"},
                       {"Server", "edge"},
                       {"X-Cache", "Miss\x01"},
                       {"X-Other", "no"},
                       {"x-amzn-RequestId", "r-1"}};
  // The names match whatever their case and come out in lower case, in an order that is not the
  // input's: Via was given first but follows server. X-Cache is dropped for its control byte, and
  // X-Other is not a diagnostic header.
  EXPECT_EQ(diagnostic_headers(headers), "server=edge, via=1.1 proxy, x-amzn-requestid=r-1");
  EXPECT_EQ(diagnostic_headers({}), "");

  const std::string missing_file =
      R"({"detail":[{"type":"missing","loc":["body","upload_file"],"msg":"x"}]})";
  EXPECT_TRUE(is_missing_body_field(missing_file, "upload_file"));
  EXPECT_FALSE(is_missing_body_field(missing_file, "file"));
  // The location must start with "body"; a query parameter of the same name does not count. This
  // matters because a true result leads to the upload being sent again.
  EXPECT_FALSE(is_missing_body_field(
      R"({"detail":[{"type":"missing","loc":["query","upload_file"]}]})", "upload_file"));
  // A "detail" that is a string instead of a list, or a body that is not JSON, gives false and no
  // exception.
  EXPECT_FALSE(is_missing_body_field(R"({"detail":"missing"})", "upload_file"));
  EXPECT_FALSE(is_missing_body_field("not json", "upload_file"));
}

// Timeout and connect failures get a word of their own before the text, and the total and connect
// time-outs share one word. A TLS failure shows only its own text.
TEST(UploaderHelpersTest, HttpFailuresMapToNetworkErrors) {
  EXPECT_EQ(api_error_from_http(
                net::HttpError(net::HttpErrorKind::timeout, "slow", net::TimeoutKind::total))
                .display(),
            "Network error: timeout: slow");
  EXPECT_EQ(api_error_from_http(
                net::HttpError(net::HttpErrorKind::timeout, "conn", net::TimeoutKind::connect))
                .display(),
            "Network error: timeout: conn");
  EXPECT_EQ(api_error_from_http(net::HttpError(net::HttpErrorKind::connect, "refused")).display(),
            "Network error: connect: refused");
  EXPECT_EQ(api_error_from_http(net::HttpError(net::HttpErrorKind::tls, "bad cert")).display(),
            "Network error: bad cert");
  EXPECT_EQ(
      api_error_short_from_http(net::HttpError(net::HttpErrorKind::connect, "refused")).display(),
      "Network error: connect: refused");
  // One invalid byte discards the whole name; it is not repaired in place.
  EXPECT_EQ(upload_file_name("/x/a\xff.mp3"), "audio.mp3");
  EXPECT_EQ(upload_extension("/x/record"), "mp3");
  EXPECT_EQ(upload_extension("/x/record.wav"), "wav");
}

TEST_F(UploaderTest, CreateSessionSendsTheBodyAndBearerAndReadsTheId) {
  api_.add_session("sess-1");
  // From here the fake answers 401 to any other bearer token, so a successful call also proves
  // that the token was sent.
  api_.accept_tokens({"tok-1"});
  auto id = run([&]() -> awaitable<std::expected<std::string, ApiError>> {
    auto call = create_session(*client_, creds_, std::nullopt);
    co_return co_await std::move(call);
  });
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(*id, "sess-1");
  auto with_zone = run([&]() -> awaitable<std::expected<std::string, ApiError>> {
    auto call = create_session(*client_, creds_, "Europe/Berlin");
    co_return co_await std::move(call);
  });
  ASSERT_TRUE(with_zone);
  auto sent = api_.requests_to("POST", FakeCloudApi::kCreateSessionPath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(sent[1].body, R"({"timezone":"Europe/Berlin"})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // The capture starts at debug level and spans both calls, so this covers their debug lines too.
  EXPECT_FALSE(logs_.first_mention("tok-1")) << "the token is never logged";
}

TEST_F(UploaderTest, CreateSessionErrorMapping) {
  struct Case {
    ScriptedResponse reply;
    std::string display;
  };
  // The 401 text is fixed and ignores the body. A 201 counts as success, so its body is parsed and
  // fails on the absent field. The last body of 9000 bytes is cut to 8192.
  const std::vector<Case> cases = {
      {ScriptedResponse::json("{}", 401), "Unauthorized (401) \u2014 token may be expired"},
      {ScriptedResponse::text("database down", 503), "Server error (503): database down"},
      {ScriptedResponse::json(R"({"id":"x"})", 201), "Parse error: missing field `session_id`"},
      {ScriptedResponse::text(std::string(9000, 'e'), 500),
       "Server error (500): " + std::string(8192, 'e')},
  };
  for (const auto& c : cases) {
    api_.route("POST", std::string(FakeCloudApi::kCreateSessionPath), {c.reply});
    auto id = run([&]() -> awaitable<std::expected<std::string, ApiError>> {
      auto call = create_session(*client_, creds_, std::nullopt);
      co_return co_await std::move(call);
    });
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().display(), c.display);
  }
  // The server is stopped last because the cases above still need it. After that the connection
  // itself fails, and only the start of the message is compared since the rest comes from the
  // failed connect.
  api_.server().stop();
  auto refused = run([&]() -> awaitable<std::expected<std::string, ApiError>> {
    auto call = create_session(*client_, creds_, std::nullopt);
    co_return co_await std::move(call);
  });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().starts_with("Network error: connect: "))
      << refused.error().display();
}

TEST_F(UploaderTest, PatchSessionBodiesAndEncodedIds) {
  api_.add_session("s 1/2");
  struct Case {
    SessionPatch patch;
    const char* body;
  };
  // Unset fields are left out, so an empty patch sends "{}". The bodies are compared as text,
  // which also fixes the key order: transcribe_mode comes before duration, although the struct
  // declares duration first.
  const Case cases[] = {
      {{}, "{}"},
      {{.duration = 3600}, R"({"duration":3600})"},
      {{.transcribe = true}, R"({"transcribe_mode":"TRANSCRIBE"})"},
      {{.created_time_local = "2026-03-01T10:00:00", .duration = 5, .transcribe = true},
       R"({"created_time_local":"2026-03-01T10:00:00","transcribe_mode":"TRANSCRIBE","duration":5})"},
  };
  for (const auto& c : cases) {
    auto done = run([&]() -> awaitable<std::expected<void, ApiError>> {
      auto call = patch_session(*client_, creds_, "s 1/2", c.patch);
      co_return co_await std::move(call);
    });
    ASSERT_TRUE(done) << done.error().display();
  }
  auto sent = api_.requests_to("PATCH", FakeCloudApi::session_path("v1", "s 1/2"));
  ASSERT_EQ(sent.size(), std::size(cases));
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].body, cases[i].body);
  // The space becomes %20 and the slash %2F, so the id "s 1/2" stays one segment.
  EXPECT_EQ(sent[0].target, "/api/v1/ml-velmar/sessions/s%201%2F2");

  auto refused = run([&]() -> awaitable<std::expected<void, ApiError>> {
    auto call = patch_session(*client_, creds_, "..", SessionPatch{});
    co_return co_await std::move(call);
  });
  EXPECT_FALSE(refused);
  // This counts requests of every method and path, so the total staying at four shows that ".."
  // was refused before anything was sent.
  EXPECT_EQ(api_.requests().size(), std::size(cases)) << "a refused id sends nothing";
}

TEST_F(UploaderTest, UploadAudioStreamsTheFileAsItsOnlyPart) {
  api_.add_session("sess-1");
  auto done = run([&]() -> awaitable<std::expected<void, ApiError>> {
    auto call = upload_audio(*client_, creds_, "sess-1", audio_);
    co_return co_await std::move(call);
  });
  ASSERT_TRUE(done) << done.error().display();
  auto sent = api_.requests_to("POST", FakeCloudApi::session_path("v1", "sess-1", "/upload-audio"));
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].parts.size(), 1u);
  const auto& part = sent[0].parts[0];
  EXPECT_EQ(part.name, "upload_file");
  EXPECT_EQ(part.file_name, "visit.mp3");
  EXPECT_EQ(part.content_type, "audio/mpeg");
  EXPECT_EQ(part.content, std::string(10000, 'A') + "END");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
  // The logged size is that of the audio file, 10000 + 3 bytes, without the multipart framing
  // around it.
  EXPECT_TRUE(
      logs_.contains("[uploader] POST upload_audio session sess-1 \u2192 200 OK (size=10003 bytes) "
                     "version=HTTP/1.1"));
}

TEST_F(UploaderTest, AMissingAudioFileFailsWithoutARequest) {
  auto failed = run([&]() -> awaitable<std::expected<void, ApiError>> {
    auto call = upload_audio(*client_, creds_, "sess-1", dir_.path() / "gone.mp3");
    co_return co_await std::move(call);
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().display().starts_with("IO error (NotFound): "))
      << failed.error().display();
  // The file error has to surface before the request starts; otherwise the service would see an
  // upload that breaks off.
  EXPECT_TRUE(api_.requests().empty());
}

TEST_F(UploaderTest, HardwareTranscriptionSendsFileThenFieldsAndReadsTheAnswer) {
  api_.add_session("sess-9");
  auto answer =
      run([&]() -> awaitable<std::expected<HardwareAudioTranscriptionResponse, ApiError>> {
        auto call = hardware_audio_transcription(*client_, creds_, "sess-9", audio_,
                                                 "2026-03-01T09:00:00Z", std::nullopt);
        co_return co_await std::move(call);
      });
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_TRUE(answer->is_success);
  // The fake derives this id from the session id, so a match shows that the answer belongs to the
  // session in the URL.
  EXPECT_EQ(answer->recording_id, "rec-sess-9");
  auto sent = api_.requests_to(
      "POST", FakeCloudApi::session_path("v2", "sess-9", "/hardware-audio-transcription"));
  ASSERT_EQ(sent.size(), 1u);
  // The fake files parts by name, so their order on the wire is not visible here.
  ASSERT_EQ(sent[0].parts.size(), 3u);
  ASSERT_NE(sent[0].part("file"), nullptr);
  EXPECT_EQ(sent[0].part("file")->file_name, "visit.mp3");
  EXPECT_EQ(sent[0].part("file")->content_type, "audio/mpeg");
  ASSERT_NE(sent[0].part("extension"), nullptr);
  EXPECT_EQ(sent[0].part("extension")->content, "mp3");
  ASSERT_NE(sent[0].part("start_time"), nullptr);
  EXPECT_EQ(sent[0].part("start_time")->content, "2026-03-01T09:00:00Z");
  // An absent time is left out, not sent as an empty field. That leaves three parts: file,
  // extension and start_time.
  EXPECT_EQ(sent[0].part("end_time"), nullptr);
}

// Checks the whole retry sequence on one path: first a service that keeps reporting the file part
// missing until the retries run out, then one that recovers after a single failure.
TEST_F(UploaderTest, MissingMultipartIsRetriedThreeTimesWithAWarmUpBeforeEach) {
  const std::string path = FakeCloudApi::session_path("v1", "sess-1", "/upload-audio");
  const std::string missing = R"({"detail":[{"type":"missing","loc":["body","upload_file"]}]})";
  // The single scripted reply answers every request to this path, so all attempts fail in the same
  // way.
  api_.route("POST", path, {ScriptedResponse::json(missing, 422).with_header("Server", "edge")});
  const auto start = rt_.now();
  auto failed = run([&]() -> awaitable<std::expected<void, ApiError>> {
    auto call = upload_audio(*client_, creds_, "sess-1", audio_);
    co_return co_await std::move(call);
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Server error (422): " + missing);
  // One first attempt and three retries make four uploads. The three HEAD requests are the
  // warm-ups, one for each retry and none before the first attempt.
  EXPECT_EQ(api_.requests_to("POST", path).size(), 4u);
  EXPECT_EQ(api_.requests_to("HEAD", "/").size(), 3u);
  const auto waited = rt_.now() - start;
  // The three pauses add up to 7500 ms before jitter, and jitter moves the sum by at most a
  // quarter either way: from 5625 ms to 9375 ms, plus one spare millisecond. Changing the backoff
  // steps means changing this sum.
  EXPECT_GE(waited, std::chrono::milliseconds(static_cast<int>(7500 * 0.75)));
  EXPECT_LE(waited, std::chrono::milliseconds(static_cast<int>(7500 * 1.25) + 1));
  int retries = 0;
  for (auto& m : logs_.messages()) {
    if (m.find("got missing-multipart 422, retrying (") != std::string::npos) {
      ++retries;
      // The counter rises before the comparison, so the lines must read 1/3, 2/3 and 3/3 in that
      // order.
      EXPECT_NE(m.find(std::to_string(retries) + "/3, backoff "), std::string::npos) << m;
      EXPECT_NE(m.find("headers=[server=edge"), std::string::npos) << m;
    }
  }
  EXPECT_EQ(retries, 3);
  EXPECT_TRUE(logs_.contains("failed after 4 attempt(s): 422"));

  // Then success: the success line counts the retries.
  api_.route("POST", path, {ScriptedResponse::json(missing, 422), ScriptedResponse::json("{}")});
  // The new script replaces the old one: the first upload gets the 422 and the second gets a 200.
  auto done = run([&]() -> awaitable<std::expected<void, ApiError>> {
    auto call = upload_audio(*client_, creds_, "sess-1", audio_);
    co_return co_await std::move(call);
  });
  EXPECT_TRUE(done);
  EXPECT_TRUE(logs_.contains(
      "[uploader] POST upload_audio session sess-1 \u2192 200 OK after 1 retry/retries"));
}

TEST_F(UploaderTest, Other422And401AreNotRetried) {
  const std::string path = FakeCloudApi::session_path("v1", "sess-1", "/upload-audio");
  // The body has the same shape as the retried one but names another field, so it is the field
  // name that decides about a retry.
  api_.route(
      "POST", path,
      {ScriptedResponse::json(R"({"detail":[{"type":"missing","loc":["body","other"]}]})", 422)});
  auto failed = run([&]() -> awaitable<std::expected<void, ApiError>> {
    auto call = upload_audio(*client_, creds_, "sess-1", audio_);
    co_return co_await std::move(call);
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(api_.requests_to("POST", path).size(), 1u);
  // The path is still scripted to answer 422, yet the next call gets 401: the fake checks the
  // token before it uses the script.
  api_.accept_tokens({"someone-else"});
  auto unauthorized = run([&]() -> awaitable<std::expected<void, ApiError>> {
    auto call = upload_audio(*client_, creds_, "sess-1", audio_);
    co_return co_await std::move(call);
  });
  ASSERT_FALSE(unauthorized);
  EXPECT_TRUE(unauthorized.error().is_unauthorized());
  // The count includes the 422 upload above, so two means that the 401 was answered by a single
  // attempt.
  EXPECT_EQ(api_.requests_to("POST", path).size(), 2u);
}

// The warm-up returns nothing, so its log lines are the only way to see the outcome. Any answer,
// even a 404, means that a connection was made; only a request that gets no answer is logged as
// failed.
TEST_F(UploaderTest, WarmUpLogsWhateverTheStatus) {
  api_.route("GET", "/", {ScriptedResponse::text("nope", 404)});
  run([&]() -> awaitable<void> {
    auto call = warm_up_connection_pool(*client_, creds_);
    co_await std::move(call);
  });
  EXPECT_TRUE(logs_.contains("[uploader] connection pool warmed ("));
  EXPECT_EQ(api_.requests_to("HEAD", "/").size(), 1u);
  api_.server().stop();
  run([&]() -> awaitable<void> {
    auto call = warm_up_connection_pool(*client_, creds_);
    co_await std::move(call);
  });
  EXPECT_TRUE(logs_.contains("[uploader] warmup request failed (non-fatal): "));
}

}  // namespace
}  // namespace tavio::app::engine
