#include "app/session_creation_engine/note_defaults.h"

#include <fmt/format.h>

#include "app/session_creation_engine/uploader.h"
#include "app/utils/url_parts.h"
#include "base/log.h"
#include "net/http_request.h"

namespace tavio::app::engine {

namespace {

constexpr std::string_view kNoteDefaultsTarget = "session_engine::note_defaults_client";
constexpr std::string_view kEngineTarget = "session_engine";

// One GET with the bearer token; the 2xx body, or the call's ApiError.
boost::asio::awaitable<std::expected<std::string, ApiError>> get_body(
    const net::HttpClient& client, const EngineCredentials& credentials, std::string url,
    std::string_view what) {
  auto request = authorised(net::Request::get(std::move(url)), credentials, kSessionCallTimeout);
  auto answer = co_await client.send_streaming(std::move(request));
  if (!answer) co_return std::unexpected(api_error_from_http(answer.error()));
  TAVIO_DEBUG(kNoteDefaultsTarget, "[note_defaults_client] GET {} \u2192 {}", what,
              status_text(answer->head()));
  auto failure = co_await status_failure(*answer);
  if (failure) co_return std::unexpected(std::move(*failure));
  auto body = co_await answer->read_to_end();
  if (!body) co_return std::unexpected(api_error_from_http(body.error()));
  co_return std::move(*body);
}

}  // namespace

boost::asio::awaitable<std::expected<UserSessionSettingsBody, ApiError>> get_user_session_settings(
    const net::HttpClient& client, const EngineCredentials& credentials) {
  std::string url = join_api_url(credentials.base_url, "/api/v1/ml-velmar/user/");
  TAVIO_DEBUG(kNoteDefaultsTarget, "[note_defaults_client] GET {} \u2014 fetching user session settings",
              loggable_url(url));
  auto body = co_await get_body(client, credentials, std::move(url), "user");
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto user = decode_user_response(*body);
  if (!user) co_return std::unexpected(ApiError(ApiError::ParseError{user.error()}));
  UserSessionSettingsBody settings = user->session_settings.value_or(UserSessionSettingsBody{});
  TAVIO_DEBUG(kNoteDefaultsTarget,
              "[note_defaults_client] User session_settings: default_template_id={}, "
              "default_voice_style={}, brain={}",
              debug_text(settings.default_template_id), debug_text(settings.default_voice_style),
              debug_text(settings.brain));
  co_return settings;
}

boost::asio::awaitable<std::expected<std::optional<std::string>, ApiError>>
find_template_id_by_name(const net::HttpClient& client, const EngineCredentials& credentials,
                         std::string name) {
  std::string url =
      join_api_url(credentials.base_url, "/api/v2/ml-velmar/templates/document-templates");
  TAVIO_DEBUG(kNoteDefaultsTarget, "[note_defaults_client] GET {} \u2014 searching for template name={}",
              loggable_url(url), name);
  auto body = co_await get_body(client, credentials, std::move(url), "document-templates");
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto templates = decode_templates_response(*body);
  if (!templates) co_return std::unexpected(ApiError(ApiError::ParseError{templates.error()}));
  std::optional<std::string> found;
  for (auto& summary : templates->templates) {
    if (summary.name == name) {
      found = std::move(summary.id);
      break;
    }
  }
  TAVIO_DEBUG(kNoteDefaultsTarget, "[note_defaults_client] find_template_id_by_name({}) \u2192 {}", name,
              debug_text(found));
  co_return found;
}

boost::asio::awaitable<NoteDefaults> resolve_note_defaults(const EngineContext& context,
                                                           const TokenGate& gate) {
  auto cache = co_await context.note_defaults->write();
  if (*cache) co_return **cache;
  NoteDefaults defaults;
  const net::HttpClient& client = context.client;
  auto fetch_settings = [&client](const EngineCredentials& credentials) {
    return get_user_session_settings(client, credentials);
  };
  auto settings = co_await gate.call_with_retry("Get user session settings", fetch_settings);
  if (!settings) {
    TAVIO_WARN(kEngineTarget,
               "[session_engine] Failed to fetch user session settings: {} \u2014 skipping note "
               "generation for this task; the next task will retry.",
               settings.error());
    co_return defaults;
  }
  defaults.voice_style = std::move(settings->default_voice_style);
  defaults.brain = std::move(settings->brain);
  defaults.template_id = std::move(settings->default_template_id);
  if (!defaults.template_id) {
    TAVIO_INFO(kEngineTarget, "[session_engine] User has no default template \u2014 falling back to '{}'",
               kFallbackTemplateName);
    auto find_template = [&client](const EngineCredentials& credentials) {
      return find_template_id_by_name(client, credentials, std::string(kFallbackTemplateName));
    };
    auto found = co_await gate.call_with_retry("Find template by name", find_template);
    if (!found) {
      TAVIO_WARN(kEngineTarget,
                 "[session_engine] Failed to fetch document-templates for fallback: {} \u2014 "
                 "skipping note generation for this task; the next task will retry.",
                 found.error());
      co_return defaults;
    }
    if (!*found) {
      TAVIO_WARN(kEngineTarget,
                 "[session_engine] Fallback template '{}' not found in user's document-templates "
                 "\u2014 note generation will be skipped",
                 kFallbackTemplateName);
    } else {
      TAVIO_INFO(kEngineTarget, "[session_engine] Resolved fallback template '{}' to id={}",
                 kFallbackTemplateName, **found);
      defaults.template_id = std::move(**found);
    }
  }
  TAVIO_INFO(kEngineTarget,
             "[session_engine] Note defaults resolved: template_id={}, voice_style={}, brain={}",
             debug_text(defaults.template_id), debug_text(defaults.voice_style),
             debug_text(defaults.brain));
  *cache = defaults;
  co_return defaults;
}

}  // namespace tavio::app::engine
