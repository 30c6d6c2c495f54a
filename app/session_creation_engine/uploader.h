#pragma once
// The engine's client of the cloud session API: the connection warm-up, session creation and
// update, the audio upload and the hardware-audio transcription, and what every cloud call of
// the engine shares (URL joining, the bearer header, error mapping, the error-body rule, the
// multipart upload with its missing-multipart retry). Each call performs one logical request;
// repeating whole steps is call_with_retry's business.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ipc/api_error.h"
#include "app/session_creation_engine/api_bodies.h"
#include "app/session_creation_engine/engine_handle.h"
#include "net/http_client.h"
#include "net/http_error.h"
#include "net/http_headers.h"
#include "net/http_request.h"

namespace tavio::app::engine {

inline constexpr std::chrono::seconds kWarmUpTimeout{10};
inline constexpr std::chrono::seconds kSessionCallTimeout{30};
inline constexpr std::chrono::seconds kUploadTimeout{120};
inline constexpr std::size_t kErrorBodyLimit = 8192;

// Base and path with exactly one "/" between them; nothing else changes.
std::string join_api_url(std::string_view base, std::string_view path);

// An id as one URL path segment, percent-encoded; empty, "." and ".." are refused (Io,
// InvalidInput), so an id can never change which resource a request reaches.
std::expected<std::string, ApiError> id_path_segment(std::string_view id, std::string_view what);

// An optional text as None or Some("…") (JSON-quoted), for log lines.
std::string debug_text(const std::optional<std::string>& value);
// "200 OK": the status code and its reason phrase.
std::string status_text(const net::ResponseHead& head);
// The request with the bearer token and its total time-out.
net::Request authorised(net::Request request, const EngineCredentials& credentials,
                        std::chrono::milliseconds timeout);
// 401 is Unauthorized (body unread); another status outside 2xx is ServerError with the error
// body, an unreadable one counting as empty; nothing for 2xx.
boost::asio::awaitable<std::optional<ApiError>> status_failure(net::StreamingResponse& answer);

ApiError api_error_from_http(const net::HttpError& error);
ApiErrorShort api_error_short_from_http(const net::HttpError& error);
// At most the first 8192 bytes, invalid UTF-8 replaced by U+FFFD, never cut inside a character.
std::string read_error_body(std::string_view bytes);
// "name=value, …" for the diagnostic headers present with printable values.
std::string diagnostic_headers(const net::Headers& headers);
// True when the 422 body reports the form field `field` missing from the body.
bool is_missing_body_field(std::string_view body, std::string_view field);

boost::asio::awaitable<void> warm_up_connection_pool(const net::HttpClient& client,
                                                     const EngineCredentials& credentials);

boost::asio::awaitable<std::expected<std::string, ApiError>> create_session(
    const net::HttpClient& client, const EngineCredentials& credentials,
    std::optional<std::string> timezone);

boost::asio::awaitable<std::expected<void, ApiError>> patch_session(
    const net::HttpClient& client, const EngineCredentials& credentials, std::string session_id,
    SessionPatch patch);

// `declared_name`: the file name the upload declares (see upload_file_name).
boost::asio::awaitable<std::expected<void, ApiError>> upload_audio(
    const net::HttpClient& client, const EngineCredentials& credentials, std::string session_id,
    std::filesystem::path audio_path, std::optional<std::string> declared_name = std::nullopt);

// Succeeds only when the service reports success; "is_success": false is TranscriptionFailed.
boost::asio::awaitable<std::expected<HardwareAudioTranscriptionResponse, ApiError>>
hardware_audio_transcription(const net::HttpClient& client, const EngineCredentials& credentials,
                             std::string session_id, std::filesystem::path audio_path,
                             std::optional<std::string> start_time,
                             std::optional<std::string> end_time,
                             std::optional<std::string> declared_name = std::nullopt);

// Segment transcription: open a recording on the session (its id), send each chunk to it, close
// it. A chunk whose file part the service reports missing (422) is sent again up to three
// times.
boost::asio::awaitable<std::expected<std::string, ApiError>> start_segment_transcription(
    const net::HttpClient& client, const EngineCredentials& credentials, std::string session_id);
boost::asio::awaitable<std::expected<void, ApiError>> upload_chunk(
    const net::HttpClient& client, const EngineCredentials& credentials, std::string session_id,
    std::string recording_id, std::uint64_t index, float duration,
    std::shared_ptr<const std::string> bytes);
boost::asio::awaitable<std::expected<void, ApiError>> finish_segment_transcription(
    const net::HttpClient& client, const EngineCredentials& credentials, std::string session_id,
    std::string recording_id);

// "12.500" for 12.5 s.
std::string chunk_duration_text(float duration);

struct MultipartUpload {
  std::vector<std::pair<std::string, std::string>> text_fields;  // sent after the file part
  const net::HttpClient* client = nullptr;
  EngineCredentials credentials;
  std::string url;
  std::filesystem::path audio_path;
  std::string file_name;
  std::string file_field;
  std::string label;  // names the call in log lines
};

// Streams the file as the first part ("audio/mpeg"), then the text fields. A 422 that reports
// the file field missing is retried up to three times after a jittered pause and a warm-up;
// every other failure ends the call at once.
boost::asio::awaitable<std::expected<net::StreamingResponse, ApiError>> post_multipart_with_retry(
    MultipartUpload upload);

// The file name to declare for an upload: `declared_name` when it is a UTF-8 name, else the
// path's last component when it is UTF-8, else "audio.mp3"; and the path's extension (without
// the dot), else "mp3".
std::string upload_file_name(const std::filesystem::path& path,
                             const std::optional<std::string>& declared_name = std::nullopt);
std::string upload_extension(const std::filesystem::path& path);

}  // namespace tavio::app::engine
