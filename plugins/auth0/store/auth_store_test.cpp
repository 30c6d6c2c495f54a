// The sign-in state store on virtual time: expiry of sessions and attempts, used-state
// pruning, the refresh token passed through to a scripted credential store, the logout marker
// on a real folder, and the expiry text.

#include "plugins/auth0/store/auth_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "platform/credentials/sim/memory_credential_store.h"
#include "plugins/auth0/error/auth0_error_printer.h"
#include "plugins/auth0/store/session_expiry.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::auth0 {
namespace {

using namespace std::chrono_literals;
namespace creds = platform::credentials;
using Op = creds::sim::MemoryCredentialStore::Operation;
using std::chrono::sys_days;

// A fixed wall-clock start lets the tests compare expiry times as literal text.
const runtime::WallTimePoint kStart = sys_days{std::chrono::year{2026} / 3 / 4} + 10h;

// The access token carries its grant, as in "access-3600", so a test can tell which save is in the
// cache.
TokenResponse response(std::int64_t expires_in, std::optional<std::string> refresh = std::nullopt) {
  TokenResponse r;
  r.access_token = "access-" + std::to_string(expires_in);
  r.refresh_token = std::move(refresh);
  r.expires_in = expires_in;
  r.scope = "openid";
  r.token_type = "Bearer";
  return r;
}

// Stamped with runtime::now(), so the attempt ages as a test advances the virtual clock.
LoginAttempt attempt(std::string state) {
  return LoginAttempt{state, "https://id.test/authorize?state=" + state, {"v", "c"}, "nonce-" + state,
                      runtime::now(), "0b1c2d3e-4f50-4a6b-8c7d-8e9fa0b1c2d3"};
}

// Joins a store, real KeychainTokenStorage and an in-memory credential store, so failures scripted
// on creds_ travel the whole path up to AuthStore.
class AuthStoreTest : public ::testing::Test {
 protected:
  AuthStoreTest() { config_.client_id = "client-a"; }

  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true, .wall_start = kStart}};
  // Declared after rt_ and before the stores: members are destroyed in reverse order, so the guard
  // is released while the runtime still exists.
  runtime::Runtime::EnterGuard entered_ = rt_.enter();
  std::shared_ptr<creds::sim::MemoryCredentialStore> creds_ = std::make_shared<creds::sim::MemoryCredentialStore>();
  std::shared_ptr<TokenStorage> storage_ = std::make_shared<KeychainTokenStorage>(creds_);
  testing::TempDir dir_;
  // The "app" folder is not created here, so writing the marker has to make it first.
  AuthStore store_ = AuthStore::with_marker(dir_.path() / "app", storage_);
  Auth0Config config_;
};

TEST_F(AuthStoreTest, SessionValidityFollowsTheGrantLessTheMargins) {
  // 3600 s granted: usable for 3540 s after saving, not a moment longer.
  auto saved = store_.save_session(response(3600), config_);
  ASSERT_TRUE(saved) << saved.error().message();
  // 30 s are taken off the grant: 3600 - 30 = 3570. The validity check wants more than another 30
  // s left, which gives the 3540 s tested below.
  EXPECT_EQ(saved->expires_at, kStart + 3570s);
  rt_.advance(3540s - 1ns);
  ASSERT_TRUE(store_.current_session());
  EXPECT_EQ(store_.current_session()->access_token, "access-3600");
  rt_.advance(1ns);
  EXPECT_FALSE(store_.current_session());

  // 61 s is the shortest grant that is ever valid (for 1 s).
  ASSERT_TRUE(store_.save_session(response(61), config_));
  // 61 - 30 puts the expiry 31 s ahead, just over the 30 s that must remain; one second later
  // exactly 30 s are left and the session is invalid.
  EXPECT_TRUE(store_.current_session());
  rt_.advance(1s);
  EXPECT_FALSE(store_.current_session());

  // 60, 0 and negative grants count as 60 s: saved 30 s ahead, never valid.
  for (std::int64_t granted : {60, 0, -5}) {
    SCOPED_TRACE(granted);
    const auto now = runtime::wall_now();
    auto short_lived = store_.save_session(response(granted), config_);
    ASSERT_TRUE(short_lived);
    // The raised grant of 60 s less 30 s leaves exactly 30 s, and the check needs more than that,
    // so the session is invalid from the start.
    EXPECT_EQ(short_lived->expires_at, now + 30s);
    EXPECT_FALSE(store_.current_session());
  }

  // A grant too long for the clock is held at its end instead of wrapping into the past.
  auto huge = store_.save_session(response(std::numeric_limits<std::int64_t>::max()), config_);
  ASSERT_TRUE(huge);
  // Had the addition overflowed, the expiry could lie in the past and this session would be
  // missing.
  EXPECT_TRUE(store_.current_session());
}

TEST_F(AuthStoreTest, PendingAttemptIsReplacedWithOneWarningAndTakenOnce) {
  testing::LogCapture logs;
  store_.set_pending_attempt(attempt("first"));
  EXPECT_FALSE(logs.contains("Replacing existing pending login attempt"));
  store_.set_pending_attempt(attempt("second"));
  auto messages = logs.messages();
  // Counting the exact text, instead of searching for it, proves that the warning came once.
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "Replacing existing pending login attempt (retry after browser close)"),
            1);
  auto taken = store_.take_pending_attempt();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->state, "second");
  // The first take emptied the slot, so the same attempt cannot be used a second time.
  EXPECT_FALSE(store_.take_pending_attempt());
}

TEST_F(AuthStoreTest, AttemptExpiresJustAfterThreeHundredSeconds) {
  const auto a = attempt("s");
  rt_.advance(300s);
  // The limit itself still counts as alive; only a time beyond 300 s expires the attempt.
  EXPECT_FALSE(a.is_expired());
  rt_.advance(1ms);
  EXPECT_TRUE(a.is_expired());
}

TEST_F(AuthStoreTest, ConsumedStatesAreRememberedFor300sThenPrunedByTheNextCheckOrMark) {
  store_.mark_state_consumed(attempt("old"));
  rt_.advance(100s);
  store_.mark_state_consumed(attempt("newer"));
  EXPECT_TRUE(store_.is_state_consumed("old"));
  // States are compared whole and by case, so neither a prefix nor another spelling matches.
  EXPECT_FALSE(store_.is_state_consumed("ol"));
  EXPECT_FALSE(store_.is_state_consumed("OLD"));

  rt_.advance(200s);  // "old" exactly 300 s old: kept
  EXPECT_TRUE(store_.is_state_consumed("old"));
  rt_.advance(1ms);
  // Diagnostics count without pruning; the next check prunes.
  EXPECT_EQ(store_.debug_info(config_)->consumed_attempts_count, 2u);
  EXPECT_FALSE(store_.is_state_consumed("old"));
  EXPECT_EQ(store_.debug_info(config_)->consumed_attempts_count, 1u);
  // "newer" was marked 100 s later, so it is only 200.001 s old and survives the pruning that
  // removed "old".
  EXPECT_TRUE(store_.is_state_consumed("newer"));

  // Brings "newer" to 301.001 s, past the retention, so the next mark leaves only "latest".
  rt_.advance(101s);
  store_.mark_state_consumed(attempt("latest"));  // marking prunes too
  EXPECT_EQ(store_.debug_info(config_)->consumed_attempts_count, 1u);
}

TEST_F(AuthStoreTest, RefreshTokenIsStoredBeforeTheSessionAndARefusalKeepsTheOldSession) {
  ASSERT_TRUE(store_.save_session(response(3600, "refresh-1"), config_));
  EXPECT_EQ(store_.load_refresh_token(config_).value(), "refresh-1");
  EXPECT_TRUE(store_.has_refresh_token(config_));

  // No refresh token in the answer: the stored one stays in use.
  ASSERT_TRUE(store_.save_session(response(7200), config_));
  EXPECT_EQ(store_.load_refresh_token(config_).value(), "refresh-1");
  EXPECT_EQ(store_.current_session()->access_token, "access-7200");

  // The write fails before the cache is touched, so the old session and the old token both have to
  // survive the refused save.
  creds_->fail_for_test(Op::write, "refresh_token", {creds::CredentialErrorKind::access_denied, "locked"});
  auto refused = store_.save_session(response(1800, "refresh-2"), config_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            Auth0Error(Auth0Error::Variant::Keychain, "Couldn't access platform secure storage: locked"));
  EXPECT_EQ(store_.current_session()->access_token, "access-7200");
  EXPECT_EQ(store_.load_refresh_token(config_).value(), "refresh-1");

  // A store that fails to read counts as holding nothing.
  creds_->fail_for_test(Op::read, "refresh_token", {creds::CredentialErrorKind::platform, "broken"});
  EXPECT_FALSE(store_.has_refresh_token(config_));
  // The checks below need working reads, so the scripted failures are lifted first.
  creds_->clear_failures_for_test();

  // Clearing the cached session leaves the stored token alone; clearing nothing is harmless.
  store_.clear_tokens();
  store_.clear_tokens();
  EXPECT_FALSE(store_.current_session());
  EXPECT_TRUE(store_.has_refresh_token(config_));
  ASSERT_TRUE(store_.clear_refresh_token(config_));
  EXPECT_FALSE(store_.has_refresh_token(config_));
}

TEST_F(AuthStoreTest, CopiesShareOneState) {
  AuthStore copy = store_;
  copy.set_pending_attempt(attempt("shared"));
  copy.set_logout_on_exit(true);
  EXPECT_TRUE(store_.logout_on_exit());
  EXPECT_EQ(store_.take_pending_attempt()->state, "shared");
  // Equal addresses show one shared group, so a refresh started through one copy is visible
  // through the other.
  EXPECT_EQ(&copy.refresh_group(), &store_.refresh_group());
}

TEST_F(AuthStoreTest, LogoutOnExitFlagIsLoggedAndStartsOff) {
  testing::LogCapture logs;
  EXPECT_FALSE(store_.logout_on_exit());
  store_.set_logout_on_exit(true);
  EXPECT_TRUE(store_.logout_on_exit());
  store_.set_logout_on_exit(false);
  EXPECT_FALSE(store_.logout_on_exit());
  EXPECT_TRUE(logs.contains("[auth] Logout-on-exit set to: true"));
  EXPECT_TRUE(logs.contains("[auth] Logout-on-exit set to: false"));
}

TEST_F(AuthStoreTest, LogoutMarkerIsWrittenRemovedAndRecovered) {
  testing::LogCapture logs;
  const auto marker = dir_.path() / "app" / ".logout_pending";
  ASSERT_EQ(store_.logout_marker(), marker);
  EXPECT_FALSE(store_.logout_pending_marker_exists());

  // Written with its parent folder, holding "1" alone.
  store_.set_logout_pending_marker(true);
  EXPECT_TRUE(store_.logout_pending_marker_exists());
  std::ifstream in(marker, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "1");

  store_.set_logout_pending_marker(false);
  EXPECT_FALSE(std::filesystem::exists(marker));
  store_.set_logout_pending_marker(false);  // already gone: nothing logged
  EXPECT_FALSE(logs.contains("Failed"));

  // A marker left by an interrupted logout: the next start's recovery clears both tokens and
  // the marker, once.
  ASSERT_TRUE(store_.save_session(response(3600, "refresh-1"), config_));
  store_.set_logout_pending_marker(true);
  // Stands for a restarted process: it has its own empty memory state but the same marker path and
  // the same credential storage.
  AuthStore next_start = AuthStore::with_marker(dir_.path() / "app", storage_);
  // This response has no refresh token, so "refresh-1" from the earlier save stays stored and
  // recovery has both a session and a token to clear.
  ASSERT_TRUE(next_start.save_session(response(3600), config_));
  EXPECT_TRUE(next_start.recover_interrupted_logout(config_));
  EXPECT_TRUE(logs.contains("[auth] Detected interrupted logout, clearing tokens"));
  EXPECT_FALSE(next_start.current_session());
  EXPECT_FALSE(next_start.has_refresh_token(config_));
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The first recovery removed the marker, so a second one finds nothing and leaves the session
  // and token alone.
  EXPECT_FALSE(next_start.recover_interrupted_logout(config_));
}

TEST_F(AuthStoreTest, MarkerFailuresAreLoggedAndNeverReported) {
  testing::LogCapture logs;
  // A file where the folder should be: the folder cannot be made (also as root).
  std::ofstream(dir_.path() / "blocked") << "x";
  AuthStore blocked = AuthStore::with_marker(dir_.path() / "blocked" / "app", storage_);
  blocked.set_logout_pending_marker(true);
  EXPECT_TRUE(logs.contains("[auth] Failed to create parent directory for logout marker: "));
  EXPECT_FALSE(blocked.logout_pending_marker_exists());

  // A folder where the marker should be: it can neither be written nor removed.
  std::filesystem::create_directories(dir_.path() / "taken" / ".logout_pending" / "inside");
  AuthStore taken = AuthStore::with_marker(dir_.path() / "taken", storage_);
  // The parent folder exists, so that step passes and the failure comes from opening a folder as a
  // file.
  taken.set_logout_pending_marker(true);
  EXPECT_TRUE(logs.contains("[auth] Failed to set logout pending marker: "));
  // The "inside" folder matters: remove() deletes an empty folder, so without it this call would
  // succeed and log nothing.
  taken.set_logout_pending_marker(false);
  EXPECT_TRUE(logs.contains("[auth] Failed to clear logout pending marker: "));
}

TEST_F(AuthStoreTest, WithoutAMarkerPathNothingTouchesTheDisk) {
  // Only the marker is switched off; the credential storage is the same as the fixture's.
  AuthStore bare = AuthStore::without_marker(storage_);
  EXPECT_FALSE(bare.logout_marker());
  bare.set_logout_pending_marker(true);
  EXPECT_FALSE(bare.logout_pending_marker_exists());
  EXPECT_FALSE(bare.recover_interrupted_logout(config_));
  // Also shows that building the fixture's own store, which has a marker path, created nothing on
  // disk.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(AuthStoreTest, DebugInfoReportsPresenceNeverSecrets) {
  auto empty = store_.debug_info(config_);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->session);
  EXPECT_FALSE(empty->pending_attempt);
  // A missing entry is an answer, not an error, so the report succeeds with false here.
  EXPECT_FALSE(empty->has_refresh_token);
  EXPECT_TRUE(empty->keychain_enabled);

  auto r = response(3600, "refresh-1");
  r.id_token = "id";
  ASSERT_TRUE(store_.save_session(r, config_));
  store_.set_pending_attempt(attempt("s1"));
  // The half second shows that elapsed time is cut to whole seconds: 1.5 s must be reported as 1.
  rt_.advance(1500ms);
  auto info = store_.debug_info(config_);
  ASSERT_TRUE(info);
  ASSERT_TRUE(info->session);
  // 10:00:00 plus 3570 s, the 3600 s grant less 30 s, is 10:59:30.
  EXPECT_EQ(info->session->expires_at, "2026-03-04T10:59:30Z");
  EXPECT_TRUE(info->session->is_valid);
  EXPECT_TRUE(info->session->has_id_token);
  EXPECT_EQ(info->session->scope, "openid");
  ASSERT_TRUE(info->pending_attempt);
  EXPECT_EQ(info->pending_attempt->state, "s1");
  EXPECT_EQ(info->pending_attempt->created_at_elapsed_secs, 1u);
  EXPECT_FALSE(info->pending_attempt->is_expired);
  EXPECT_TRUE(info->has_refresh_token);

  // An expired session is still shown, as not valid.
  rt_.advance(3600s);
  // By now 3601.5 s have passed, beyond both the session's validity and the attempt's 300 s.
  // debug_info still lists both, because it does not filter expired entries.
  EXPECT_FALSE(store_.debug_info(config_)->session->is_valid);
  EXPECT_TRUE(store_.debug_info(config_)->pending_attempt->is_expired);
}

TEST(FormatExpiresAt, FractionOnlyWhenPresentAndTrimmed) {
  const auto base = sys_days{std::chrono::year{2026} / 1 / 2} + 3h + 4min + 5s;
  struct Case {
    runtime::WallTimePoint at;
    const char* text;
  };
  // Trailing zeros of the fraction are dropped, so 120 ms gives ".12", while 1 ns needs all nine
  // digits. The 1969 case lies half a second before the epoch and must round down to second 59
  // with ".5"; rounding toward zero would land on 1970.
  const Case cases[] = {
      {base, "2026-01-02T03:04:05Z"},
      {base + 120ms, "2026-01-02T03:04:05.12Z"},
      {base + 1ns, "2026-01-02T03:04:05.000000001Z"},
      {base + 999999999ns, "2026-01-02T03:04:05.999999999Z"},
      {runtime::WallTimePoint{}, "1970-01-01T00:00:00Z"},
      {sys_days{std::chrono::year{1969} / 12 / 31} + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59.5Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_expires_at(c.at), c.text);
}

}  // namespace
}  // namespace tavio::auth0
