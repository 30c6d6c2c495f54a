#pragma once
// Everything the sign-in plugin knows between two calls: the cached session, the login that
// waits for its callback, the callback states already used, the logout-on-exit flag and the
// marker of a logout cut short. The refresh token itself lives in the credential store behind
// TokenStorage; this store only passes the calls through.
//
// AuthStore is a handle: copies share one state (and copy the marker path). Every operation
// takes the lock for its own short duration and never across a wait; the flag is atomic so
// the exit hook reads it without the lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "plugins/auth0/auth0_config.h"
#include "plugins/auth0/error/auth0_error.h"
#include "plugins/auth0/oauth/token_response.h"
#include "plugins/auth0/secure_storage/token_storage.h"
#include "plugins/auth0/store/login_attempt.h"
#include "runtime/single_flight.h"

namespace tavio::auth0 {

inline constexpr std::string_view kLogoutMarkerName = ".logout_pending";

struct AuthState {
  std::deque<ConsumedState> consumed_states;  // oldest first
  std::optional<LoginAttempt> pending_attempt;
  std::optional<AuthSession> session;
};

struct SessionDebugInfo {
  std::string expires_at;  // format_expires_at
  bool is_valid = false;
  std::optional<std::string> scope;
  std::optional<std::string> token_type;
  bool has_id_token = false;
};

struct PendingAttemptDebugInfo {
  std::string attempt_id;
  std::string state;
  bool has_nonce = false;
  std::string auth_url;
  std::uint64_t created_at_elapsed_secs = 0;
  bool is_expired = false;
};

struct AuthDebugInfo {
  std::optional<SessionDebugInfo> session;
  std::optional<PendingAttemptDebugInfo> pending_attempt;
  bool has_refresh_token = false;
  std::size_t consumed_attempts_count = 0;
  bool keychain_enabled = false;
};

enum class TakeAttempt { none, taken, kept };

// What take_pending_attempt_if found: nothing, the attempt it removed, or a copy of the one it
// left pending.
struct AttemptLookup {
  TakeAttempt status = TakeAttempt::none;
  LoginAttempt attempt;
};

// One token refresh in flight per key; the session code owns what runs in it.
using RefreshGroup = runtime::SingleFlight<std::expected<AuthSession, Auth0Error>>;

class AuthStore {
 public:
  // The marker is ".logout_pending" in `app_data_dir`; nothing is touched on disk here.
  static AuthStore with_marker(const std::filesystem::path& app_data_dir,
                               std::shared_ptr<TokenStorage> token_storage);
  // Every marker operation does nothing (or answers false).
  static AuthStore without_marker(std::shared_ptr<TokenStorage> token_storage);

  const std::optional<std::filesystem::path>& logout_marker() const { return logout_marker_; }
  RefreshGroup& refresh_group() const { return *refresh_group_; }

  // Pending attempt: at most one; a new one replaces the old with a warning.
  void set_pending_attempt(LoginAttempt attempt) const;
  std::optional<LoginAttempt> take_pending_attempt() const;
  // Removes the pending attempt only when `take` accepts it, in one step under the lock.
  AttemptLookup take_pending_attempt_if(const std::function<bool(const LoginAttempt&)>& take) const;

  // Used callback states, kept 300 s.
  void mark_state_consumed(const LoginAttempt& attempt) const;
  bool is_state_consumed(std::string_view state) const;

  // Stores the refresh token first (if the response has one); a refusal changes nothing.
  // With `generation`, tokens obtained before a sign-out are refused (NotAuthenticated) once
  // sign_out() has run since that generation was read: a logout stays a logout.
  std::expected<AuthSession, Auth0Error> save_session(const TokenResponse& response, const Auth0Config& config,
                                                      std::optional<std::uint64_t> generation = std::nullopt) const;
  // Read before a token request whose result is saved later.
  std::uint64_t session_generation() const;
  // Drops the cached session and deletes the stored refresh token as one step against saves,
  // and starts a new generation.
  std::expected<void, Auth0Error> sign_out(const Auth0Config& config) const;
  // The cached session while it is valid.
  std::optional<AuthSession> current_session() const;
  // Drops the cached session only.
  void clear_tokens() const;

  std::expected<std::optional<std::string>, Auth0Error> load_refresh_token(const Auth0Config& config) const;
  bool has_refresh_token(const Auth0Config& config) const;
  std::expected<void, Auth0Error> clear_refresh_token(const Auth0Config& config) const;

  void set_logout_on_exit(bool enabled) const;
  bool logout_on_exit() const;

  void set_logout_pending_marker(bool pending) const;
  bool logout_pending_marker_exists() const;
  // True when a marker was found and the cached session and stored refresh token cleared.
  bool recover_interrupted_logout(const Auth0Config& config) const;

  std::expected<AuthDebugInfo, Auth0Error> debug_info(const Auth0Config& config) const;

 private:
  struct Shared {
    std::mutex mutex;
    AuthState state;
    // Orders saves against sign-outs; held over the credential-store write, never a request.
    std::mutex save_mutex;
    std::uint64_t generation = 0;
  };
  AuthStore(std::optional<std::filesystem::path> marker, std::shared_ptr<TokenStorage> token_storage);

  std::optional<std::filesystem::path> logout_marker_;
  std::shared_ptr<Shared> state_;
  std::shared_ptr<TokenStorage> token_storage_;
  std::shared_ptr<RefreshGroup> refresh_group_;
  std::shared_ptr<std::atomic<bool>> logout_on_exit_;
};

}  // namespace tavio::auth0
