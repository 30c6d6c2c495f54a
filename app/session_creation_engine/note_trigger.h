#pragma once
// Asks the service to write the clinical note for a session and waits until the answer's
// server-sent-event stream has ended: that end is the only completion signal used.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "app/ipc/api_error.h"
#include "app/session_creation_engine/engine_handle.h"
#include "net/http_client.h"
#include "net/http_error.h"

namespace tavio::app::engine {

// Covers the whole exchange from the request; the stream's drain has the same bound again from
// the moment the status arrived.
inline constexpr std::chrono::seconds kNoteTriggerTimeout{300};

// The next piece of an answer's body; none once the body has ended.
using NextPiece = std::function<
    boost::asio::awaitable<std::expected<std::optional<std::string>, net::HttpError>>()>;

// Reads a successful answer's stream to its end, discarding it, within `limit` from now.
boost::asio::awaitable<std::expected<void, ApiErrorShort>> drain_note_stream(
    NextPiece next, std::string session_id,
    std::chrono::milliseconds limit = kNoteTriggerTimeout);

boost::asio::awaitable<std::expected<void, ApiErrorShort>> trigger_note_generation(
    const net::HttpClient& client, const EngineCredentials& credentials, std::string session_id,
    std::optional<NoteDefaults> defaults);

}  // namespace tavio::app::engine
