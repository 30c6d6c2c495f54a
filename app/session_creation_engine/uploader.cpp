/*
 * Sends the HTTP calls of a session: create, patch, audio upload, and transcription from one file
 * or from numbered chunks. Each call builds its URL from the base address, adds the bearer token
 * and a time limit, and turns every failure into an ApiError. The two file uploads share
 * post_multipart_with_retry. That function and upload_chunk repeat a send only for a 422 that
 * reports the file part as missing; other failures go straight back to the caller. For chunks, the
 * recording id returned by start_segment_transcription has to be passed to upload_chunk and
 * finish_segment_transcription.
 */
#include "app/session_creation_engine/uploader.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>

#include "app/utils/url_parts.h"
#include "base/json_strict.h"
#include "base/log.h"
#include "base/utf8.h"
#include "base/utf8_lossy.h"
#include "net/http_request.h"
#include "net/http_response.h"
#include "net/url.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::app::engine {

// Writes the text as a JSON string, so quotes and control characters are escaped and the log entry
// stays on one line: Some("a\"b"). An empty string gives Some(""), which stays distinct from None.
std::string debug_text(const std::optional<std::string>& value) {
  if (!value) return "None";
  return fmt::format("Some({})", nlohmann::json(*value).dump());
}

// HTTP/2 answers carry no reason phrase, so the standard one is looked up by code: 200 becomes
// "200 OK". A code without a known phrase is shown as the bare number.
std::string status_text(const net::ResponseHead& head) {
  std::string_view reason = head.reason.empty() ? net::canonical_reason(head.status) : head.reason;
  if (reason.empty()) return std::to_string(head.status);
  return fmt::format("{} {}", head.status, reason);
}

// Takes the request by value and hands it back, so callers must move it in and use the returned
// one. The time limit is passed in because warm-up, session calls and uploads each have their own.
net::Request authorised(net::Request request, const EngineCredentials& credentials,
                        std::chrono::milliseconds timeout) {
  request.bearer(credentials.token);
  request.total_timeout = timeout;
  return request;
}

// The status rule every call shares: 401 is Unauthorized (body unread); another status
// outside 2xx is ServerError with the error body, an unreadable one counting as empty.
boost::asio::awaitable<std::optional<ApiError>> status_failure(net::StreamingResponse& answer) {
  if (answer.status() == 401) co_return ApiError(ApiError::Unauthorized{});
  // nullopt means success, and the body is still unread at this point, so the caller can go on to
  // read and decode it.
  if (answer.head().is_success()) co_return std::nullopt;
  auto body = co_await answer.read_to_end();
  co_return ApiError(ApiError::ServerError{static_cast<std::uint16_t>(answer.status()),
                                           read_error_body(body ? *body : std::string())});
}

namespace {

constexpr std::string_view kUploaderTarget = "session_engine::uploader";
// Counts the repeats, not the sends: three retries allow up to four sends in all.
constexpr int kMaxMissingMultipartRetries = 3;
// One base wait for each retry. The array needs at least kMaxMissingMultipartRetries entries, as
// missing_multipart_wait indexes it with retry - 1.
constexpr std::array<int, 3> kMissingMultipartBaseMs{500, 2000, 5000};

std::string debug_number(const std::optional<std::uint64_t>& value) {
  if (!value) return "None";
  return fmt::format("Some({})", *value);
}

std::string version_text(net::HttpVersion version) {
  const auto name = net::version_with_minor(version);
  return std::string(name.empty() ? "HTTP/?" : name);
}

std::string remote_text(const net::ResponseHead& head) {
  return head.remote ? head.remote->to_string() : std::string("unknown");
}

// Durations as "612ms" or "1.873s".
std::string duration_text(std::chrono::milliseconds wait) {
  // Below one second the count is printed as it is. From there on three decimals are written and
  // trailing zeros removed: 1873 gives "1.873s", 2500 gives "2.5s", and 2000 goes from "2.000" to
  // "2." to "2s". The zero loop stops at the decimal point at the latest, so 10000 stays "10s".
  if (wait.count() < 1000) return fmt::format("{}ms", wait.count());
  std::string text = fmt::format("{:.3f}", static_cast<double>(wait.count()) / 1000.0);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text + "s";
}

// The size has a meaning only while error is empty.
struct OpenedFile {
  std::uint64_t size = 0;
  std::optional<std::error_code> error;
};

// Makes blocking file calls, so it is run through spawn_blocking and not on the event loop.
// Opening the file also proves that it can be read, which asking for its size would not show.
OpenedFile open_and_measure(const std::filesystem::path& path) {
  OpenedFile out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // errno is read at once, before another library call can overwrite it.
    out.error = std::error_code(errno, std::generic_category());
    return out;
  }
  std::error_code ec;
  out.size = std::filesystem::file_size(path, ec);
  // Only recorded, with no early return, so that the descriptor is closed on both outcomes.
  if (ec) out.error = ec;
  ::close(fd);
  return out;
}

// Expects retry from 1 to kMaxMissingMultipartRetries; 0 would index outside the table. The random
// byte scales the base by 0.75 to 1.25, so the first wait lies between 375 and 625 ms, the second
// between 1500 and 2500 ms and the third between 3750 and 6250 ms. The spread keeps clients that
// failed together from retrying together.
std::chrono::milliseconds missing_multipart_wait(int retry) {
  // One generator for each thread, seeded on first use, so that no lock is needed.
  static thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> byte(0, 255);
  const double base = kMissingMultipartBaseMs[static_cast<std::size_t>(retry - 1)];
  const double factor = 0.75 + 0.5 * byte(generator) / 255.0;
  return std::chrono::milliseconds(static_cast<std::int64_t>(base * factor));
}

// Inserts the segment as it stands. It must already come from id_path_segment, or characters such
// as '/' and '?' in an id would change the URL.
std::string session_url(const EngineCredentials& credentials, std::string_view prefix,
                        const std::string& segment, std::string_view suffix) {
  return join_api_url(credentials.base_url, fmt::format("{}{}{}", prefix, segment, suffix));
}

}  // namespace

net::ClientOptions engine_client_options() {
  // The CA of TAVIO_API_CA_FILE, when set, comes with every client's defaults.
  return net::ClientOptions{};
}

std::string join_api_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url(base);
  url += '/';
  url += path;
  return url;
}

std::expected<std::string, ApiError> id_path_segment(std::string_view id, std::string_view what) {
  // An empty id would leave out its path segment. "." and ".." consist of characters that
  // percent-encoding leaves alone, and URL handling may resolve them as directory steps, so the
  // request would reach another path.
  if (id.empty() || id == "." || id == "..") {
    return std::unexpected(ApiError(
        ApiError::Io{IoErrorKind::invalid_input, fmt::format("{} is not a valid id", what)}));
  }
  return net::percent_encode(id);
}

ApiError api_error_from_http(const net::HttpError& error) {
  // Timeout is tested before connect, so an error that is both is labelled "timeout: ". The prefix
  // is the only place where the distinction survives, since all three branches return the Network
  // kind.
  if (error.is_timeout()) return ApiError(ApiError::Network{"timeout: " + error.message()});
  if (error.is_connect()) return ApiError(ApiError::Network{"connect: " + error.message()});
  return ApiError(ApiError::Network{error.message()});
}

ApiErrorShort api_error_short_from_http(const net::HttpError& error) {
  auto full = api_error_from_http(error);
  // std::get throws if the variant holds another kind. This relies on api_error_from_http
  // returning Network in every branch; a new kind there needs a change here.
  return ApiErrorShort(std::get<ApiError::Network>(full.variant()));
}

std::string read_error_body(std::string_view bytes) {
  // Decoded before the limit is applied, because replacing invalid bytes can make the text longer
  // than the input.
  std::string text = utf8_lossy(bytes);
  if (text.size() <= kErrorBodyLimit) return text;
  // Indexing text[cut] is valid because the text is longer than the limit here. If the cut falls
  // inside a multi-byte character, the loop steps back over its continuation bytes (10xxxxxx) to
  // the lead byte, and the resize then drops the character whole. The result may be a few bytes
  // shorter than the limit, never longer.
  std::size_t cut = kErrorBodyLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) --cut;
  text.resize(cut);
  return text;
}

std::string diagnostic_headers(const net::Headers& headers) {
  return net::diagnostic_header_summary(headers);
}

// Looks for a validation error such as {"detail":[{"type":"missing","loc":["body","file"]}]} that
// names the given field. One matching entry is enough. Text that isn't JSON or has another shape
// gives false, which the upload loops take as "do not retry"; this includes a body that
// read_error_body cut in the middle.
bool is_missing_body_field(std::string_view body, std::string_view field) {
  auto value = json::parse_strict(body);
  if (!value || !value->is_object()) return false;
  auto detail = value->find("detail");
  if (detail == value->end() || !detail->is_array()) return false;
  for (const auto& item : *detail) {
    if (!item.is_object()) continue;
    auto type = item.find("type");
    auto loc = item.find("loc");
    if (type == item.end() || loc == item.end()) continue;
    // The path must have exactly two parts, so an error deeper inside the field does not count. A
    // type that is not a string simply compares unequal.
    if (*type != "missing" || !loc->is_array() || loc->size() != 2) continue;
    // is_string() has to come first: get<std::string>() throws for a number, and a location may
    // hold an array index.
    if ((*loc)[0] == "body" && (*loc)[1].is_string() && (*loc)[1].get<std::string>() == field)
      return true;
  }
  return false;
}

// The declared name wins, then the last component of the path, then a fixed name. Both candidates
// must be valid UTF-8, since the result is also logged through nlohmann's dump(), which throws on
// invalid text by default.
std::string upload_file_name(const std::filesystem::path& path,
                             const std::optional<std::string>& declared_name) {
  if (declared_name && !declared_name->empty() && utf8::is_valid(*declared_name)) {
    return *declared_name;
  }
  std::string name = path.filename().string();
  if (name.empty() || !utf8::is_valid(name)) return "audio.mp3";
  return name;
}

// Returns the extension without its dot and with its case kept: "rec.WAV" gives "WAV". Names such
// as "rec", "rec." and ".rec" have none and fall back to "mp3".
std::string upload_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  if (ext.empty() || !utf8::is_valid(ext)) return "mp3";
  return ext;
}

// Sends a HEAD request to the base address so that a later call may find an open connection. It
// reports nothing to the caller: a transport failure is only logged, and the status is not
// examined, so even a 401 counts as warmed.
boost::asio::awaitable<void> warm_up_connection_pool(const net::HttpClient& client,
                                                     const EngineCredentials& credentials) {
  auto request = authorised(net::Request::head(join_api_url(credentials.base_url, "/")),
                            credentials, kWarmUpTimeout);
  auto answer = co_await client.send_streaming(std::move(request));
  if (!answer) {
    TAVIO_WARN(kUploaderTarget, "[uploader] warmup request failed (non-fatal): {}",
               answer.error().message());
    co_return;
  }
  const std::string remote = remote_text(answer->head());
  // Read to the end because an HTTP/1.1 connection can be reused only after its answer has been
  // consumed. The outcome is ignored on purpose, as nothing here depends on the content.
  auto drained = co_await answer->read_to_end();
  (void)drained;
  TAVIO_INFO(kUploaderTarget, "[uploader] connection pool warmed ({}) remote={}",
             loggable_url(credentials.base_url), remote);
}

// The client and the credentials are held by reference across the suspensions, so both must live
// until the awaitable has finished. The timezone is taken by value and lives in the coroutine
// frame. The same split holds for the calls below.
boost::asio::awaitable<std::expected<std::string, ApiError>> create_session(
    const net::HttpClient& client, const EngineCredentials& credentials,
    std::optional<std::string> timezone) {
  const std::string url = join_api_url(credentials.base_url, "/api/v2/ml-velmar/sessions/");
  TAVIO_DEBUG(kUploaderTarget, "[uploader] POST {} \u2014 timezone={}", loggable_url(url),
              debug_text(timezone));
  auto request = net::Request::post(url);
  request.json(session_create_body(timezone));
  request = authorised(std::move(request), credentials, kSessionCallTimeout);
  auto answer = co_await client.send_streaming(std::move(request));
  if (!answer) co_return std::unexpected(api_error_from_http(answer.error()));
  TAVIO_DEBUG(kUploaderTarget, "[uploader] POST create_session \u2192 {}",
              status_text(answer->head()));
  // Has to come before the body is read below: on failure it consumes the error body itself, on
  // success it leaves the body for the decoder.
  auto failure = co_await status_failure(*answer);
  if (failure) co_return std::unexpected(std::move(*failure));
  auto body = co_await answer->read_to_end();
  if (!body) co_return std::unexpected(api_error_from_http(body.error()));
  auto session_id = decode_session_create_response(*body);
  // A 2xx answer that can't be decoded becomes a ParseError, which the retry wrapper treats as
  // final, so a session that may already exist is not created again by a resend.
  if (!session_id) co_return std::unexpected(ApiError(ApiError::ParseError{session_id.error()}));
  TAVIO_DEBUG(kUploaderTarget, "[uploader] Created session_id={}", *session_id);
  co_return std::move(*session_id);
}

boost::asio::awaitable<std::expected<void, ApiError>> patch_session(
    const net::HttpClient& client, const EngineCredentials& credentials, std::string session_id,
    SessionPatch patch) {
  auto segment = id_path_segment(session_id, "session id");
  // A bad id ends the call before anything is sent. Its Io error is one of the kinds that the
  // retry wrapper does not repeat.
  if (!segment) co_return std::unexpected(std::move(segment.error()));
  const std::string url = session_url(credentials, "/api/v1/ml-velmar/sessions/", *segment, "");
  // Serves the log line only; the request body is built from the patch itself by
  // session_patch_body.
  const std::optional<std::string> mode =
      patch.transcribe ? std::optional<std::string>("TRANSCRIBE") : std::nullopt;
  TAVIO_DEBUG(kUploaderTarget,
              "[uploader] PATCH {} \u2014 created_time_local={}, duration={}, transcribe_mode={}",
              loggable_url(url), debug_text(patch.created_time_local), debug_number(patch.duration),
              debug_text(mode));
  auto request = net::Request::patch(url);
  request.json(session_patch_body(patch));
  request = authorised(std::move(request), credentials, kSessionCallTimeout);
  auto answer = co_await client.send_streaming(std::move(request));
  if (!answer) co_return std::unexpected(api_error_from_http(answer.error()));
  TAVIO_DEBUG(kUploaderTarget, "[uploader] PATCH session {} \u2192 {}", session_id,
              status_text(answer->head()));
  auto failure = co_await status_failure(*answer);
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return std::expected<void, ApiError>{};
}

boost::asio::awaitable<std::expected<void, ApiError>> upload_audio(
    const net::HttpClient& client, const EngineCredentials& credentials, std::string session_id,
    std::filesystem::path audio_path, std::optional<std::string> declared_name) {
  auto segment = id_path_segment(session_id, "session id");
  if (!segment) co_return std::unexpected(std::move(segment.error()));
  MultipartUpload upload;
  upload.client = &client;
  upload.credentials = credentials;
  upload.url = session_url(credentials, "/api/v1/ml-velmar/sessions/", *segment, "/upload-audio");
  // Must run before the next line moves audio_path away, because the path is the fallback for the
  // name.
  upload.file_name = upload_file_name(audio_path, declared_name);
  upload.audio_path = std::move(audio_path);
  upload.file_field = "upload_file";
  upload.label = fmt::format("POST upload_audio session {}", session_id);
  auto posting = post_multipart_with_retry(std::move(upload));
  auto answer = co_await std::move(posting);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // The answer is dropped with its body unread; a 2xx status alone counts as success.
  co_return std::expected<void, ApiError>{};
}

// Differs from upload_audio in that a 2xx status is not enough: the body must decode and must also
// say is_success, or the caller gets an error.
boost::asio::awaitable<std::expected<HardwareAudioTranscriptionResponse, ApiError>>
hardware_audio_transcription(const net::HttpClient& client, const EngineCredentials& credentials,
                             std::string session_id, std::filesystem::path audio_path,
                             std::optional<std::string> start_time,
                             std::optional<std::string> end_time,
                             std::optional<std::string> declared_name) {
  auto segment = id_path_segment(session_id, "session id");
  if (!segment) co_return std::unexpected(std::move(segment.error()));
  MultipartUpload upload;
  upload.client = &client;
  upload.credentials = credentials;
  upload.url = session_url(credentials, "/api/v2/ml-velmar/sessions/", *segment,
                           "/hardware-audio-transcription");
  upload.file_name = upload_file_name(audio_path, declared_name);
  upload.text_fields.emplace_back("extension", upload_extension(audio_path));
  // Times that were not given are left out of the form entirely and are not sent as empty fields.
  if (start_time) upload.text_fields.emplace_back("start_time", *start_time);
  if (end_time) upload.text_fields.emplace_back("end_time", *end_time);
  upload.audio_path = std::move(audio_path);
  // Used twice: as the name of the form part and as the field that is looked for in a 422 answer.
  // The part is called "upload_file" in upload_audio, so the name can't be shared.
  upload.file_field = "file";
  upload.label = fmt::format("POST hardware_audio_transcription session {}", session_id);
  TAVIO_DEBUG(kUploaderTarget, "[uploader] {} \u2014 start_time={}, end_time={}", upload.label,
              debug_text(start_time), debug_text(end_time));
  // Copied because the upload is moved into the next call while the label is still needed for the
  // log line after it.
  const std::string label = upload.label;
  auto posting = post_multipart_with_retry(std::move(upload));
  auto answer = co_await std::move(posting);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto body = co_await answer->read_to_end();
  if (!body) co_return std::unexpected(api_error_from_http(body.error()));
  auto decoded = decode_hardware_audio_transcription_response(*body);
  if (!decoded) co_return std::unexpected(ApiError(ApiError::ParseError{decoded.error()}));
  TAVIO_DEBUG(kUploaderTarget, "[uploader] {} \u2192 is_success={}, recording_id={}", label,
              decoded->is_success, decoded->recording_id);
  // The server can report a failure inside a 2xx answer. It becomes TranscriptionFailed with the
  // server's message, or with a fixed text when that is empty, so the error always says something.
  if (!decoded->is_success) {
    std::string text = decoded->message.empty() ? std::string("server returned is_success=false")
                                                : std::move(decoded->message);
    co_return std::unexpected(ApiError(ApiError::TranscriptionFailed{std::move(text)}));
  }
  co_return std::move(*decoded);
}

// Always writes three decimals, so 1.5 becomes "1.500" and 2 becomes "2.000".
std::string chunk_duration_text(float duration) {
  return fmt::format("{:.3f}", static_cast<double>(duration));
}

namespace {

constexpr std::string_view kSegmentPrefix = "/api/v2/ml-velmar/sessions/";

std::expected<std::string, ApiError> segment_start_url(const EngineCredentials& credentials,
                                                       const std::string& session_id) {
  auto segment = id_path_segment(session_id, "session id");
  if (!segment) return std::unexpected(std::move(segment.error()));
  return session_url(credentials, kSegmentPrefix, *segment, "/restful-segment-transcription");
}

// Checks the session id first, then the recording id. The action is appended to the encoded id
// without a slash, so it must bring its own colon: the URL ends in
// "/restful-segment-transcription/<recording>:finish".
std::expected<std::string, ApiError> recording_url(const EngineCredentials& credentials,
                                                   const std::string& session_id,
                                                   const std::string& recording_id,
                                                   std::string_view action) {
  auto start = segment_start_url(credentials, session_id);
  if (!start) return start;
  auto recording = id_path_segment(recording_id, "recording id");
  if (!recording) return std::unexpected(std::move(recording.error()));
  return fmt::format("{}/{}{}", *start, *recording, action);
}

}  // namespace

boost::asio::awaitable<std::expected<std::string, ApiError>> start_segment_transcription(
    const net::HttpClient& client, const EngineCredentials& credentials, std::string session_id) {
  auto url = segment_start_url(credentials, session_id);
  if (!url) co_return std::unexpected(std::move(url.error()));
  TAVIO_DEBUG(kUploaderTarget, "[uploader] POST {} \u2014 start segment transcription",
              loggable_url(*url));
  auto request = authorised(net::Request::post(*url), credentials, kSessionCallTimeout);
  auto answer = co_await client.send_streaming(std::move(request));
  if (!answer) co_return std::unexpected(api_error_from_http(answer.error()));
  auto failure = co_await status_failure(*answer);
  if (failure) co_return std::unexpected(std::move(*failure));
  auto body = co_await answer->read_to_end();
  if (!body) co_return std::unexpected(api_error_from_http(body.error()));
  auto recording_id = decode_start_segment_transcription_response(*body);
  if (!recording_id)
    co_return std::unexpected(ApiError(ApiError::ParseError{recording_id.error()}));
  TAVIO_DEBUG(kUploaderTarget,
              "[uploader] start_segment_transcription session={} \u2192 recording_id={}",
              session_id, *recording_id);
  co_return std::move(*recording_id);
}

// The chunk is held through a shared pointer to constant bytes, so every retry builds its form
// from the same buffer and the caller may let go of its own reference.
boost::asio::awaitable<std::expected<void, ApiError>> upload_chunk(
    const net::HttpClient& client, const EngineCredentials& credentials, std::string session_id,
    std::string recording_id, std::uint64_t index, float duration,
    std::shared_ptr<const std::string> bytes) {
  auto url = recording_url(credentials, session_id, recording_id, ":transcribe");
  if (!url) co_return std::unexpected(std::move(url.error()));
  int retries = 0;
  for (;;) {
    // Built anew in each round, since the form is moved into the request and the request into the
    // send.
    net::MultipartForm form;
    form.bytes("file", bytes, fmt::format("chunk-{}.mp3", index), "audio/mpeg");
    form.text("index", std::to_string(index));
    form.text("duration", chunk_duration_text(duration));
    auto request = net::Request::post(*url);
    request.form(std::move(form));
    request = authorised(std::move(request), credentials, kSessionCallTimeout);
    auto answer = co_await client.send_streaming(std::move(request));
    if (!answer) co_return std::unexpected(api_error_from_http(answer.error()));
    if (answer->head().is_success()) co_return std::expected<void, ApiError>{};
    if (answer->status() == 401) co_return std::unexpected(ApiError(ApiError::Unauthorized{}));
    const auto status = static_cast<std::uint16_t>(answer->status());
    auto raw = co_await answer->read_to_end();
    // An unreadable body counts as empty. That never matches the missing-field check, so such a
    // 422 is returned at once.
    std::string body = read_error_body(raw ? *raw : std::string());
    // Sending again makes sense only when the server says that it did not see the file part; a 422
    // for another reason would come back the same. After three retries the fourth such answer
    // falls through to the ServerError below.
    if (status == 422 && retries < kMaxMissingMultipartRetries &&
        is_missing_body_field(body, "file")) {
      ++retries;
      const auto wait = missing_multipart_wait(retries);
      // Counts against the number of sends, so the first retry reads "1 of 4". The log line of
      // post_multipart_with_retry counts against the retries and reads "1/3".
      TAVIO_WARN(kUploaderTarget,
                 "[uploader] chunked upload chunk {} retrying ({} of {}, backoff {}) session={} "
                 "recording={}",
                 index, retries, kMaxMissingMultipartRetries + 1, duration_text(wait), session_id,
                 recording_id);
      co_await runtime::sleep(wait);
      continue;
    }
    co_return std::unexpected(ApiError(ApiError::ServerError{status, std::move(body)}));
  }
}

boost::asio::awaitable<std::expected<void, ApiError>> finish_segment_transcription(
    const net::HttpClient& client, const EngineCredentials& credentials, std::string session_id,
    std::string recording_id) {
  auto url = recording_url(credentials, session_id, recording_id, ":finish");
  if (!url) co_return std::unexpected(std::move(url.error()));
  auto request = authorised(net::Request::post(*url), credentials, kSessionCallTimeout);
  auto answer = co_await client.send_streaming(std::move(request));
  if (!answer) co_return std::unexpected(api_error_from_http(answer.error()));
  auto failure = co_await status_failure(*answer);
  if (failure) co_return std::unexpected(std::move(*failure));
  // As in patch_session, the status decides alone and a success body is not read.
  co_return std::expected<void, ApiError>{};
}

// Returns the 2xx answer with its body unread, so the caller can decode it or drop it. The upload
// is taken by value and lives in the coroutine frame across all rounds, but its client is a plain
// pointer that must stay valid until the end.
boost::asio::awaitable<std::expected<net::StreamingResponse, ApiError>> post_multipart_with_retry(
    MultipartUpload upload) {
  int retries = 0;
  for (;;) {
    // The coroutine has to run on a Runtime, as the pointer is used without a check.
    auto* runtime = runtime::Runtime::current();
    // Copies the path, because the upload still needs its own for the form and for later rounds.
    // The file is measured again in each round, so one that vanished during a back-off ends in an
    // Io error and not in another send.
    auto measure = [path = upload.audio_path] { return open_and_measure(path); };
    auto opened = co_await runtime->spawn_blocking(std::move(measure));
    // Two levels of failure: here the background task itself did not complete, below it ran and
    // reported why the file could not be opened or measured.
    if (!opened)
      co_return std::unexpected(
          ApiError(ApiError::Io{IoErrorKind::other, "background task failed"}));
    if (opened->error) {
      co_return std::unexpected(
          ApiError(ApiError::Io{io_error_kind_from(*opened->error), opened->error->message()}));
    }
    // Used in log lines only; the form reads the file by its path.
    const std::uint64_t size = opened->size;

    net::MultipartForm form;
    form.file(upload.file_field, upload.audio_path, upload.file_name, "audio/mpeg");
    for (const auto& [name, value] : upload.text_fields) form.text(name, value);
    // The 4 is written out and equals kMaxMissingMultipartRetries + 1, so both must change
    // together.
    TAVIO_DEBUG(kUploaderTarget, "[uploader] POST {} \u2014 file={}, size={} bytes (attempt {}/4)",
                loggable_url(upload.url), nlohmann::json(upload.file_name).dump(), size,
                retries + 1);
    auto request = net::Request::post(upload.url);
    request.form(std::move(form));
    request = authorised(std::move(request), upload.credentials, kUploadTimeout);
    auto answer = co_await upload.client->send_streaming(std::move(request));
    if (!answer) co_return std::unexpected(api_error_from_http(answer.error()));

    // Copied as text now, because the log lines further down are written after the body has been
    // read.
    const std::string remote = remote_text(answer->head());
    const std::string version = version_text(answer->head().version);
    if (answer->status() == 401) {
      TAVIO_WARN(kUploaderTarget, "[uploader] {} \u2192 401 unauthorized remote={}", upload.label,
                 remote);
      co_return std::unexpected(ApiError(ApiError::Unauthorized{}));
    }
    if (answer->head().is_success()) {
      if (retries == 0) {
        TAVIO_INFO(kUploaderTarget, "[uploader] {} \u2192 {} (size={} bytes) version={} remote={}",
                   upload.label, status_text(answer->head()), size, version, remote);
      } else {
        TAVIO_INFO(kUploaderTarget,
                   "[uploader] {} \u2192 {} after {} retry/retries version={} remote={}",
                   upload.label, status_text(answer->head()), retries, version, remote);
      }
      co_return std::move(*answer);
    }
    const std::string headers = diagnostic_headers(answer->head().headers);
    const auto status = static_cast<std::uint16_t>(answer->status());
    auto raw = co_await answer->read_to_end();
    const std::string body = read_error_body(raw ? *raw : std::string());
    // The same rule as in upload_chunk, but with the field name of this upload, so it works for
    // "upload_file" and "file" alike.
    if (status == 422 && retries < kMaxMissingMultipartRetries &&
        is_missing_body_field(body, upload.file_field)) {
      ++retries;
      const auto wait = missing_multipart_wait(retries);
      TAVIO_WARN(kUploaderTarget,
                 "[uploader] {} got missing-multipart 422, retrying ({}/{}, backoff {}) remote={} "
                 "version={} "
                 "headers=[{}]: {}",
                 upload.label, retries, kMaxMissingMultipartRetries, duration_text(wait), remote,
                 version, headers, body);
      co_await runtime::sleep(wait);
      // Runs after the pause and before the next send, so the retry may find a fresh connection. A
      // failed warm-up does not stop the retry, but it can add up to its own time limit to the
      // wait.
      co_await warm_up_connection_pool(*upload.client, upload.credentials);
      continue;
    }
    // Reached for every other failing status and for a missing-file 422 once the retries are used
    // up; in that case it reports 4 attempts.
    TAVIO_WARN(
        kUploaderTarget,
        "[uploader] {} failed after {} attempt(s): {} remote={} version={} headers=[{}] body={}",
        upload.label, retries + 1, status, remote, version, headers, body);
    co_return std::unexpected(ApiError(ApiError::ServerError{status, body}));
  }
}

}  // namespace tavio::app::engine
