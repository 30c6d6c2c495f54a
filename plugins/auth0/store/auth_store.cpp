/*
 * Keeps the sign-in state in memory under one mutex, passes refresh tokens to TokenStorage and
 * records an unfinished logout as a file. A second lock, save_mutex, puts session saves and
 * sign-outs in order; where both are needed, save_mutex is taken first. A caller reads the
 * generation before a token request and hands it to save_session, which refuses the result if
 * sign_out has raised the number since. recover_interrupted_logout looks for the marker file and,
 * if it is there, signs out and then removes it.
 */
#include "plugins/auth0/store/auth_store.h"

#include <fstream>
#include <system_error>

#include "base/log.h"
#include "plugins/auth0/store/session_expiry.h"
#include "runtime/time.h"

namespace tavio::auth0 {

namespace {

namespace fs = std::filesystem;

constexpr const char* kAuthStoreTarget = "auth0::store";

// The caller must hold the state mutex. The loop stops at the first entry young enough to keep,
// which works because entries are appended in time order. The comparison is strict, so an entry
// exactly as old as the retention stays.
void prune(std::deque<ConsumedState>& consumed) {
  const auto now = runtime::now();
  while (!consumed.empty() && now - consumed.front().consumed_at > kConsumedStateRetention) {
    consumed.pop_front();
  }
}

}  // namespace

// Each call creates fresh shared state, so two stores built separately share nothing in memory,
// even with the same marker path. token_storage must not be null: other methods use it without a
// check.
AuthStore::AuthStore(std::optional<fs::path> marker, std::shared_ptr<TokenStorage> token_storage)
    : logout_marker_(std::move(marker)),
      state_(std::make_shared<Shared>()),
      token_storage_(std::move(token_storage)),
      refresh_group_(std::make_shared<RefreshGroup>()),
      logout_on_exit_(std::make_shared<std::atomic<bool>>(false)) {}

AuthStore AuthStore::with_marker(const fs::path& app_data_dir, std::shared_ptr<TokenStorage> token_storage) {
  return AuthStore(app_data_dir / kLogoutMarkerName, std::move(token_storage));
}

AuthStore AuthStore::without_marker(std::shared_ptr<TokenStorage> token_storage) {
  return AuthStore(std::nullopt, std::move(token_storage));
}

void AuthStore::set_pending_attempt(LoginAttempt attempt) const {
  std::lock_guard lock(state_->mutex);
  if (state_->state.pending_attempt) {
    TAVIO_WARN(kAuthStoreTarget, "Replacing existing pending login attempt (retry after browser close)");
  }
  state_->state.pending_attempt = std::move(attempt);
}

std::optional<LoginAttempt> AuthStore::take_pending_attempt() const {
  std::lock_guard lock(state_->mutex);
  // Reads and empties the slot under one lock, so two callers cannot both receive the same
  // attempt.
  return std::exchange(state_->state.pending_attempt, std::nullopt);
}

// The callback runs with the state mutex held. It must not call back into this store, because
// std::mutex cannot be locked twice by one thread.
AttemptLookup AuthStore::take_pending_attempt_if(const std::function<bool(const LoginAttempt&)>& take) const {
  std::lock_guard lock(state_->mutex);
  auto& pending = state_->state.pending_attempt;
  if (!pending) return {};
  if (!take(*pending)) return {TakeAttempt::kept, *pending};
  AttemptLookup found{TakeAttempt::taken, std::move(*pending)};
  // A moved-from optional still counts as holding a value, so without the reset the next lookup
  // would find a hollow attempt.
  pending.reset();
  return found;
}

void AuthStore::mark_state_consumed(const LoginAttempt& attempt) const {
  std::lock_guard lock(state_->mutex);
  state_->state.consumed_states.push_back({attempt.state, attempt.nonce, runtime::now()});
  prune(state_->state.consumed_states);
}

bool AuthStore::is_state_consumed(std::string_view state) const {
  std::lock_guard lock(state_->mutex);
  // Pruning comes before the search, so an entry past its retention can no longer match.
  prune(state_->state.consumed_states);
  for (const auto& entry : state_->state.consumed_states) {
    if (entry.state == state) return true;
  }
  return false;
}

std::expected<AuthSession, Auth0Error> AuthStore::save_session(const TokenResponse& response,
                                                               const Auth0Config& config,
                                                               std::optional<std::uint64_t> generation) const {
  // Held from the generation check to the cache update. Otherwise a sign-out could run between the
  // check and the write, and the token would be stored again after the logout.
  std::lock_guard saving(state_->save_mutex);
  // Example: the caller read 0, sign_out raised it to 1, and 0 != 1 discards the tokens. Without a
  // generation the save is not checked.
  if (generation && *generation != state_->generation) {
    TAVIO_WARN(kAuthStoreTarget, "[auth] Tokens obtained before a logout were discarded");
    return std::unexpected(Auth0Error(Auth0Error::Variant::NotAuthenticated));
  }
  const auto expires_at = compute_expires_at(response);
  if (response.refresh_token) {
    if (auto stored = token_storage_->store_refresh_token(*response.refresh_token, config); !stored) {
      return std::unexpected(stored.error());
    }
  }
  AuthSession session{response.access_token, response.scope, response.token_type, response.id_token,
                      expires_at};
  // Taken only now, so threads that use the in-memory state do not wait for the credential-store
  // write.
  std::lock_guard lock(state_->mutex);
  state_->state.session = session;
  return session;
}

std::optional<AuthSession> AuthStore::current_session() const {
  std::lock_guard lock(state_->mutex);
  // An expired session is withheld but not erased, so debug_info can still show it.
  if (state_->state.session && state_->state.session->is_valid()) return state_->state.session;
  return std::nullopt;
}

std::uint64_t AuthStore::session_generation() const {
  // The generation is guarded by save_mutex, not by the state mutex, so this call waits for a
  // running save or sign-out to finish.
  std::lock_guard saving(state_->save_mutex);
  return state_->generation;
}

std::expected<void, Auth0Error> AuthStore::sign_out(const Auth0Config& config) const {
  std::lock_guard saving(state_->save_mutex);
  // Raised before anything is cleared and not taken back if the deletion fails, so saves with an
  // older generation are refused either way.
  ++state_->generation;
  // clear_tokens locks the state mutex itself, so that mutex must not be held here.
  clear_tokens();
  return token_storage_->clear_refresh_token(config);
}

void AuthStore::clear_tokens() const {
  std::lock_guard lock(state_->mutex);
  state_->state.session.reset();
}

std::expected<std::optional<std::string>, Auth0Error> AuthStore::load_refresh_token(
    const Auth0Config& config) const {
  return token_storage_->load_refresh_token(config);
}

bool AuthStore::has_refresh_token(const Auth0Config& config) const {
  auto loaded = token_storage_->load_refresh_token(config);
  // A load error and an empty result both count as having no token.
  return loaded && loaded->has_value();
}

std::expected<void, Auth0Error> AuthStore::clear_refresh_token(const Auth0Config& config) const {
  return token_storage_->clear_refresh_token(config);
}

void AuthStore::set_logout_on_exit(bool enabled) const {
  logout_on_exit_->exchange(enabled);
  TAVIO_INFO(kAuthStoreTarget, "[auth] Logout-on-exit set to: {}", enabled);
}

bool AuthStore::logout_on_exit() const { return logout_on_exit_->load(); }

void AuthStore::set_logout_pending_marker(bool pending) const {
  if (!logout_marker_) return;
  const fs::path& marker = *logout_marker_;
  std::error_code ec;
  if (!pending) {
    // remove() also returns false for a file that was not there, but then leaves ec clear; only a
    // real failure is logged.
    if (!fs::remove(marker, ec) && ec) {
      TAVIO_WARN(kAuthStoreTarget, "[auth] Failed to clear logout pending marker: {}", ec.message());
    }
    return;
  }
  if (marker.has_parent_path()) {
    fs::create_directories(marker.parent_path(), ec);
    // The error code decides, not the return value, because create_directories also returns false
    // for a folder that already exists.
    if (ec) {
      TAVIO_WARN(kAuthStoreTarget, "[auth] Failed to create parent directory for logout marker: {}", ec.message());
      return;
    }
  }
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  out << '1';
  // Pushes the buffered byte out while a failure can still be noticed. The check below then covers
  // a failed open, write or flush, since each leaves the stream in a failed state.
  out.flush();
  if (!out) {
    const std::error_code why(errno, std::generic_category());
    TAVIO_WARN(kAuthStoreTarget, "[auth] Failed to set logout pending marker: {}", why.message());
  }
}

bool AuthStore::logout_pending_marker_exists() const {
  if (!logout_marker_) return false;
  std::error_code ec;
  const bool exists = fs::exists(*logout_marker_, ec);
  if (ec) {
    TAVIO_WARN(kAuthStoreTarget, "[auth] Failed to check logout pending marker: {}", ec.message());
    return false;
  }
  return exists;
}

bool AuthStore::recover_interrupted_logout(const Auth0Config& config) const {
  if (!logout_pending_marker_exists()) return false;
  TAVIO_INFO(kAuthStoreTarget, "[auth] Detected interrupted logout, clearing tokens");
  if (auto cleared = sign_out(config); !cleared) {
    TAVIO_WARN(kAuthStoreTarget, "[auth] Failed to clear refresh token during crash recovery: {}",
               cleared.error().message());
  }
  // Removed last, so if the process stops during the sign-out, the marker is still there for the
  // next recovery.
  set_logout_pending_marker(false);
  return true;
}

std::expected<AuthDebugInfo, Auth0Error> AuthStore::debug_info(const Auth0Config& config) const {
  std::lock_guard lock(state_->mutex);
  const AuthState& state = state_->state;
  AuthDebugInfo info;
  // Reads the field directly: current_session() would lock the mutex already held here, and it
  // would hide an expired session.
  if (state.session) {
    const auto& s = *state.session;
    info.session = SessionDebugInfo{format_expires_at(s.expires_at), s.is_valid(), s.scope, s.token_type,
                                    s.id_token.has_value()};
  }
  if (state.pending_attempt) {
    const auto& a = *state.pending_attempt;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(a.elapsed()).count();
    // A negative time would wrap to a huge unsigned number, so it is held at 0. The cast above
    // drops fractions: 1.5 s is reported as 1.
    info.pending_attempt = PendingAttemptDebugInfo{a.attempt_id,
                                                   a.state,
                                                   a.nonce.has_value(),
                                                   a.auth_url,
                                                   static_cast<std::uint64_t>(elapsed < 0 ? 0 : elapsed),
                                                   a.is_expired()};
  }
  auto token = token_storage_->load_refresh_token(config);
  if (!token) return std::unexpected(token.error());
  info.has_refresh_token = token->has_value();
  info.consumed_attempts_count = state.consumed_states.size();
  info.keychain_enabled = token_storage_->is_enabled();
  return info;
}

}  // namespace tavio::auth0
