#pragma once
// The records the sign-in state store keeps: a login waiting for its browser callback, the
// cached session, and the callback states already used. Instants of attempts and used states
// are on the run time's steady clock; the session's expiry is wall time.

#include <optional>
#include <string>

#include "runtime/clock.h"
#include "runtime/wall_clock.h"

namespace tavio::auth0 {

// Attempts and used states are kept this long.
inline constexpr runtime::Duration kAttemptLifetime = std::chrono::seconds(300);
inline constexpr runtime::Duration kConsumedStateRetention = std::chrono::seconds(300);

struct PkcePair {
  std::string code_verifier;   // sent only in the code exchange
  std::string code_challenge;  // S256 of the verifier, sent in the authorize URL
  friend bool operator==(const PkcePair&, const PkcePair&) = default;
};

struct LoginAttempt {
  std::string state;
  std::string auth_url;
  PkcePair pkce;
  std::optional<std::string> nonce;
  runtime::TimePoint created_at;
  std::string attempt_id;  // version-4 UUID, hyphenated lower case

  // More than 300 s since creation (exactly 300 s is not yet expired).
  bool is_expired() const;
  runtime::Duration elapsed() const;
};

struct ConsumedState {
  std::string state;
  std::optional<std::string> nonce;
  runtime::TimePoint consumed_at;
};

struct AuthSession {
  std::string access_token;
  std::optional<std::string> scope;
  std::optional<std::string> token_type;
  std::optional<std::string> id_token;  // as received, never decoded
  runtime::WallTimePoint expires_at;

  // The current wall time plus the 30 s margin is strictly before the expiry.
  bool is_valid() const;
};

}  // namespace tavio::auth0
