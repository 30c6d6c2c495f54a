#pragma once
// The dictation transcription service's client: one multipart POST of a WAV chunk to
// "{base}/transcribe-chunk-dictation", the retrying wrapper both chunk senders use, and the
// HEAD warm-up that opens a fresh pooled connection.
//
// Request log lines go to "app::audio::transcription", the wrapper's to "app::dictation".

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/transcription/transcription_error.h"
#include "app/audio/transcription/transcription_records.h"
#include "net/http_client.h"
#include "runtime/wall_clock.h"

namespace tavio::app::transcription {

// The current dictation's id and recording id.
struct DictationIds {
  std::string dictation_id;
  std::string dictation_recording_id;
};

using TranscriptionOutcome =
    std::expected<DictationTranscriptionResult, DictationTranscriptionError>;

// One chunk as both senders hand it over.
struct ChunkUpload {
  std::string wav;
  std::uint64_t duration_ms = 0;
  std::optional<LastChunkContext> last_chunk_context;
  std::optional<DictationIds> ids;
  std::optional<runtime::WallTimePoint> produced_at;
  std::uint32_t chunk_index = 0;
};

class DictationTranscriptionClient {
 public:
  // Holds the bearer token: never log the client.
  DictationTranscriptionClient(std::string base_url, std::string auth_token,
                               std::vector<std::string> languages,
                               std::optional<std::string> country, net::HttpClient http);

  const std::string& base_url() const { return base_url_; }

  // One attempt.
  boost::asio::awaitable<TranscriptionOutcome> transcribe_chunk(ChunkUpload chunk) const;
  // Best effort; its outcome is only logged.
  boost::asio::awaitable<void> warm_up() const;

  // The jitter of the missing-fields retries draws one uniform byte from here.
  void set_random_byte_source_for_test(std::function<std::uint8_t()> source) {
    random_byte_ = std::move(source);
  }
  std::uint8_t random_byte() const { return random_byte_(); }

 private:
  std::string base_url_;
  std::string auth_token_;
  std::vector<std::string> languages_;
  std::optional<std::string> country_;
  net::HttpClient http_;
  std::function<std::uint8_t()> random_byte_;
};

// Resends after time-outs, connection failures, 429 and 5xx with a doubling back-off from
// 200 ms, and after the service's missing-fields 422 (at most twice, jittered, each preceded by
// a detached warm-up on the current run time). `max_attempts` counts every attempt (>= 1).
boost::asio::awaitable<TranscriptionOutcome> transcribe_chunk_with_retry(
    DictationTranscriptionClient client, ChunkUpload chunk, std::uint32_t max_attempts);

// The request's form, parts in their wire order, or the failure that stops the request.
std::expected<net::MultipartForm, DictationTranscriptionError> transcription_form(
    ChunkUpload chunk, const std::vector<std::string>& languages);

// "2026-01-02T03:04:05.123Z": UTC, exactly three fraction digits.
std::string chunk_time_text(runtime::WallTimePoint when);

// The base URL's normalised text without trailing "/", or the base-URL check's refusal.
std::expected<std::string, std::string> trimmed_base_url(const std::string& base_url);

}  // namespace tavio::app::transcription
