#pragma once
// The one automation session and the checks every session-bound command makes.
//
// The state is an asynchronous mutex over an optional session. Lock order: the session lock,
// then the session's handle store. Tasks await the lock; bodies on the blocking pool take it in
// blocking mode (require_active_session, lookup_element), never from a runtime worker. Every
// holder keeps it only for a comparison or a change; the only platform work under it is the
// release of element references when a session is dropped.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "plugins/rpa/error.h"
#include "plugins/rpa/session/handle_store.h"
#include "runtime/async_mutex.h"
#include "runtime/clock.h"

namespace tavio::rpa {

class ActiveRpaSession {
 public:
  ActiveRpaSession(std::string session_id, runtime::TimePoint created_at)
      : session_id(std::move(session_id)), created_at(created_at) {}

  // The active session when its id equals `session_id` byte for byte, else SessionNotFound.
  static std::expected<ActiveRpaSession*, RpaError> require(
      std::optional<ActiveRpaSession>& active, std::string_view session_id);

  const std::string session_id;
  const runtime::TimePoint created_at;
  HandleStore handles;
};

using SessionSlot = std::optional<ActiveRpaSession>;

// Lives in the managed state for the whole process.
struct RpaSessionState {
  runtime::AsyncMutex<SessionSlot> session;
  ElementHandleCounter element_handles;
};

// With the lock held: SessionAlreadyActive when any session is active (also for an empty id),
// InvalidArgument for an empty id, else the new session with an empty store.
std::expected<void, RpaError> create_session_impl(SessionSlot& active, std::string session_id,
                                                  runtime::TimePoint now);
// With the lock held: drops the session with exactly this id, releasing its elements.
std::expected<void, RpaError> destroy_session_impl(SessionSlot& active,
                                                   std::string_view session_id);

// The session check of a command's task: awaits the lock for the comparison only.
boost::asio::awaitable<std::expected<void, RpaError>> validate_session_async(
    RpaSessionState& state, std::string session_id);
// The same check for a body on the blocking pool (blocking wait for the lock).
std::expected<void, RpaError> require_active_session(RpaSessionState& state,
                                                     std::string_view session_id);
// The stored element under `handle` with a reference of its own: SessionNotFound for another
// session, ElementStale for a handle the session does not hold. Blocking pool only.
std::expected<StoredElement, RpaError> lookup_element(RpaSessionState& state,
                                                      std::string_view session_id,
                                                      std::uint64_t handle);
// Stores a search's results in the session under new handles, in result order. When the
// session has ended meanwhile: SessionNotFound, and the results' references are released.
boost::asio::awaitable<std::expected<std::vector<FoundElement>, RpaError>> register_found_elements(
    RpaSessionState& state, std::string session_id,
    std::vector<std::pair<ElementInfo, StoredElement>> found);

}  // namespace tavio::rpa
