#include "plugins/rpa/session/session_state.h"

#include "base/log.h"

namespace tavio::rpa {
namespace {
constexpr std::string_view kSessionStateTarget = "rpa::session";
}

std::expected<ActiveRpaSession*, RpaError> ActiveRpaSession::require(
    std::optional<ActiveRpaSession>& active, std::string_view session_id) {
  if (!active || active->session_id != session_id) {
    return std::unexpected(RpaError::session_not_found());
  }
  return &*active;
}

std::expected<void, RpaError> create_session_impl(SessionSlot& active, std::string session_id,
                                                  runtime::TimePoint now) {
  if (active) return std::unexpected(RpaError::session_already_active());
  if (session_id.empty()) {
    return std::unexpected(RpaError::invalid_argument("session_id must not be empty"));
  }
  active.emplace(session_id, now);
  TAVIO_LOG_FIELDS(log::Level::info, kSessionStateTarget, ({{"session_id", session_id}}), "Session created");
  return {};
}

std::expected<void, RpaError> destroy_session_impl(SessionSlot& active,
                                                   std::string_view session_id) {
  auto session = ActiveRpaSession::require(active, session_id);
  if (!session) return std::unexpected(session.error());
  const std::string id = (*session)->session_id;
  active.reset();  // releases every stored element reference
  TAVIO_LOG_FIELDS(log::Level::info, kSessionStateTarget, ({{"session_id", id}}), "Session destroyed");
  return {};
}

boost::asio::awaitable<std::expected<void, RpaError>> validate_session_async(
    RpaSessionState& state, std::string session_id) {
  auto guard = co_await state.session.lock();
  auto session = ActiveRpaSession::require(*guard, session_id);
  guard.unlock();
  if (!session) co_return std::unexpected(session.error());
  co_return std::expected<void, RpaError>{};
}

std::expected<void, RpaError> require_active_session(RpaSessionState& state,
                                                     std::string_view session_id) {
  auto guard = state.session.lock_blocking();
  auto session = ActiveRpaSession::require(*guard, session_id);
  if (!session) return std::unexpected(session.error());
  return {};
}

std::expected<StoredElement, RpaError> lookup_element(RpaSessionState& state,
                                                      std::string_view session_id,
                                                      std::uint64_t handle) {
  auto guard = state.session.lock_blocking();
  auto session = ActiveRpaSession::require(*guard, session_id);
  if (!session) return std::unexpected(session.error());
  auto stored = (*session)->handles.find(handle);
  if (!stored) return std::unexpected(RpaError::element_stale(handle));
  return std::move(*stored);
}

boost::asio::awaitable<std::expected<std::vector<FoundElement>, RpaError>> register_found_elements(
    RpaSessionState& state, std::string session_id,
    std::vector<std::pair<ElementInfo, StoredElement>> found) {
  auto guard = co_await state.session.lock();
  auto session = ActiveRpaSession::require(*guard, session_id);
  if (!session) {
    guard.unlock();
    found.clear();  // releases the references outside the lock
    co_return std::unexpected(session.error());
  }
  // No structured binding here: g++ 12 mishandles them in coroutines.
  auto split = split_found_elements(std::move(found));
  auto handles = (*session)->handles.insert_all(state.element_handles, std::move(split.second));
  guard.unlock();
  co_return zip_found_handles(handles, std::move(split.first));
}

}  // namespace tavio::rpa
