/*
 * Turns a connect intent into its log text and into two choices: whether the stored identifier is
 * tried first, and which failure text, if any, reaches the user. The functions keep no state; the
 * caller supplies the count of consecutive not-found failures. Both log-line builders go through
 * to_string, so changing an intent's text changes those lines too.
 */
#include "plugins/quorvelle/actor/connect_intent.h"

#include "base/quoted_text.h"

namespace tavio::quorvelle {

namespace {

constexpr std::uint32_t kSuppressedAfter = 3;

}  // namespace

std::string to_string(InternalRetryReason reason) {
  switch (reason) {
    case InternalRetryReason::Tier1CachedUuid: return "Tier1CachedUuid";
    case InternalRetryReason::Tier1WarmCacheRetry: return "Tier1WarmCacheRetry";
    case InternalRetryReason::Tier2OrTier3Scan: return "Tier2OrTier3Scan";
    case InternalRetryReason::DualTryAlternateCode: return "DualTryAlternateCode";
  }
  return "Unknown";
}

std::string to_string(const ConnectIntent& intent) {
  using I = ConnectIntent;
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        // The last branch takes whatever type is left, here InternalRetry, so a new alternative
        // needs its own branch unless it has a `reason` that to_string accepts.
        if constexpr (std::is_same_v<V, I::StartupAutoConnect>) return "StartupAutoConnect";
        else if constexpr (std::is_same_v<V, I::UserManualReconnect>) return "UserManualReconnect";
        else if constexpr (std::is_same_v<V, I::RetryAfterDeviceNotFound>) return "RetryAfterDeviceNotFound";
        else if constexpr (std::is_same_v<V, I::FirstPair>) return "FirstPair { device_id: " + quoted_text(v.device_id) + " }";
        else return "InternalRetry { reason: " + to_string(v.reason) + " }";
      },
      intent.value);
}

bool tries_stored_identifier_first(const ConnectIntent& intent) {
  // Written as a list of exceptions: an alternative not named here tries the stored identifier
  // first, and so does InternalRetry with any reason.
  return !std::holds_alternative<ConnectIntent::UserManualReconnect>(intent.value) &&
         !std::holds_alternative<ConnectIntent::RetryAfterDeviceNotFound>(intent.value);
}

std::string tier1_skipped_line(const ConnectIntent& intent) {
  return "[connect_via_tiers] Tier 1: skipped (intent=" + to_string(intent) + ", adapter cache known stale)";
}

std::string connect_failed_line(const ConnectIntent& intent, const QuorvelleError& error) {
  return "[Quorvelle] connect failed (intent=" + to_string(intent) + "): " + error.display();
}

std::optional<std::string> failure_shown_to_user(const ConnectIntent& intent, const QuorvelleError& error,
                                                 std::uint32_t consecutive_not_found) {
  if (!std::holds_alternative<ConnectIntent::FirstPair>(intent.value)) return std::nullopt;
  // The count includes this failure, so 1 and 2 keep the plain text and 3 is the first to be
  // marked.
  if (error.kind() == QuorvelleError::Kind::DeviceNotFound && consecutive_not_found >= kSuppressedAfter) {
    return QuorvelleError::connection("DEVICE_UNREACHABLE_LIKELY_SUPPRESSED: " + std::to_string(consecutive_not_found) +
                                      " consecutive scan failures; original=" + error.display())
        .display();
  }
  return error.display();
}

}  // namespace tavio::quorvelle
