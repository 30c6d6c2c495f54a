#include "app/session_creation_engine/note_trigger.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/session_creation_engine/api_bodies.h"
#include "app/session_creation_engine/uploader.h"
#include "app/utils/url_parts.h"
#include "base/log.h"
#include "net/http_request.h"
#include "runtime/time.h"

namespace tavio::app::engine {

namespace {

constexpr std::string_view kNoteTriggerTarget = "session_engine::note_trigger";

ApiErrorShort short_network(std::string text) {
  return ApiErrorShort(ApiError::Network{std::move(text)});
}

boost::asio::awaitable<std::expected<void, net::HttpError>> drain(const NextPiece& next) {
  for (;;) {
    auto piece = co_await next();
    if (!piece) co_return std::unexpected(std::move(piece.error()));
    if (!*piece) co_return std::expected<void, net::HttpError>{};
  }
}

}  // namespace

boost::asio::awaitable<std::expected<void, ApiErrorShort>> trigger_note_generation(
    const net::HttpClient& client, const EngineCredentials& credentials, std::string session_id,
    std::optional<NoteDefaults> defaults) {
  auto segment = id_path_segment(session_id, "session id");
  if (!segment) co_return std::unexpected(short_network(segment.error().display()));
  const std::string url = join_api_url(
      credentials.base_url, fmt::format("/api/v2-1/ml-velmar/sessions/{}/consult-note", *segment));
  NoteTriggerBody note;
  if (defaults) note = NoteTriggerBody{defaults->template_id, defaults->voice_style, defaults->brain};
  TAVIO_DEBUG(kNoteTriggerTarget,
              "[note_trigger] POST {} \u2014 template_id={}, voice_style={}, brain={}, "
              "platform=Desktop",
              loggable_url(url), debug_text(note.template_id),
              note.voice_style.value_or(std::string(kDefaultVoiceStyle)),
              note.brain.value_or(std::string(kDefaultBrain)));
  auto request = net::Request::post(url);
  request.json(note_trigger_body(note));
  request = authorised(std::move(request), credentials, kNoteTriggerTimeout);
  auto answer = co_await client.send_streaming(std::move(request));
  if (!answer) {
    co_return std::unexpected(api_error_short_from_http(answer.error()));
  }
  TAVIO_DEBUG(kNoteTriggerTarget, "[note_trigger] POST consult-note session {} \u2192 {}", session_id,
              status_text(answer->head()));
  if (answer->status() == 401) co_return std::unexpected(ApiErrorShort(ApiError::Unauthorized{}));
  if (!answer->head().is_success()) {
    auto body = co_await answer->read_to_end();
    co_return std::unexpected(ApiErrorShort(ApiError::ServerError{
        static_cast<std::uint16_t>(answer->status()), read_error_body(body ? *body : std::string())}));
  }
  net::StreamingResponse* stream = &*answer;
  NextPiece next = [stream] { return stream->next_chunk(); };
  co_return co_await drain_note_stream(std::move(next), std::move(session_id));
}

boost::asio::awaitable<std::expected<void, ApiErrorShort>> drain_note_stream(
    NextPiece next, std::string session_id, std::chrono::milliseconds limit) {
  auto draining = drain(next);
  auto drained = co_await runtime::timeout(limit, std::move(draining));
  if (!drained) {
    co_return std::unexpected(short_network(
        fmt::format("SSE stream drain timed out after {}s for session {}",
                    std::chrono::duration_cast<std::chrono::seconds>(limit).count(), session_id)));
  }
  if (!*drained) co_return std::unexpected(api_error_short_from_http(drained->error()));
  TAVIO_DEBUG(kNoteTriggerTarget,
              "[note_trigger] SSE stream drained for session {} \u2014 note generation complete",
              session_id);
  co_return std::expected<void, ApiErrorShort>{};
}

}  // namespace tavio::app::engine
