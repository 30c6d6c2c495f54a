/*
 * Sends a WAV chunk to the transcription service and turns the answer into a result or a typed
 * error. transcribe_chunk builds the form, checks the base URL, posts, and sorts the answer by its
 * status; a refused form or URL ends it before anything is sent. transcribe_chunk_with_retry calls
 * it in a loop with a new copy of the chunk each time, and it alone decides about waiting and
 * resending. An answer that reports missing form fields has its own retry count and delays there,
 * and also starts warm_up as a detached task. Response bodies are summarised for the log, while
 * the errors keep them whole.
 */
#include "app/audio/transcription/transcription_client.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <random>

#include "app/utils/base_url.h"
#include "base/log.h"
#include "base/quoted_text.h"
#include "base/utf8_lossy.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::app::transcription {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

constexpr std::string_view kClientTarget = "app::audio::transcription";
constexpr std::string_view kRetryTarget = "app::dictation";
constexpr auto kWarmUpLimit = 10s;
// Counts resends, not sends: the third missing-fields answer is the one that ends the call.
constexpr std::uint32_t kMissingFieldsRetries = 2;

std::uint8_t system_random_byte() {
  // One device per thread, so callers on different threads do not share its state. The mask keeps
  // the low eight bits, giving 0 to 255.
  thread_local std::random_device device;
  return static_cast<std::uint8_t>(device() & 0xFF);
}

// Both fields are present even without ids, then with empty values, so the log records keep one
// shape.
std::vector<log::Field> id_fields(const std::optional<DictationIds>& ids) {
  return {{"dictation_id", ids ? ids->dictation_id : std::string()},
          {"dictation_recording_id", ids ? ids->dictation_recording_id : std::string()}};
}

// For lines that carry structured fields; lines without them use the TAVIO_ macros.
void log_with(log::Level level, std::string_view target, std::vector<log::Field> fields,
              std::string message) {
  if (log::detail::level_may_pass(level) && log::enabled(level, target)) {
    log::dispatch(level, target, std::move(message), std::move(fields));
  }
}

// A base URL as it may be logged: a query or fragment could carry a secret.
std::string loggable(std::string_view url) {
  return std::string(url.substr(0, url.find_first_of("?#")));
}

std::string peer_text(const net::ResponseHead& head) {
  return head.remote ? head.remote->to_string() : std::string("unknown");
}

// The body as text; only UTF-8 is expected from the service, other bytes become U+FFFD.
std::string body_text(const net::Response& response) { return utf8_lossy(response.body); }

std::string duration_text(std::chrono::milliseconds d) {
  // Whole seconds are printed without a fraction: 200ms gives "200ms", 1000ms gives "1s" and
  // 1600ms gives "1.6s".
  if (d >= 1s && d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  if (d >= 1s) return fmt::format("{}s", static_cast<double>(d.count()) / 1000.0);
  return fmt::format("{}ms", d.count());
}

}  // namespace

std::string chunk_time_text(runtime::WallTimePoint when) {
  // Floor cuts and does not round, so 07.123456 becomes 07.123. It also keeps the fraction
  // positive before 1970: one millisecond before the epoch is second -1 plus 999 ms, printed as
  // 23:59:59.999.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(when);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(ms);
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm tm{};
  // The _r form fills the caller's struct, where plain gmtime would share one static buffer
  // between threads.
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, (ms - seconds).count());
}

std::expected<std::string, std::string> trimmed_base_url(const std::string& base_url) {
  auto parsed = parse_base_url(base_url);
  if (!parsed) return std::unexpected(parsed.error());
  std::string text = parsed->text;
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::expected<net::MultipartForm, DictationTranscriptionError> transcription_form(
    ChunkUpload chunk, const std::vector<std::string>& languages) {
  using E = DictationTranscriptionError;
  net::MultipartForm form;
  // Moves the audio out of the chunk, which is why the chunk is taken by value. The form keeps a
  // shared pointer to the bytes.
  form.bytes("file", std::make_shared<const std::string>(std::move(chunk.wav)), "audio.wav",
             "audio/wav");
  form.text("chunk_index", std::to_string(chunk.chunk_index));
  form.text("duration", std::to_string(chunk.duration_ms));
  // The name is repeated once for each language, in the given order; an empty list adds no part.
  for (const auto& language : languages) form.text("languages[]", language);
  form.text("is_desktop", "true");
  if (chunk.ids) {
    // Ids without a time stop the request, while a time without ids is left out silently.
    if (!chunk.produced_at) {
      return std::unexpected(
          E(E::Other{"chunk_produced_at is required when dictation IDs are provided"}));
    }
    form.text("dictation_id", chunk.ids->dictation_id);
    form.text("dictation_recording_id", chunk.ids->dictation_recording_id);
    form.text("chunk_produced_at", chunk_time_text(*chunk.produced_at));
  }
  if (chunk.last_chunk_context) {
    // Serialised before either part is added, so "is_last_chunk" and the context go into the form
    // together or not at all.
    auto context = last_chunk_context_json(*chunk.last_chunk_context);
    if (!context) {
      return std::unexpected(
          E(E::Parse{"Failed to serialize last_chunk_context: " + context.error()}));
    }
    form.text("is_last_chunk", "true");
    form.text("last_chunk_context", std::move(*context));
  }
  return form;
}

// The base URL is stored unchecked. Each request checks it again, so a bad one shows up as a
// failed transcription and not at construction.
DictationTranscriptionClient::DictationTranscriptionClient(std::string base_url,
                                                           std::string auth_token,
                                                           std::vector<std::string> languages,
                                                           std::optional<std::string> country,
                                                           net::HttpClient http)
    : base_url_(std::move(base_url)),
      auth_token_(std::move(auth_token)),
      languages_(std::move(languages)),
      country_(std::move(country)),
      http_(std::move(http)),
      random_byte_(&system_random_byte) {}

awaitable<TranscriptionOutcome> DictationTranscriptionClient::transcribe_chunk(
    ChunkUpload chunk) const {
  using E = DictationTranscriptionError;
  log_with(log::Level::info, kClientTarget, id_fields(chunk.ids),
           fmt::format("[Dictation] [DictationTranscriptionClient] Transcribing {} bytes, {}ms, "
                       "has_context={}",
                       chunk.wav.size(), chunk.duration_ms, chunk.last_chunk_context.has_value()));

  // Copied because the next line moves the chunk away, and the later log lines still need the ids.
  const auto ids = chunk.ids;
  auto form = transcription_form(std::move(chunk), languages_);
  if (!form) co_return std::unexpected(std::move(form.error()));

  auto base = trimmed_base_url(base_url_);
  if (!base) co_return std::unexpected(E(E::Other{base.error()}));
  const std::string url = *base + "/transcribe-chunk-dictation";
  log_with(log::Level::info, kClientTarget, id_fields(ids),
           fmt::format("[Dictation] [DictationTranscriptionClient] Request: POST {} (base_url={}, "
                       "languages={}, country={})",
                       loggable(url), loggable(base_url_), quoted_list(languages_),
                       quoted_optional(country_)));

  auto request = net::Request::post(url);
  request.header("Authorization", "Bearer " + auth_token_);
  if (country_) request.header("X-Country", *country_);
  request.form(std::move(*form));
  auto sent = co_await http_.send(std::move(request));
  if (!sent) co_return std::unexpected(E(E::Request{std::move(sent.error())}));
  // Refers into sent, which lives in the coroutine's frame until the function returns.
  const net::Response& response = *sent;

  const std::string remote = peer_text(response);
  log_with(log::Level::info, kClientTarget, id_fields(ids),
           fmt::format("[Dictation] [DictationTranscriptionClient] Response: status={}, "
                       "content-type={}, content-length={}, remote={}",
                       status_text(response.status),
                       quoted_optional(response.headers.get("content-type")),
                       quoted_optional(response.headers.get("content-length")), remote));

  // This status has two meanings, told apart by the body. A missing-fields body becomes an error
  // that the retry wrapper resends; another body counts as audio too short and gives a successful,
  // empty result.
  if (response.status == 422) {
    std::string body = body_text(response);
    auto fields = id_fields(ids);
    // Both inserts go to the front, so the record begins with tag, then remote_addr, then the ids.
    fields.insert(fields.begin(), {"remote_addr", remote});
    if (is_missing_multipart_fields(body)) {
      fields.insert(fields.begin(), {"tag", "dictation_missing_multipart_422_detected"});
      // Has to run before the return below, which moves the body into the error.
      log_with(log::Level::warn, kClientTarget, std::move(fields),
               "[Dictation] [DictationTranscriptionClient] missing-multipart 422 body=" +
                   summarize_error_body(body));
      co_return std::unexpected(E(E::MissingMultipartFields{std::move(body), remote}));
    }
    fields.insert(fields.begin(), {"tag", "dictation_unknown_422"});
    log_with(log::Level::warn, kClientTarget, std::move(fields),
             "[Dictation] [DictationTranscriptionClient] 422 fell through to audio-too-short "
             "branch body=" +
                 summarize_error_body(body));
    // For example {"detail":"Audio too short"} ends here: the caller sees success with no text,
    // and nothing is resent.
    co_return DictationTranscriptionResult{};
  }
  if (response.is_success()) {
    const std::string body = body_text(response);
    auto parsed = parse_transcription_result(body);
    if (!parsed) {
      const auto message = fmt::format("Failed to parse response JSON: {} (body length: {} bytes)",
                                       parsed.error(), body.size());
      TAVIO_ERROR(kClientTarget, "[Dictation] [DictationTranscriptionClient] {}", message);
      co_return std::unexpected(E(E::Parse{message}));
    }
    co_return std::move(*parsed);
  }
  // Reached by each status that is neither 422 nor a success. The error keeps the status, from
  // which the retry wrapper can tell a 503 from a 401.
  std::string body = body_text(response);
  log_with(log::Level::error, kClientTarget, id_fields(ids),
           fmt::format("[Dictation] [DictationTranscriptionClient] Transcription failed: {} - {}",
                       status_text(response.status), summarize_error_body(body)));
  co_return std::unexpected(
      E(E::Server{std::move(body), static_cast<std::uint16_t>(response.status)}));
}

// A refused base URL ends this without a log line. An answer of whatever status counts as warmed,
// as only a failed exchange takes the warning branch.
awaitable<void> DictationTranscriptionClient::warm_up() const {
  auto base = trimmed_base_url(base_url_);
  if (!base) co_return;
  auto request = net::Request::head(*base + "/");
  request.header("Authorization", "Bearer " + auth_token_);
  request.timeout(kWarmUpLimit);
  auto answer = co_await http_.send(std::move(request));
  if (!answer) {
    TAVIO_WARN(kClientTarget,
               "[Dictation] [DictationTranscriptionClient] warmup request failed (non-fatal): {}",
               answer.error().message());
    co_return;
  }
  TAVIO_INFO(kClientTarget,
             "[Dictation] [DictationTranscriptionClient] connection pool warmed ({}) remote={}",
             loggable(base_url_), peer_text(*answer));
}

namespace {

// Takes the client by value so that the copy lives in this coroutine's frame. The detached task
// may outlast the retry loop, and calling warm_up() directly would leave it with a pointer to a
// client that is gone.
awaitable<void> run_warm_up_task(DictationTranscriptionClient client) { co_await client.warm_up(); }

std::vector<log::Field> retry_fields(std::string tag, const ChunkUpload& chunk) {
  std::vector<log::Field> fields{{"tag", std::move(tag)},
                                 {"chunk_index", std::to_string(chunk.chunk_index)}};
  for (auto& field : id_fields(chunk.ids)) fields.push_back(std::move(field));
  return fields;
}

}  // namespace

awaitable<TranscriptionOutcome> transcribe_chunk_with_retry(DictationTranscriptionClient client,
                                                            ChunkUpload chunk,
                                                            std::uint32_t max_attempts) {
  // A budget of 0 becomes 1. The loop therefore runs at least once, which the dereference of
  // last_error at the end depends on.
  max_attempts = std::max<std::uint32_t>(max_attempts, 1);
  std::uint32_t attempts = 0;
  std::uint32_t missing_fields_retries = 0;
  std::chrono::milliseconds backoff = 200ms;
  std::optional<DictationTranscriptionError> last_error;
  while (attempts < max_attempts) {
    const std::uint32_t attempt = ++attempts;
    // The attempt consumes its chunk by moving the audio into the form, so the original is kept
    // for resends and log fields.
    ChunkUpload copy = chunk;
    auto outcome = co_await client.transcribe_chunk(std::move(copy));
    if (outcome) co_return outcome;
    auto error = std::move(outcome.error());

    if (error.as<DictationTranscriptionError::MissingMultipartFields>()) {
      // Tested before counting up: two such answers are retried and the third ends here. With a
      // budget of 3 and other failures in between, the loop runs out first and the error is
      // returned at the bottom, without this log line.
      if (missing_fields_retries == kMissingFieldsRetries) {
        auto fields = retry_fields("dictation_missing_multipart_422_exhausted", chunk);
        // Counts the missing-fields answers, the final one included, so it is 3 here; attempts
        // that failed in another way are not in it.
        fields.push_back({"attempts", std::to_string(missing_fields_retries + 1)});
        log_with(log::Level::error, kRetryTarget, std::move(fields),
                 "[Dictation] [ChunkTimer] missing-multipart 422 retries exhausted: " +
                     error.log_text());
        co_return std::unexpected(std::move(error));
      }
      const std::uint32_t k = ++missing_fields_retries;
      const double base_ms = k == 1 ? 500.0 : 2000.0;
      // The byte maps 0 to 0.75 and 255 to 1.25. The first delay is thus 375 to 625 ms and the
      // second 1500 to 2500 ms, with fractions of a millisecond cut off.
      const double factor = 0.75 + 0.5 * static_cast<double>(client.random_byte()) / 255.0;
      const auto delay = std::chrono::milliseconds(static_cast<std::int64_t>(base_ms * factor));
      auto fields = retry_fields("dictation_missing_multipart_422_retry", chunk);
      fields.push_back({"attempt", std::to_string(k)});
      fields.push_back({"backoff_ms", std::to_string(delay.count())});
      log_with(log::Level::warn, kRetryTarget, std::move(fields),
               fmt::format("[Dictation] [ChunkTimer] missing-multipart 422, retrying ({}/{}): {}",
                           k, kMissingFieldsRetries, error.log_text()));
      if (auto* rt = runtime::Runtime::current()) {
        rt->spawn_detached(run_warm_up_task(client), "dictation warm-up");
      }
      // This wait does not depend on the remaining budget: after the last permitted attempt the
      // delay still passes, and then the loop ends with last_error. The doubling back-off is left
      // untouched.
      co_await runtime::sleep(delay);
      last_error = std::move(error);
      continue;
    }
    // Only waits when another attempt will follow. With a budget of 3 the waits are 200 and 400
    // ms, and the third failure is returned at once.
    if (error.is_retryable() && attempt < max_attempts) {
      TAVIO_WARN(kRetryTarget,
                 "[Dictation] [ChunkTimer] Chunk {} transcription failed (attempt {}/{}): {} — "
                 "retrying in {}",
                 chunk.chunk_index, attempt, max_attempts, error.log_text(),
                 duration_text(backoff));
      co_await runtime::sleep(backoff);
      backoff *= 2;
      last_error = std::move(error);
      continue;
    }
    co_return std::unexpected(std::move(error));
  }
  // Reached when a missing-fields retry used up the budget. Both continue paths set last_error
  // first, so it holds a value here.
  co_return std::unexpected(std::move(*last_error));
}

}  // namespace tavio::app::transcription
