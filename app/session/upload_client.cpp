/*
 * Sends a session's audio to the service over HTTP: numbered chunks, a finish call and a backup
 * file. create refuses an unfit base URL and builds the HTTP client that the requests share. Each
 * request asks bearer for the token while it is being built, so a token stored by set_token
 * reaches later requests without a new client. upload_chunk repeats an attempt after one kind of
 * 422, while finish and upload_backup send once. A 401 to these three comes back as an auth error,
 * other failures as http errors, and chunk failure texts pass through without_body before they
 * reach a warning.
 */
#include "app/session/upload_client.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>

#include "base/body_text.h"
#include "base/log.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "net/http_request.h"
#include "net/url.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::app {

namespace {

constexpr const char* kUploadClientLog = "app::session::online_session";
constexpr std::string_view kServicePath = "/api/v2/ml-velmar/sessions/";
// Base wait before the first, second and third retry. The array is sized by the retry limit, so
// raising the limit without adding entries here would leave zero waits.
constexpr std::array<std::chrono::milliseconds, kMissingMultipartRetries> kRetryBase{
    std::chrono::milliseconds(500), std::chrono::milliseconds(2000),
    std::chrono::milliseconds(5000)};

// Why the token may not be sent to this base URL, or nothing.
std::optional<std::string> insecure_base_url(std::string_view base_url) {
  if (net::is_https_or_loopback_http(base_url)) return std::nullopt;
  return "the service base URL must use https";
}

std::string remote_text(const net::ResponseHead& head) {
  return head.remote ? head.remote->to_string() : "unknown";
}

// A missing content type is passed on as an empty one.
std::string body_text(const net::Response& response) {
  auto type = response.headers.get("content-type");
  return decode_body_text(response.body, type ? *type : std::string_view{});
}

std::uint8_t random_byte() {
  // One engine per thread needs no lock. The distribution draws an int because the standard does
  // not define it for 8-bit types; the range makes the narrowing lossless.
  thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(engine));
}

// One attempt's classification; its display text ends up in logs and in the Http error.
struct UploadError {
  // The kind decides what upload_chunk does: missing_multipart_422 may be retried, ignorable_422
  // counts as success, and the others end the upload with an error.
  enum class Kind { network, unauthorized, ignorable_422, missing_multipart_422, status };
  explicit UploadError(Kind k, std::string text = {}) : kind(k), message(std::move(text)) {}
  Kind kind;
  std::string message;  // network
  // This and the fields below are filled for error answers other than 401; a network error carries
  // its message instead.
  int status = 0;
  std::string remote;
  std::string version;
  std::string headers;
  std::string body;

  // The body comes last in each form that has one, which lets without_body cut the text from a
  // marker to the end.
  std::string display() const {
    switch (kind) {
      case Kind::network:
        return "network error: " + message;
      case Kind::unauthorized:
        return "401 unauthorized";
      case Kind::ignorable_422:
        return "ignorable 422: " + body;
      case Kind::missing_multipart_422:
        return fmt::format("missing-multipart 422 remote={} version={} headers=[{}] body={}",
                           remote, version, headers, body);
      case Kind::status:
        return fmt::format("{} remote={} version={} headers=[{}] body={}", status_display(status),
                           remote, version, headers, body);
    }
    return {};
  }
};

}  // namespace

std::string header_summary(const net::Headers& headers) {
  return net::diagnostic_header_summary(headers);
}

// For example "500 Internal Server Error", or "599 <unknown status code>" for a code with no known
// reason. without_answer_body rebuilds this text to find where the status ends, so both must keep
// using the same wording.
std::string status_display(int status) {
  auto reason = net::canonical_reason(status);
  return fmt::format("{} {}", status, reason.empty() ? "<unknown status code>" : reason);
}

std::string version_display(net::HttpVersion version) {
  const auto name = net::version_with_minor(version);
  return std::string(name.empty() ? "HTTP/0.9" : name);
}

std::string duration_field(float seconds) { return format_f32(seconds); }

// Below one second the wait is shown in whole milliseconds, otherwise in seconds with trailing
// zeros dropped: 375 gives "375ms", 1500 gives "1.5s" and 2000 gives "2s".
std::string backoff_text(std::chrono::milliseconds wait) {
  if (wait < std::chrono::seconds(1)) return fmt::format("{}ms", wait.count());
  std::string text = fmt::format("{}.{:03}", wait.count() / 1000, wait.count() % 1000);
  while (text.back() == '0') text.pop_back();
  // The zero stripping stops at the point at the latest, so 10000 goes from "10.000" to "10." and
  // then to "10", keeping its own zero.
  if (text.back() == '.') text.pop_back();
  return text + "s";
}

namespace {

// "finish failed: 500 Internal Server Error {body}" and the backup's like it: the status, then
// the answer's body. The end of the status is known from the status itself.
std::optional<std::string> without_answer_body(std::string_view error_text) {
  for (std::string_view prefix : {"finish failed: ", "backup upload failed: "}) {
    auto at = error_text.find(prefix);
    if (at == std::string_view::npos) continue;
    auto rest = error_text.substr(at + prefix.size());
    int status = 0;
    // Reads at most three characters, so digits that follow the status can't be taken into it.
    auto [end, ec] =
        std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), status);
    // A transport failure has the same prefix but a message instead of a status; such text is left
    // for the other checks.
    if (ec != std::errc() || end != rest.data() + 3) continue;
    const auto shown = status_display(status);
    if (!rest.starts_with(shown)) continue;
    auto body = rest.substr(shown.size());
    if (body.starts_with(' ')) body.remove_prefix(1);
    // "finish failed: 500 Internal Server Error oops" becomes "finish failed: 500 Internal Server
    // Error body=<withheld, 4 bytes>"; the separating space is not counted.
    return fmt::format("{}{} body=<withheld, {} bytes>", error_text.substr(0, at + prefix.size()),
                       shown, body.size());
  }
  return std::nullopt;
}

}  // namespace

// Shortens an error text for logging: what precedes the answer's body stays, the body is replaced
// by a marker. Text in none of the known forms is returned unchanged.
std::string without_body(std::string_view error_text) {
  // This form goes first because its body may itself contain " body=", and cutting there would
  // leave the start of the body in the result.
  if (auto withheld = without_answer_body(error_text)) return std::move(*withheld);
  auto at = error_text.find(" body=");
  if (at == std::string_view::npos) {
    // "ignorable 422: {body}" is the other form that carries an answer body.
    constexpr std::string_view kIgnorable = "ignorable 422: ";
    auto ignorable = error_text.find(kIgnorable);
    if (ignorable == std::string_view::npos) return std::string(error_text);
    return std::string(error_text.substr(0, ignorable + kIgnorable.size())) + "<withheld>";
  }
  // The 6 is the length of " body=": in "x body=abc", 10 characters with the marker at 1, 3 bytes
  // are withheld.
  return fmt::format("{} body=<withheld, {} bytes>", error_text.substr(0, at),
                     error_text.size() - at - 6);
}

// Token state behind a shared pointer, which is why set_token can be const and a new token is seen
// by whoever holds the same cell. The mutex guards both fields.
struct UploadClient::TokenCell {
  mutable std::mutex mutex;
  std::string token;
  // Goes up by one with each set_token, even if the token is the same, so comparing two readings
  // shows whether a token was stored in between.
  std::uint64_t generation = 0;
};

UploadClient::UploadClient(std::string base_url, std::shared_ptr<TokenCell> token,
                           std::string session_id, std::string recording_id, net::HttpClient client,
                           JitterSource jitter)
    : base_url_(std::move(base_url)),
      token_(std::move(token)),
      session_id_(std::move(session_id)),
      recording_id_(std::move(recording_id)),
      client_(std::move(client)),
      jitter_(std::move(jitter)) {}

std::expected<UploadClient, OnlineSessionError> UploadClient::create(
    std::string base_url, std::string token, std::string session_id, std::string recording_id,
    net::ClientOptions options, JitterSource jitter) {
  // Checked before anything is built, so no client that would send the token to a refused URL
  // comes into being.
  if (auto refused = insecure_base_url(base_url))
    return std::unexpected(OnlineSessionError::http("http client init failed: " + *refused));
  // Overrides whatever total timeout the caller put in the options.
  options.total_timeout = kUploadRequestTimeout;
  auto client = net::HttpClient::create(std::move(options));
  if (!client)
    return std::unexpected(
        OnlineSessionError::http("http client init failed: " + client.error().message()));
  auto cell = std::make_shared<TokenCell>();
  cell->token = std::move(token);
  // upload_chunk calls the jitter source without checking it, so an empty one has to be replaced
  // here.
  if (!jitter) jitter = random_byte;
  return UploadClient(std::move(base_url), std::move(cell), std::move(session_id),
                      std::move(recording_id), std::move(*client), std::move(jitter));
}

void UploadClient::set_token(std::string token) const {
  std::lock_guard lock(token_->mutex);
  token_->token = std::move(token);
  ++token_->generation;
}

std::uint64_t UploadClient::token_generation() const {
  std::lock_guard lock(token_->mutex);
  return token_->generation;
}

// Returns a copy made under the lock, so no lock is held while a request is in flight.
std::string UploadClient::bearer() const {
  std::lock_guard lock(token_->mutex);
  return "Bearer " + token_->token;
}

// With action "finish", session s-1 and recording r-1, the part after the service path is
// "s-1/restful-segment-transcription/r-1:finish".
std::string UploadClient::segment_url(std::string_view action) const {
  return fmt::format("{}{}{}/restful-segment-transcription/{}:{}", base_url_, kServicePath,
                     session_id_, recording_id_, action);
}

// Sends a HEAD request so that a connection can be open before audio is sent. Nothing is reported
// to the caller: a transport failure is just logged, and an answer of whatever status counts as
// warmed.
boost::asio::awaitable<void> UploadClient::warm_up() const {
  std::string url = base_url_;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += '/';
  auto request = net::Request::head(std::move(url));
  request.header("Authorization", bearer());
  // Gives this request its own limit in place of the client-wide upload timeout.
  request.timeout(std::chrono::duration_cast<std::chrono::milliseconds>(kWarmUpRequestTimeout));
  auto answer = co_await client_.send(std::move(request));
  if (!answer) {
    TAVIO_WARN(kUploadClientLog, "online_session: warmup request failed (non-fatal): {}",
               answer.error().message());
    co_return;
  }
  TAVIO_INFO(kUploadClientLog, "online_session: connection pool warmed ({}) remote={}",
             net::redact_url(base_url_), remote_text(*answer));
}

// Uploads one chunk and waits through its retries, so the caller is held for the backoffs as well.
// Success means a success status or a 422 classed as ignorable.
boost::asio::awaitable<std::expected<void, OnlineSessionError>> UploadClient::upload_chunk(
    std::string data, std::uint64_t index, float duration_secs) const {
  const std::string duration = duration_field(duration_secs);
  TAVIO_DEBUG(kUploadClientLog,
              "online_session: uploading chunk {} ({} bytes, {}s) session={} recording={}", index,
              data.size(), duration, session_id_, recording_id_);
  // Keeps the bytes for the whole loop: a retry needs them again, and the log lines need their
  // size.
  const auto shared = std::make_shared<const std::string>(std::move(data));
  int retries = 0;
  for (;;) {
    // Form and request are moved into the send, so each attempt builds new ones. That also picks
    // up a token replaced during the backoff.
    net::MultipartForm form;
    form.bytes("file", std::make_shared<const std::string>(*shared),
               fmt::format("chunk-{}.mp3", index), "audio/mpeg");
    form.text("index", std::to_string(index));
    form.text("duration", duration);
    auto request = net::Request::post(segment_url("transcribe"));
    request.header("Authorization", bearer());
    request.form(std::move(form));
    auto answer = co_await client_.send(std::move(request));

    // Still empty after the classification below means that the attempt succeeded.
    std::optional<UploadError> failure;
    std::string status_text;
    std::string version_text;
    if (!answer) {
      failure = UploadError{UploadError::Kind::network, "send failed: " + answer.error().message()};
    } else {
      status_text = status_display(answer->status);
      version_text = version_display(answer->version);
      if (answer->status == 401) {
        failure = UploadError{UploadError::Kind::unauthorized};
      } else if (!answer->is_success()) {
        UploadError error{UploadError::Kind::status};
        error.status = answer->status;
        error.remote = remote_text(*answer);
        error.version = version_text;
        error.headers = header_summary(answer->headers);
        error.body = body_text(*answer);
        if (answer->status == 422) {
          // The service reports both form fields as absent although they were sent. The match is
          // on exact text and needs both, so a 422 naming just one of them is ignorable.
          const bool missing = error.body.find(R"("loc":["body","file"])") != std::string::npos &&
                               error.body.find(R"("loc":["body","index"])") != std::string::npos;
          error.kind =
              missing ? UploadError::Kind::missing_multipart_422 : UploadError::Kind::ignorable_422;
        }
        failure = std::move(error);
      }
    }

    // The bound keeps the index into kRetryBase in range and allows kMissingMultipartRetries + 1
    // attempts in all. Once it is reached, the same failure falls through to the final error;
    // network errors get there at once.
    if (failure && failure->kind == UploadError::Kind::missing_multipart_422 &&
        retries < kMissingMultipartRetries) {
      const auto base = kRetryBase[static_cast<std::size_t>(retries)];
      ++retries;
      // Maps the byte 0..255 to a factor of 0.75..1.25, so a base of 500 ms gives waits from 375
      // to 625 ms and chunks that failed together spread out.
      const double factor = 0.75 + 0.5 * static_cast<double>(jitter_()) / 255.0;
      const auto wait = std::chrono::milliseconds(
          static_cast<std::int64_t>(static_cast<double>(base.count()) * factor));
      TAVIO_WARN(kUploadClientLog,
                 "online_session: chunk {} retryable error, retrying ({} of {}, backoff {}) "
                 "session={} recording={}: {}",
                 index, retries, kMissingMultipartRetries, backoff_text(wait), session_id_,
                 recording_id_, without_body(failure->display()));
      co_await runtime::sleep(wait);
      // Runs after the wait, right before the next attempt; if it fails, that attempt is still
      // made.
      co_await warm_up();
      continue;
    }

    if (!failure) {
      if (retries == 0) {
        TAVIO_INFO(kUploadClientLog,
                   "online_session: chunk {} uploaded successfully ({} bytes, {}s) status={} "
                   "version={} session={} recording={}",
                   index, shared->size(), duration, status_text, version_text, session_id_,
                   recording_id_);
      } else {
        TAVIO_INFO(kUploadClientLog,
                   "online_session: chunk {} uploaded successfully after {} retry/retries "
                   "status={} version={} session={} recording={}",
                   index, retries, status_text, version_text, session_id_, recording_id_);
      }
      co_return std::expected<void, OnlineSessionError>{};
    }
    switch (failure->kind) {
      case UploadError::Kind::ignorable_422:
        TAVIO_DEBUG(kUploadClientLog,
                    "online_session: chunk {} ignored backend 422 ({} bytes, {}s) session={} "
                    "recording={}: {}",
                    index, shared->size(), duration, session_id_, recording_id_, failure->body);
        // Reported as success, so the caller does not see that the service turned this chunk down.
        co_return std::expected<void, OnlineSessionError>{};
      case UploadError::Kind::unauthorized:
        TAVIO_WARN(kUploadClientLog,
                   "online_session: chunk {} upload unauthorized session={} recording={}", index,
                   session_id_, recording_id_);
        co_return std::unexpected(OnlineSessionError::auth("unauthorized"));
      default: {
        const std::string display = failure->display();
        TAVIO_WARN(kUploadClientLog,
                   "online_session: chunk {} upload failed after {} attempt(s) session={} "
                   "recording={}: {}",
                   index, retries + 1, session_id_, recording_id_, without_body(display));
        // The returned text keeps the answer's body, unlike the log line above; without_body
        // recognises this form too.
        co_return std::unexpected(OnlineSessionError::http("upload failed: " + display));
      }
    }
  }
}

// Makes a single attempt; repeating it is left to the caller.
boost::asio::awaitable<std::expected<void, OnlineSessionError>> UploadClient::finish() const {
  auto url = segment_url("finish");
  TAVIO_DEBUG(kUploadClientLog, "online_session: calling :finish for session={} recording={}",
              session_id_, recording_id_);
  auto request = net::Request::post(std::move(url));
  request.header("Authorization", bearer());
  auto answer = co_await client_.send(std::move(request));
  if (!answer)
    co_return std::unexpected(
        OnlineSessionError::http("finish failed: " + answer.error().message()));
  if (answer->status == 401) co_return std::unexpected(OnlineSessionError::auth("unauthorized"));
  if (answer->is_success()) {
    TAVIO_INFO(kUploadClientLog, "online_session: :finish completed for session={} recording={}",
               session_id_, recording_id_);
    co_return std::expected<void, OnlineSessionError>{};
  }
  // The prefix, the status and one space before the body are what without_answer_body looks for,
  // so change them together.
  co_return std::unexpected(OnlineSessionError::http(
      fmt::format("finish failed: {} {}", status_display(answer->status), body_text(*answer))));
}

// read_by limits the reading of the file alone; the request that follows runs under the client's
// total timeout. An empty file is still sent.
boost::asio::awaitable<std::expected<void, OnlineSessionError>> UploadClient::upload_backup(
    std::string path, runtime::TimePoint read_by) const {
  auto url = fmt::format("{}{}{}/backup-audios/", base_url_, kServicePath, session_id_);
  TAVIO_DEBUG(kUploadClientLog, "online_session: uploading backup audio from {} for session={}",
              path, session_id_);
  // The path is copied into the job, not moved, since the file name is taken from it further down.
  auto read = [path]() -> std::expected<std::string, std::string> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::string(std::strerror(errno)));
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::unexpected(std::string("read error"));
    return bytes;
  };
  // With a runtime the file is read on its blocking pool, which keeps a slow disk from stalling
  // other coroutines. Without one it is read in place and read_by plays no part.
  auto* runtime = runtime::Runtime::current();
  std::expected<std::string, std::string> bytes;
  if (runtime != nullptr) {
    // A read given up goes on unobserved on its pool thread; the job owns what it reads.
    std::expected<std::expected<std::expected<std::string, std::string>, runtime::JoinError>,
                  runtime::Elapsed>
        job;
    // The largest time point stands for no deadline.
    if (read_by == runtime::TimePoint::max()) {
      job = co_await runtime->spawn_blocking(std::move(read));
    } else {
      auto reading = runtime::timeout_at(read_by, runtime->spawn_blocking(std::move(read)));
      job = co_await std::move(reading);
    }
    // The three nested results are unwrapped from the outside in: deadline passed, job did not
    // run, then the read's own bytes or error.
    if (!job) {
      bytes = std::unexpected(std::string("timed out"));
    } else if (*job) {
      bytes = std::move(**job);
    } else {
      bytes = std::unexpected(std::string("the read did not run"));
    }
  } else {
    bytes = read();
  }
  if (!bytes)
    co_return std::unexpected(OnlineSessionError::http("backup read failed: " + bytes.error()));

  std::string file_name = std::filesystem::path(path).filename().string();
  // A path ending in a slash has an empty file name, and a name need not be valid UTF-8; both get
  // a fixed name.
  if (file_name.empty() || !utf8::is_valid(file_name)) file_name = "backup.mp3";
  net::MultipartForm form;
  form.bytes("file", std::make_shared<const std::string>(std::move(*bytes)), std::move(file_name),
             "audio/mpeg");
  form.text("extension", "mp3");
  auto request = net::Request::post(std::move(url));
  request.header("Authorization", bearer());
  request.form(std::move(form));
  auto answer = co_await client_.send(std::move(request));
  if (!answer)
    co_return std::unexpected(
        OnlineSessionError::http("backup upload failed: " + answer.error().message()));
  if (answer->status == 401) co_return std::unexpected(OnlineSessionError::auth("unauthorized"));
  if (answer->is_success()) {
    TAVIO_INFO(kUploadClientLog,
               "online_session: backup audio uploaded successfully for session={}", session_id_);
    co_return std::expected<void, OnlineSessionError>{};
  }
  // Has the same layout as the finish error, with the second prefix that without_answer_body
  // knows.
  co_return std::unexpected(OnlineSessionError::http(fmt::format(
      "backup upload failed: {} {}", status_display(answer->status), body_text(*answer))));
}

}  // namespace tavio::app
