#pragma once
// The clinician's note settings (template, voice style, brain): fetched from the cloud the first
// time a task needs them and kept in the engine's cache until the UI invalidates it. Without a
// default template, the user's document template named "SOAP" stands in.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>

#include "app/ipc/api_error.h"
#include "app/session_creation_engine/api_bodies.h"
#include "app/session_creation_engine/engine_handle.h"
#include "app/session_creation_engine/token_gate.h"
#include "net/http_client.h"

namespace tavio::app::engine {

inline constexpr std::string_view kFallbackTemplateName = "SOAP";

boost::asio::awaitable<std::expected<UserSessionSettingsBody, ApiError>> get_user_session_settings(
    const net::HttpClient& client, const EngineCredentials& credentials);

// The id of the first template named exactly `name`, or none.
boost::asio::awaitable<std::expected<std::optional<std::string>, ApiError>>
find_template_id_by_name(const net::HttpClient& client, const EngineCredentials& credentials,
                         std::string name);

// Never fails: a failed fetch gives defaults without template id (nothing cached, so the next
// task tries again). Holds the cache's write lock for its whole run.
boost::asio::awaitable<NoteDefaults> resolve_note_defaults(const EngineContext& context,
                                                           const TokenGate& gate);

}  // namespace tavio::app::engine
