/*
 * Checks the intent's text, the tier choice and the user-visible failure text as plain function
 * calls, with no device or runtime. The first test runs a table over the variant's alternatives
 * and the retry reasons, then checks the two log lines built on that text. The second follows the
 * not-found count across its threshold.
 */
#include "plugins/quorvelle/actor/connect_intent.h"

#include <gtest/gtest.h>

namespace tavio::quorvelle {
namespace {

using I = ConnectIntent;

TEST(ConnectIntent, TextFormAndTierSelection) {
  struct Case {
    ConnectIntent intent;
    const char* text;
    bool stored_first;
  };
  // One row for each alternative, and one for each InternalRetry reason. Only the two rows with a
  // known stale cache expect false; a scan retry still expects true, because the reason plays no
  // part in the choice.
  const Case cases[] = {
      {{I::StartupAutoConnect{}}, "StartupAutoConnect", true},
      {{I::UserManualReconnect{}}, "UserManualReconnect", false},
      {{I::RetryAfterDeviceNotFound{}}, "RetryAfterDeviceNotFound", false},
      {{I::FirstPair{"AA:BB"}}, "FirstPair { device_id: \"AA:BB\" }", true},
      {{I::InternalRetry{InternalRetryReason::Tier1CachedUuid}}, "InternalRetry { reason: Tier1CachedUuid }", true},
      {{I::InternalRetry{InternalRetryReason::Tier1WarmCacheRetry}}, "InternalRetry { reason: Tier1WarmCacheRetry }", true},
      {{I::InternalRetry{InternalRetryReason::Tier2OrTier3Scan}}, "InternalRetry { reason: Tier2OrTier3Scan }", true},
      {{I::InternalRetry{InternalRetryReason::DualTryAlternateCode}}, "InternalRetry { reason: DualTryAlternateCode }", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.intent), c.text);
    EXPECT_EQ(tries_stored_identifier_first(c.intent), c.stored_first) << c.text;
  }
  EXPECT_EQ(tier1_skipped_line({I::UserManualReconnect{}}),
            "[connect_via_tiers] Tier 1: skipped (intent=UserManualReconnect, adapter cache known stale)");
  EXPECT_EQ(connect_failed_line({I::FirstPair{"D1"}}, QuorvelleError::device_not_found("D1")),
            "[Quorvelle] connect failed (intent=FirstPair { device_id: \"D1\" }): device not found: D1");
}

TEST(ConnectIntent, OnlyPairingShowsItsFailureAndRepeatedNotFoundIsMarked) {
  const auto not_found = QuorvelleError::device_not_found("D1");
  const ConnectIntent pair{I::FirstPair{"D1"}};
  // Counts 1 and 2 lie below the threshold and 3 is on it, so an off-by-one in the comparison
  // fails here.
  EXPECT_EQ(failure_shown_to_user(pair, not_found, 1), "device not found: D1");
  EXPECT_EQ(failure_shown_to_user(pair, not_found, 2), "device not found: D1");
  EXPECT_EQ(failure_shown_to_user(pair, not_found, 3),
            "connection error: DEVICE_UNREACHABLE_LIKELY_SUPPRESSED: 3 consecutive scan failures; original=device "
            "not found: D1");
  // Other failures are shown as they are, whatever the count.
  EXPECT_EQ(failure_shown_to_user(pair, QuorvelleError::plain(QuorvelleError::Kind::BindingCodeMismatch), 5),
            "binding code mismatch");
  // The count is 3 on purpose: even a failure that pairing would show as marked must give no text
  // for the other intents.
  for (const ConnectIntent& background :
       {ConnectIntent{I::StartupAutoConnect{}}, ConnectIntent{I::UserManualReconnect{}},
        ConnectIntent{I::RetryAfterDeviceNotFound{}}, ConnectIntent{I::InternalRetry{InternalRetryReason::Tier2OrTier3Scan}}}) {
    EXPECT_FALSE(failure_shown_to_user(background, not_found, 3).has_value()) << to_string(background);
  }
}

}  // namespace
}  // namespace tavio::quorvelle
