// The online session's upload client against the fake cloud API over TLS, on virtual time: the
// chunk form, the answer classification with its one retry rule, the finish call and the backup
// upload, the https rule for the token, and what the log lines may carry.

#include "app/session/upload_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/cloud/fake_cloud_api.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::app {
namespace {

using boost::asio::awaitable;
using testing::FakeCloudApi;
using testing::ScriptedResponse;
using Outcome = std::expected<void, OnlineSessionError>;

// The ids in these paths are the "s-1" and "r-1" that the fixture's client() passes to create, so
// both places must change together. The ":transcribe" and ":finish" actions sit on the recording's
// path.
constexpr const char* kClientTranscribe =
    "/api/v2/ml-velmar/sessions/s-1/restful-segment-transcription/r-1:transcribe";
constexpr const char* kClientFinish =
    "/api/v2/ml-velmar/sessions/s-1/restful-segment-transcription/r-1:finish";
// Unlike the two paths above, this one names only the session and ends in "/".
constexpr const char* kClientBackup = "/api/v2/ml-velmar/sessions/s-1/backup-audios/";
// Doubles as a needle: the log checks search for this exact text, so it must not occur in any
// ordinary log line.
constexpr const char* kToken = "tok-secret-1";
// The one answer here that sets off the retry rule: a 422 naming both "file" and "index" as
// missing. Either marker alone counts as success. BODY-MARK sits in the body so that tests can
// prove no answer body reaches a line at info or above.
const std::string kMissingBoth =
    R"({"detail":[{"loc":["body","file"],"msg":"missing"},{"loc":["body","index"],"msg":"missing"}],"hint":"BODY-MARK"})";

// Members are destroyed in reverse order, so the runtime goes first, while the fake server and the
// log capture still exist. Keep rt_ last when adding members.
class UploadClientTest : public ::testing::Test {
 protected:
  // Builds a client that accepts the fake server's certificate through its CA file. The base URL
  // must be one that create accepts, since the result is dereferenced here. Without a jitter
  // argument an empty function is passed on, and a test should then not expect exact waits.
  UploadClient client(std::string base_url, UploadClient::JitterSource jitter = {}) {
    net::ClientOptions options;
    options.ca_file = api_.ca_file();
    auto made =
        UploadClient::create(std::move(base_url), kToken, "s-1", "r-1", options, std::move(jitter));
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  }

  // Drives one upload to its end on the runtime and returns its outcome. Capturing by reference
  // works because block_on does not return before the coroutine has finished with the arguments.
  Outcome upload(const UploadClient& c, std::string data, std::uint64_t index, float secs) {
    return rt_.block_on([&]() -> awaitable<Outcome> {
      auto call = c.upload_chunk(std::move(data), index, secs);
      co_return co_await std::move(call);
    });
  }

  // Looks only at the path without a doubled slash. Tests whose base URL ends in "/" have to ask
  // for "/" plus this path themselves.
  std::vector<testing::RecordedRequest> posts() const {
    return api_.requests_to("POST", kClientTranscribe);
  }
  // Each comparison adds 0 or 1, so the sum is the number of HEAD requests since the last clear.
  std::size_t heads() const {
    std::size_t n = 0;
    for (const auto& r : api_.requests()) n += r.method == "HEAD";
    return n;
  }
  // The capture also records debug lines, where a needle is allowed to appear, so the secrecy
  // checks must go through this filter and not through contains().
  bool logged_at_info_or_above(std::string_view needle) const {
    return logs_.first_mention(needle, log::Level::info).has_value();
  }

  FakeCloudApi api_;
  testing::LogCapture logs_{"debug"};
  // With virtual time the retry waits, up to 9.375 s in one test, are measured on the runtime's
  // clock and need not pass in real time.
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true}};
};

// Covers the free text helpers, which need neither server nor runtime, hence a suite of its own
// without the fixture.
TEST(UploadClientTextTest, SummaryStatusDurationAndBackoffForms) {
  // X-Cache is dropped for its control byte and X-Other because it is not one of the summarised
  // fields. The literal is split after \x01 because a hex escape takes every hex digit that
  // follows, and would swallow the "ed" of "edge".
  net::Headers headers{{"X-Cache",
                        "Miss from \x01"
                        "edge"},
                       {"Server", "gw"},
                       {"Content-Type", "application/json"},
                       {"X-Other", "left out"},
                       {"x-amzn-RequestId", "r-9"}};
  EXPECT_EQ(header_summary(headers),
            "server=gw, content-type=application/json, x-amzn-requestid=r-9");
  EXPECT_EQ(header_summary({}), "");

  // 503 has a registered phrase and 599 has none, so the pair covers the lookup and its
  // placeholder.
  EXPECT_EQ(status_display(503), "503 Service Unavailable");
  EXPECT_EQ(status_display(599), "599 <unknown status code>");
  EXPECT_EQ(version_display(net::HttpVersion::http2), "HTTP/2.0");

  // 12.345f is not exactly 12.345, yet "12.345" is the shortest text that reads back as the same
  // float. Whole numbers carry no decimal point: 30.0f gives "30".
  const std::vector<std::pair<float, std::string>> durations{
      {30.0f, "30"}, {12.345f, "12.345"}, {0.25f, "0.25"}, {12.5f, "12.5"}};
  for (const auto& [secs, text] : durations) EXPECT_EQ(duration_field(secs), text) << text;

  // 512 is below 1000 and stays in milliseconds. From there on the value is in seconds with
  // trailing zeros cut: 2034 gives 2.034, 1500 gives 1.5 and 5000 gives 5.
  EXPECT_EQ(backoff_text(std::chrono::milliseconds(512)), "512ms");
  EXPECT_EQ(backoff_text(std::chrono::milliseconds(2034)), "2.034s");
  EXPECT_EQ(backoff_text(std::chrono::milliseconds(5000)), "5s");
  EXPECT_EQ(backoff_text(std::chrono::milliseconds(1500)), "1.5s");

  // Everything before "body=" is kept, and the 7 bytes of {"x":1} are replaced by their count.
  EXPECT_EQ(without_body("500 Internal Server Error remote=a headers=[] body={\"x\":1}"),
            "500 Internal Server Error remote=a headers=[] body=<withheld, 7 bytes>");
  // No answer was received, so there is no body to withhold and the text must come back unchanged.
  EXPECT_EQ(without_body("network error: send failed: refused"),
            "network error: send failed: refused");
  // The finish and backup answers carry the service's body after the status.
  const std::vector<std::pair<std::string, std::string>> answers{
      {"Http: finish failed: 500 Internal Server Error patient Jane Roe",
       "Http: finish failed: 500 Internal Server Error body=<withheld, 16 bytes>"},
      {"Http: backup upload failed: 413 Payload Too Large {\"detail\":\"x\"}",
       "Http: backup upload failed: 413 Payload Too Large body=<withheld, 14 bytes>"},
      {"Http: backup upload failed: 599 <unknown status code> note",
       "Http: backup upload failed: 599 <unknown status code> body=<withheld, 4 bytes>"},
      {"Http: finish failed: 502 Bad Gateway ",
       "Http: finish failed: 502 Bad Gateway body=<withheld, 0 bytes>"},
      {"Http: finish failed: request timed out (POST https://h/p): no complete response",
       "Http: finish failed: request timed out (POST https://h/p): no complete response"},
  };
  // In the finish and backup texts the cut falls right after the reason phrase. "502 Bad Gateway "
  // with nothing behind it therefore gives 0 bytes, the 599 case is cut after its placeholder
  // phrase, and the timeout text, which has no status, stays whole.
  for (const auto& [text, logged] : answers) EXPECT_EQ(without_body(text), logged) << text;
}

TEST_F(UploadClientTest, TheTokenGoesOnlyToHttpsOrALoopbackHost) {
  // The scheme is matched without regard to case. 127.0.0.1.example.test begins like a loopback
  // address but is an ordinary remote name, so the whole host has to be compared and not a prefix.
  // A URL without a scheme is refused as well.
  const std::vector<std::pair<std::string, bool>> cases{{"https://api.example.test", true},
                                                        {"HTTPS://api.example.test/", true},
                                                        {"http://127.0.0.1:9", true},
                                                        {"http://localhost:8080", true},
                                                        {"http://[::1]:8080", true},
                                                        {"http://api.example.test", false},
                                                        {"http://127.0.0.1.example.test", false},
                                                        {"ftp://api.example.test", false},
                                                        {"api.example.test", false}};
  for (const auto& [url, accepted] : cases) {
    // Only create is called and no request is made, so the example hosts need not exist.
    auto made = UploadClient::create(url, kToken, "s-1", "r-1");
    EXPECT_EQ(made.has_value(), accepted) << url;
    if (!made) {
      EXPECT_EQ(made.error().kind(), OnlineSessionError::Kind::http) << url;
      EXPECT_TRUE(made.error().text().starts_with("http client init failed: ")) << url;
    }
  }
}

TEST_F(UploadClientTest, AChunkGoesOutAsAFormWithTheBearerToken) {
  api_.route("POST", kClientTranscribe, {ScriptedResponse::json("{}")});
  auto c = client(api_.base_url());
  // The explicit length of 5 is needed: built from the bare literal, the string would stop at the
  // zero byte and hold only "ID3". The bytes 0x00 and 0xff show that the audio passes through the
  // form unaltered.
  auto done = upload(c, std::string("ID3\x00\xff", 5), 3, 12.345f);
  ASSERT_TRUE(done.has_value());

  auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kToken);
  // Exactly file, index and duration; an additional form field would fail here.
  ASSERT_EQ(sent[0].parts.size(), 3u);
  const auto* file = sent[0].part("file");
  ASSERT_NE(file, nullptr);
  // The file name is made from the chunk index, here 3.
  EXPECT_EQ(file->file_name, "chunk-3.mp3");
  EXPECT_EQ(file->content_type, "audio/mpeg");
  EXPECT_EQ(file->content, std::string("ID3\x00\xff", 5));
  ASSERT_NE(sent[0].part("index"), nullptr);
  EXPECT_EQ(sent[0].part("index")->content, "3");
  ASSERT_NE(sent[0].part("duration"), nullptr);
  EXPECT_EQ(sent[0].part("duration")->content, "12.345");
  // The 5 bytes are the size of the audio, not of the whole form, and the seconds have the same
  // text as the duration field.
  EXPECT_TRUE(
      logs_.contains("online_session: chunk 3 uploaded successfully (5 bytes, 12.345s) "
                     "status=200 OK version=HTTP/1.1 session=s-1 recording=r-1"));
  EXPECT_FALSE(logged_at_info_or_above(kToken));
}

TEST_F(UploadClientTest, AnswersAreClassified) {
  // One scripted exchange: the answers in the order the server gives them, then the expected
  // outcome and number of posts.
  struct Case {
    const char* name;
    std::vector<ScriptedResponse> replies;
    std::optional<OnlineSessionError::Kind> error;  // none: success
    std::string text_prefix;
    // Counts every post including the first, so 1 means that no retry took place.
    std::size_t attempts;
  };
  // In the last case the first answer names both fields as missing and starts a retry; the second
  // is a 401, which ends the upload as Auth after two posts. The two cases with a single marker
  // must succeed at the first attempt.
  const std::vector<Case> cases{
      {"created", {ScriptedResponse::json("{}", 201)}, std::nullopt, "", 1},
      {"no content", {ScriptedResponse::text("", 204)}, std::nullopt, "", 1},
      {"401",
       {ScriptedResponse::json(R"({"detail":"expired"})", 401)},
       OnlineSessionError::Kind::auth,
       "unauthorized",
       1},
      {"422 with the file marker only",
       {ScriptedResponse::json(R"({"detail":[{"loc":["body","file"]}]})", 422)},
       std::nullopt,
       "",
       1},
      {"422 with the index marker only",
       {ScriptedResponse::json(R"({"detail":[{"loc":["body","index"]}]})", 422)},
       std::nullopt,
       "",
       1},
      {"500",
       {ScriptedResponse::text("boom BODY-MARK", 500)},
       OnlineSessionError::Kind::http,
       "upload failed: 500 Internal Server Error remote=127.0.0.1:",
       1},
      {"503 with summary headers",
       {ScriptedResponse::text("busy", 503)
            .with_header("Via", "1.1 edge")
            .with_header("X-Cache", "Error")},
       OnlineSessionError::Kind::http,
       "upload failed: 503 Service Unavailable remote=",
       1},
      // A field that looks like a status line is no status line.
      {"500 with a forged status field",
       {ScriptedResponse::text("boom BODY-MARK", 500).with_header("HTTP/1.1", "200")},
       OnlineSessionError::Kind::http,
       "upload failed: 500 Internal Server Error remote=127.0.0.1:",
       1},
      {"401 with a forged status field",
       {ScriptedResponse::json("{}", 401).with_header("HTTP/1.1", "200 OK")},
       OnlineSessionError::Kind::auth,
       "unauthorized",
       1},
      {"404",
       {ScriptedResponse::text("nope", 404)},
       OnlineSessionError::Kind::http,
       "upload failed: 404 Not Found",
       1},
      {"401 on the second attempt",
       {ScriptedResponse::json(kMissingBoth, 422), ScriptedResponse::json("{}", 401)},
       OnlineSessionError::Kind::auth,
       "unauthorized",
       2},
  };
  // A fixed byte near the middle of the range keeps the wait of the one retrying case the same on
  // every run.
  auto c = client(api_.base_url(), [] { return std::uint8_t{128}; });
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // One client serves all cases, so recorded requests and logs are cleared each time; otherwise
    // the post count and the log checks would include earlier cases.
    api_.server().clear_requests();
    api_.route("POST", kClientTranscribe, k.replies);
    logs_.clear();
    auto done = upload(c, "abc", 7, 1.5f);
    EXPECT_EQ(done.has_value(), !k.error.has_value());
    // Testing both sides keeps an unexpected failure in a success case from dereferencing an empty
    // optional; the line above has already reported it.
    if (!done && k.error) {
      EXPECT_EQ(done.error().kind(), *k.error);
      EXPECT_TRUE(done.error().text().starts_with(k.text_prefix)) << done.error().text();
    }
    EXPECT_EQ(posts().size(), k.attempts);
    // Has effect only for the cases whose answer contains the marker: the two 500s and the retried
    // 422.
    EXPECT_FALSE(logged_at_info_or_above("BODY-MARK"));
    EXPECT_FALSE(logged_at_info_or_above(kToken));
  }
}

TEST_F(UploadClientTest, TheBaseUrlIsJoinedUnchanged) {
  // A trailing "/" doubles the slash before the path; only the warm-up trims it.
  api_.route("POST", std::string("/") + kClientTranscribe, {ScriptedResponse::json("{}")});
  // The base URL ends in "/" and the path begins with one, so the request goes to "//api/v2/...".
  // The route above is registered under exactly that target.
  EXPECT_TRUE(upload(client(api_.base_url() + "/"), "abc", 1, 1.0f).has_value());
  ASSERT_EQ(api_.requests().size(), 1u);
  EXPECT_EQ(api_.requests()[0].target, std::string("/") + kClientTranscribe);
}

TEST_F(UploadClientTest, SummaryHeadersReachTheErrorText) {
  api_.route("POST", kClientTranscribe,
             {ScriptedResponse::text("busy", 503)
                  .with_header("Via", "1.1 edge")
                  .with_header("X-Cache", "Error")});
  // A 503 is not retried, so the single scripted answer decides the outcome.
  auto done = upload(client(api_.base_url()), "abc", 1, 1.0f);
  ASSERT_FALSE(done.has_value());
  // The error text does include the answer body ("body=busy"), which is why log lines must pass it
  // through without_body first. Field names appear in lower case, and the content-length of 4 is
  // the length of "busy".
  EXPECT_NE(
      done.error().text().find("version=HTTP/1.1 headers=[via=1.1 edge, content-type=text/plain, "
                               "content-length=4, x-cache=Error] body=busy"),
      std::string::npos)
      << done.error().text();
}

TEST_F(UploadClientTest, MissingMultipartIsRetriedThreeTimesWithJitteredWaitsAndWarmUps) {
  // The two ends of the jitter range. The base waits are 500 ms, 2 s and 5 s; byte 0 scales them
  // by 0.75 and byte 255 by 1.25, so the first wait is 375 ms or 625 ms.
  const std::vector<std::pair<std::uint8_t, std::vector<std::string>>> jitters{
      {0, {"375ms", "1.5s", "3.75s"}}, {255, {"625ms", "2.5s", "6.25s"}}};
  for (const auto& [byte, waits] : jitters) {
    SCOPED_TRACE(int(byte));
    api_.server().clear_requests();
    logs_.clear();
    api_.route("POST", kClientTranscribe, {ScriptedResponse::json(kMissingBoth, 422)});
    // The trailing "/" puts both URL rules into one test: posts go to the doubled slash, while the
    // warm-ups between them must still ask for a single "/".
    auto c = client(api_.base_url() + "/", [b = byte] { return b; });
    api_.route("POST", std::string("/") + kClientTranscribe,
               {ScriptedResponse::json(kMissingBoth, 422)});
    runtime::Duration elapsed{};
    auto done = rt_.block_on([&]() -> awaitable<Outcome> {
      // Both readings are taken inside the coroutine, on the runtime's own clock, so the
      // difference contains the virtual waits.
      const auto from = runtime::now();
      auto call = c.upload_chunk("abc", 4, 30.0f);
      auto result = co_await std::move(call);
      elapsed = runtime::now() - from;
      co_return result;
    });
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind(), OnlineSessionError::Kind::http);
    EXPECT_TRUE(
        done.error().text().starts_with("upload failed: missing-multipart 422 remote=127.0.0.1:"))
        << done.error().text();
    // The first attempt plus three retries. The route holds one scripted answer, and it serves all
    // four posts.
    EXPECT_EQ(api_.requests_to("POST", std::string("/") + kClientTranscribe).size(), 4u);
    // One warm-up for each retry and none for the first attempt.
    EXPECT_EQ(heads(), 3u);
    // Each HEAD goes to the base URL with exactly one trailing "/".
    for (const auto& r : api_.requests())
      if (r.method == "HEAD") {
        EXPECT_EQ(r.target, "/");
      }
    // The sums are 5625 ms for byte 0 and 9375 ms for byte 255.
    const auto expected_ms = byte == 0 ? 375 + 1500 + 3750 : 625 + 2500 + 6250;
    EXPECT_GE(elapsed, std::chrono::milliseconds(expected_ms));
    // The extra second leaves room for the requests themselves, yet is too short to hide a
    // repeated second or third wait.
    EXPECT_LT(elapsed, std::chrono::milliseconds(expected_ms + 1000));
    for (std::size_t i = 0; i < waits.size(); ++i)
      EXPECT_TRUE(logs_.contains(fmt::format("retrying ({} of 3, backoff {})", i + 1, waits[i])))
          << waits[i];
    // Attempts are counted with the first one, retries without it: 3 retries make 4 attempts.
    EXPECT_TRUE(
        logs_.contains("online_session: chunk 4 upload failed after 4 attempt(s) session=s-1"));
    EXPECT_TRUE(logs_.contains("connection pool warmed"));
    EXPECT_FALSE(logged_at_info_or_above("BODY-MARK"));
  }
}

TEST_F(UploadClientTest, ARetryThatSucceedsSaysSo) {
  api_.route("POST", kClientTranscribe,
             {ScriptedResponse::json(kMissingBoth, 422), ScriptedResponse::json("{}")});
  // No jitter source is given, so the length of the wait is left open and only the retry itself is
  // checked.
  auto done = upload(client(api_.base_url()), "abc", 2, 1.0f);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(posts().size(), 2u);
  // The success line differs from the first-attempt one: it states the number of retries, here 1
  // for two posts.
  EXPECT_TRUE(
      logs_.contains("online_session: chunk 2 uploaded successfully after 1 retry/retries "
                     "status=200 OK version=HTTP/1.1"));
}

TEST_F(UploadClientTest, NetworkFailuresAreNotRetried) {
  // A port nobody listens on: the server is stopped before the request.
  std::string base = api_.base_url();
  // The base URL is read before the stop so that the client aims at the port the server has just
  // given up.
  api_.server().stop();
  auto done = upload(client(base), "abc", 1, 1.0f);
  ASSERT_FALSE(done.has_value());
  // The failure comes before any status exists, so the text has "network error" where other
  // failures have the status.
  EXPECT_TRUE(done.error().text().starts_with("upload failed: network error: send failed: "))
      << done.error().text();
  // One attempt shows that the retry rule is for the missing-multipart 422 and not for failures in
  // general.
  EXPECT_TRUE(logs_.contains("upload failed after 1 attempt(s)"));
}

TEST_F(UploadClientTest, WarmUpLogsAnyAnswerAndNeverFails) {
  auto c = client(api_.base_url() + "///");
  rt_.block_on([&]() -> awaitable<void> {
    auto call = c.warm_up();
    co_await std::move(call);
  });
  // No HEAD route is scripted, so the test does not depend on which status the server gives; one
  // request must arrive whatever the answer.
  ASSERT_EQ(api_.requests().size(), 1u);
  EXPECT_EQ(api_.requests()[0].method, "HEAD");
  EXPECT_EQ(api_.requests()[0].target, "/");
  // The warm-up carries the bearer token too, so the https rule matters for it as much as for
  // uploads.
  EXPECT_EQ(api_.requests()[0].header("Authorization"), std::string("Bearer ") + kToken);
  // The log line shows the base URL as it was given, with all three slashes, although the request
  // target was trimmed to one.
  EXPECT_TRUE(logs_.contains("online_session: connection pool warmed (" + api_.base_url() +
                             "///) remote=127.0.0.1:"));
}

TEST_F(UploadClientTest, FinishAndBackupMakeOneAttemptEach) {
  testing::TempDir dir;
  const auto backup = dir.path() / "recording-20261217-101500.mp3";
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the upload reads it.
  std::ofstream(backup, std::ios::binary) << "MP3DATA";

  struct Case {
    const char* name;
    ScriptedResponse reply;
    // The display form puts the kind before the text, so these strings check both at once.
    std::optional<std::string> finish_error;  // display form; none: success
    std::optional<std::string> backup_error;
  };
  const std::vector<Case> cases{
      {"204", ScriptedResponse::text("", 204), std::nullopt, std::nullopt},
      {"401", ScriptedResponse::json("{}", 401), "Auth: unauthorized", "Auth: unauthorized"},
      {"500", ScriptedResponse::text("oops", 500),
       "Http: finish failed: 500 Internal Server Error oops",
       "Http: backup upload failed: 500 Internal Server Error oops"},
      {"500 with a forged status field",
       ScriptedResponse::text("oops", 500).with_header("HTTP/1.1", "200"),
       "Http: finish failed: 500 Internal Server Error oops",
       "Http: backup upload failed: 500 Internal Server Error oops"},
  };
  auto c = client(api_.base_url());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    api_.server().clear_requests();
    api_.route("POST", kClientFinish, {k.reply});
    api_.route("POST", kClientBackup, {k.reply});
    // Both calls run one after the other, and the backup is sent even when finish failed, so each
    // case checks both answers.
    auto [finished, uploaded] = rt_.block_on([&]() -> awaitable<std::pair<Outcome, Outcome>> {
      auto finish = c.finish();
      auto f = co_await std::move(finish);
      auto up = c.upload_backup(backup.string());
      auto b = co_await std::move(up);
      co_return std::pair{std::move(f), std::move(b)};
    });
    // Turns the outcome into the form of the table, where an empty optional stands for success, so
    // one comparison covers both results.
    EXPECT_EQ(finished ? std::nullopt : std::optional(finished.error().display()), k.finish_error);
    EXPECT_EQ(uploaded ? std::nullopt : std::optional(uploaded.error().display()), k.backup_error);
    // A single request even after a 500: neither call retries.
    ASSERT_EQ(api_.requests_to("POST", kClientFinish).size(), 1u);
    EXPECT_TRUE(api_.requests_to("POST", kClientFinish)[0].body.empty());
    auto sent = api_.requests_to("POST", kClientBackup);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].parts.size(), 2u);
    const auto* file = sent[0].part("file");
    ASSERT_NE(file, nullptr);
    // The form carries only the last part of the path, not the temporary directory.
    EXPECT_EQ(file->file_name, "recording-20261217-101500.mp3");
    EXPECT_EQ(file->content_type, "audio/mpeg");
    EXPECT_EQ(file->content, "MP3DATA");
    ASSERT_NE(sent[0].part("extension"), nullptr);
    // The extension is sent without its dot.
    EXPECT_EQ(sent[0].part("extension")->content, "mp3");
    EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kToken);
  }
}

TEST_F(UploadClientTest, BackupNamesAndAMissingFile) {
  testing::TempDir dir;
  // The byte 0xff can never occur in valid UTF-8, so this file name cannot be sent as text.
  const auto odd = dir.path() /
                   "odd\xff"
                   ".mp3";
  std::ofstream(odd, std::ios::binary) << "X";
  api_.route("POST", kClientBackup, {ScriptedResponse::text("", 201)});
  auto c = client(api_.base_url());
  auto [odd_result, missing] = rt_.block_on([&]() -> awaitable<std::pair<Outcome, Outcome>> {
    auto first = c.upload_backup(odd.string());
    auto a = co_await std::move(first);
    // This file was never created, so the upload has to fail at the read.
    auto second = c.upload_backup((dir.path() / "gone.mp3").string());
    auto b = co_await std::move(second);
    co_return std::pair{std::move(a), std::move(b)};
  });
  EXPECT_TRUE(odd_result.has_value());
  // Two uploads but one request: the missing file ends its upload before anything is sent.
  ASSERT_EQ(api_.requests_to("POST", kClientBackup).size(), 1u);
  ASSERT_NE(api_.requests_to("POST", kClientBackup)[0].part("file"), nullptr);
  // The unreadable name is replaced by a fixed one, and the upload still succeeds.
  EXPECT_EQ(api_.requests_to("POST", kClientBackup)[0].part("file")->file_name, "backup.mp3");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().text().starts_with("backup read failed: ")) << missing.error().text();
}

TEST_F(UploadClientTest, ANewTokenReachesEveryCopy) {
  // The server now refuses the token the client starts with, so success is possible only with the
  // new one.
  api_.accept_tokens({"tok-new"});
  api_.route("POST", kClientTranscribe, {ScriptedResponse::json("{}")});
  auto original = client(api_.base_url());
  // Copied before the new token is set: the copy can learn of it only through the shared token
  // cell.
  UploadClient copy = original;
  EXPECT_EQ(upload(copy, "a", 1, 1.0f).error().kind(), OnlineSessionError::Kind::auth);
  // Set on the original but used through the copy, which held the old token a moment ago.
  original.set_token("tok-new");
  EXPECT_TRUE(upload(copy, "a", 1, 1.0f).has_value());
}

}  // namespace
}  // namespace tavio::app
