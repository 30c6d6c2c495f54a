#pragma once
// Why the device manager makes a connection. It labels every connect attempt in the logs and
// decides three things: whether the stored device identifier is tried first, whether a failed
// attempt is shown to the user, and what the tiers' own follow-up attempts are called.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "plugins/quorvelle/error/quorvelle_error.h"

namespace tavio::quorvelle {

enum class InternalRetryReason : std::uint8_t {
  Tier1CachedUuid = 0,
  Tier1WarmCacheRetry = 1,
  Tier2OrTier3Scan = 2,
  DualTryAlternateCode = 3,
};

struct ConnectIntent {
  struct StartupAutoConnect {
    friend bool operator==(const StartupAutoConnect&, const StartupAutoConnect&) = default;
  };
  struct UserManualReconnect {
    friend bool operator==(const UserManualReconnect&, const UserManualReconnect&) = default;
  };
  struct RetryAfterDeviceNotFound {
    friend bool operator==(const RetryAfterDeviceNotFound&, const RetryAfterDeviceNotFound&) = default;
  };
  struct FirstPair {
    std::string device_id;
    friend bool operator==(const FirstPair&, const FirstPair&) = default;
  };
  struct InternalRetry {
    InternalRetryReason reason;
    friend bool operator==(const InternalRetry&, const InternalRetry&) = default;
  };

  std::variant<StartupAutoConnect, UserManualReconnect, RetryAfterDeviceNotFound, FirstPair, InternalRetry> value;

  friend bool operator==(const ConnectIntent&, const ConnectIntent&) = default;
};

std::string to_string(InternalRetryReason reason);
// StartupAutoConnect, FirstPair { device_id: "D1" }, InternalRetry { reason: Tier2OrTier3Scan }.
std::string to_string(const ConnectIntent& intent);

// False for a user's reconnect and the retry after a not-found failure: the adapter's cache of
// the stored identifier is known to be stale then, so the tiers go straight to scanning.
bool tries_stored_identifier_first(const ConnectIntent& intent);
// "[connect_via_tiers] Tier 1: skipped (intent=…, adapter cache known stale)".
std::string tier1_skipped_line(const ConnectIntent& intent);
// "[Quorvelle] connect failed (intent=…): " + the error's text.
std::string connect_failed_line(const ConnectIntent& intent, const QuorvelleError& error);

// What a failed attempt writes into the shared device state as its error text: only pairing
// attempts show their failure; a not-found failure after three or more consecutive ones is
// shown as a likely suppressed device. `consecutive_not_found` counts this failure too.
std::optional<std::string> failure_shown_to_user(const ConnectIntent& intent, const QuorvelleError& error,
                                                 std::uint32_t consecutive_not_found);

}  // namespace tavio::quorvelle
